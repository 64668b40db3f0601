// Where a transport sends to. The addresses start as SDP gave them, and follow a peer whose packets come from somewhere
// else, as they do from behind a NAT. Nothing in plain RTP authenticates the peer, and anybody can send to a media
// port, so a new source must earn its place: by a run of packets that only a real RTP or RTCP sender makes, at a time
// when the address in use has never been heard or has fallen silent. Once the address has been heard, the run must
// also carry the SSRC last heard from it, and for RTP go on with its numbering: a peer that moves keeps both, and a
// stranger knows neither. Where SRTP is in use, only packets that it authenticates count. A source that is still
// sending is never replaced. There is no lock.
#pragma once

#include <xq/bytes.hpp>
#include <xq/sockaddr.hpp>
#include <xq/time.hpp>
#include <xqmedia/transport/media_line.hpp>
#include <xqmedia/transport/transport.hpp>

#include <chrono>
#include <optional>

namespace xqmedia {

struct remote_peer {
    enum class source_verdict { expected, stranger, switched };

    /// What a transport does with a packet, once judged.
    struct admission {
        source_verdict verdict = source_verdict::stranger;
        /// False for a packet to be held back, or that a prover has handed on already.
        bool hand_on = false;
    };

    remote_peer() = default;
    remote_peer(const xq_sockaddr &remote_rtp, const xq_sockaddr &remote_rtcp);

    /// Switches after 10 RTP packets of one SSRC with consecutive numbers and an accepted payload type, from one
    /// source, while the remote address is quiet. While no RTCP source is known, RTCP moves along.
    source_verdict follow_rtp(const xq_sockaddr &source, xq::bytes packet, const payload_types &accepted,
                              const char *log_sender);
    /// Switches after 3 RTCP packets in a row from one source, while the remote RTCP address is quiet.
    source_verdict follow_rtcp(const xq_sockaddr &source, xq::bytes packet, const char *log_sender);

    /// Whether a packet from a source other than the remote address would change what is known of its would-be
    /// replacement, and so must prove genuine where it can.
    bool would_count_rtp(const xq_sockaddr &source, xq::bytes packet, const payload_types &accepted) const;
    bool would_count_rtcp(const xq_sockaddr &source, xq::bytes packet) const;

    /// Judges a packet for a transport that learns addresses, letting `prover` (may be null) authenticate it when it
    /// would count. `guard()` gives what the transport holds while the addresses change; it is not held around the
    /// prover, which may hand the packet on. A packet that simulated loss dropped (`lost`) counts only where nothing
    /// can prove it.
    template <class Guard>
    admission admit(bool rtcp, const xq_sockaddr &source, xq::bytes packet, const payload_types &accepted, bool lost,
                    xqmedia_transport_rx_prover prover, void *user_data, const char *log_sender, Guard &&guard)
    {
        const auto follow = [&] {
            [[maybe_unused]] const auto held = guard();
            return rtcp ? follow_rtcp(source, packet, log_sender) : follow_rtp(source, packet, accepted, log_sender);
        };
        bool must_prove = false;
        if (prover) {
            [[maybe_unused]] const auto held = guard();
            must_prove = source != (rtcp ? this->rtcp : rtp) &&
                         (rtcp ? would_count_rtcp(source, packet) : would_count_rtp(source, packet, accepted));
        }
        if (!must_prove) {
            const source_verdict verdict = follow();
            return {verdict, verdict != source_verdict::stranger};
        }

        const xqmedia_rx_proof proof = lost ? xqmedia_rx_proof::forged : prover(user_data, packet);
        if (proof == xqmedia_rx_proof::forged)
            return {};
        const source_verdict verdict = follow();
        return {verdict, proof == xqmedia_rx_proof::unchecked && verdict != source_verdict::stranger};
    }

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
        /// Those that count, sent while the address was quiet.
        unsigned packets = 0;
        /// Its numbers are being followed, even while the address is not yet quiet.
        bool followed = false;
    };

    /// What is known of one remote address and of whoever would replace it.
    struct hearing {
        /// When a packet last came from the address; none while none has.
        std::optional<xq_timestamp> last;
        /// The SSRC of the last packet from the address that told one, and for RTP its sequence number.
        std::optional<std::uint32_t> ssrc;
        std::uint16_t seq = 0;
        newcomer next;

        void heard(xq_timestamp now, std::optional<std::uint32_t> sender_ssrc, std::uint16_t sender_seq = 0)
        {
            last = now;
            if (sender_ssrc) {
                ssrc = sender_ssrc;
                seq = sender_seq;
            }
            // A run starts again; but the numbers of one that goes on from the peer's are still followed, as packets
            // sent before a move may yet arrive after some sent since.
            next.packets = 0;
        }
        bool is_quiet(xq_timestamp now, std::chrono::nanoseconds quiet_time) const
        {
            return !last || now - *last >= static_cast<xq_timestamp>(quiet_time.count());
        }
    };

    /// What the newcomer becomes with this packet; none when the packet does not count.
    std::optional<newcomer> next_rtp(const xq_sockaddr &source, xq::bytes packet, const payload_types &accepted,
                                     xq_timestamp now) const;
    std::optional<newcomer> next_rtcp(const xq_sockaddr &source, xq::bytes packet, xq_timestamp now) const;

    hearing rtp_hearing;
    hearing rtcp_hearing;
};

} // namespace xqmedia
