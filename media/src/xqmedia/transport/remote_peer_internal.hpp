// Where a transport sends to. The addresses start as SDP gave them, and follow a peer whose packets come from somewhere
// else, as they do from behind a NAT. Nothing authenticates the peer, and anybody can send to a media port, so a new
// source must earn its place: by a run of packets that only a real RTP or RTCP sender makes, at a time when the
// address in use has never been heard or has fallen silent. A source that is still sending is never replaced.
// There is no lock.
#pragma once

#include <xq/bytes.hpp>
#include <xq/sockaddr.hpp>
#include <xq/time.hpp>
#include <xqmedia/transport/media_line.hpp>

#include <chrono>
#include <optional>

namespace xqmedia {

struct remote_peer {
    enum class source_verdict { expected, stranger, switched };

    remote_peer() = default;
    remote_peer(const xq_sockaddr &remote_rtp, const xq_sockaddr &remote_rtcp);

    /// Switches after 10 RTP packets of one SSRC with consecutive numbers and an accepted payload type, from one
    /// source, while the remote address is quiet. While no RTCP source is known, RTCP moves along.
    source_verdict follow_rtp(const xq_sockaddr &source, xq::bytes packet, const payload_types &accepted,
                              const char *log_sender);
    /// Switches after 3 RTCP packets in a row from one source, while the remote RTCP address is quiet.
    source_verdict follow_rtcp(const xq_sockaddr &source, xq::bytes packet, const char *log_sender);

    bool rtcp_source_known() const { return rtcp_source.family() != XQ_AF_UNSPEC; }

    xq_sockaddr rtp;
    xq_sockaddr rtcp;
    // Of the last packets: the transport's to keep up to date.
    xq_sockaddr rtp_source;
    xq_sockaddr rtcp_source;

private:
    /// A source that is working its way towards taking the place of a remote address.
    struct newcomer {
        xq_sockaddr source;
        std::uint32_t ssrc = 0;
        std::uint16_t seq = 0;
        unsigned packets = 0;
    };

    /// What is known of one remote address and of whoever would replace it.
    struct hearing {
        /// When a packet last came from the address; none while none has.
        std::optional<xq_timestamp> last;
        newcomer next;

        void heard(xq_timestamp now)
        {
            last = now;
            next = {};
        }
        bool is_quiet(xq_timestamp now, std::chrono::nanoseconds quiet_time) const
        {
            return !last || now - *last >= static_cast<xq_timestamp>(quiet_time.count());
        }
    };

    hearing rtp_hearing;
    hearing rtcp_hearing;
};

} // namespace xqmedia
