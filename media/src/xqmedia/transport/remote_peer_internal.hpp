// Where a transport sends to, and whom it takes packets from. Nothing in plain RTP authenticates the peer, and anybody
// can send to a media port, so the remote address follows one order of trust:
//
// 1. What signalling gave. A run from the address of the peer's latest description takes the remote address back from
//    whoever holds it, at once, as long as that address could have reached us directly; it then stays until an offer
//    or answer changes it.
// 2. What SRTP authenticates: where SRTP is in use, only packets that it authenticates count at all. (While ICE is in
//    use, ICE alone decides, and the transport judges nothing here.)
// 3. A peer that keeps its SSRC and numbering: once the address has been heard, a newcomer must carry the SSRC last
//    heard from it and go on with its numbers, within a gap that grows with the time since it was last heard.
// 4. Learning at the start of a call, or for a while after the peer's media really changed: any steady sender, once
//    the remote address is quiet, as from behind a NAT. Until the address of a description that could have reached us
//    directly is first heard, the run must also last long enough for that peer's own packets to come first.
//
// A source that is still sending is never replaced, except by the signalled one. There is no lock.
#pragma once

#include <xq/bytes.hpp>
#include <xq/sockaddr.hpp>
#include <xq/time.hpp>
#include <xqmedia/transport/direct_reach_internal.hpp>
#include <xqmedia/transport/media_line.hpp>
#include <xqmedia/transport/transport.hpp>

#include <array>
#include <chrono>
#include <optional>
#include <span>

struct xqmedia_sdp_session;

namespace xqmedia {

/// Why packets from a source other than the remote address were held back. The log's texts follow this order.
enum class hold_reason {
    another_ssrc,
    numbers_break,
    not_authenticated,
    not_confirmed_by_ice,
    not_signalled_host,
    peer_still_sends,
};

/// At most one level-4 line every 10 s, naming the latest source, how many were held back since the last line, and why.
class held_back_reporter {
public:
    void note(const xq_sockaddr &source, hold_reason why, bool rtcp, const char *log_sender);

private:
    std::optional<xq_timestamp> last_line_;
    unsigned count_ = 0;
};

/// What the peer's latest description says of where its media come from.
struct signalled_peer {
    xq_sockaddr rtp;
    xq_sockaddr rtcp;
    /// Of its keys (RFC 4568 a=crypto), so that a new one is noticed; 0 for none.
    std::uint32_t keys = 0;
    /// By could_reach_directly(), with this host's interfaces.
    bool direct = false;

    /// Takes an RTCP address without a host as the port above RTP.
    static signalled_peer at(const xq_sockaddr &rtp, const xq_sockaddr &rtcp);
    /// None for a deactivated line or one without a usable address.
    static std::optional<signalled_peer> of(const xqmedia_sdp_session &remote, unsigned media_index);

    bool same_place(const signalled_peer &other) const { return rtp == other.rtp && rtcp == other.rtcp; }
};

struct remote_peer {
    enum class source_verdict { expected, stranger, switched };

    /// What a transport does with a packet, once judged.
    struct admission {
        source_verdict verdict = source_verdict::stranger;
        /// False for a packet to be held back, or that a prover has handed on already.
        bool hand_on = false;
    };

    remote_peer() = default;
    explicit remote_peer(const signalled_peer &signalled);

    /// For a stream that is made: a stream made again on the same signalled address keeps what was learnt.
    void attach(const signalled_peer &signalled);
    /// At each media start. The same description again (a refresh) changes nothing; a new address starts afresh; a new
    /// key forgets the peer's SSRC and numbering for a while.
    void take_signalled(const signalled_peer &signalled);
    /// At the answer after early media: the peer's media may come from elsewhere now. Where the answer described them,
    /// its description is taken as at a media start; what was heard of the SSRC and numbering is forgotten for a while.
    void answered(const std::optional<signalled_peer> &signalled);

    /// Switches after 10 RTP packets of one SSRC with consecutive numbers and an accepted payload type, from one
    /// source: at once from the signalled address, else while the remote address is quiet.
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
        if (proof == xqmedia_rx_proof::forged) {
            [[maybe_unused]] const auto held = guard();
            if (!lost)
                held_back.note(source, hold_reason::not_authenticated, rtcp, log_sender);
            return {};
        }
        const source_verdict verdict = follow();
        return {verdict, proof == xqmedia_rx_proof::unchecked && verdict != source_verdict::stranger};
    }

    bool rtcp_source_known() const { return rtcp_source.family() != XQ_AF_UNSPEC; }

    xq_sockaddr rtp;
    xq_sockaddr rtcp;
    // Of the last packets: the transport's to keep up to date.
    xq_sockaddr rtp_source;
    xq_sockaddr rtcp_source;
    /// Kept over a fresh start, so that the lines stay one per 10 s. The ICE filter reports through it too.
    mutable held_back_reporter held_back;

private:
    /// A source that is working its way towards taking the place of a remote address.
    struct newcomer {
        xq_sockaddr source;
        std::uint32_t ssrc = 0;
        std::uint16_t seq = 0;
        /// Those that count, sent while the address was quiet (or, from the signalled address, at any time).
        unsigned packets = 0;
        /// Its numbers are being followed, even while the address is not yet quiet.
        bool followed = false;
        /// When its last packet came; none for a free place in the table.
        std::optional<xq_timestamp> last;
        /// When the first packet of its run came, at the start of a call, where the run must last a while.
        xq_timestamp first = 0;
    };

    /// What a packet makes of its source's run; none when it does not count, with the reason when it is held back.
    struct judgement {
        std::optional<newcomer> next;
        std::optional<hold_reason> why;
        /// It comes from the signalled address, which takes the remote address back.
        bool wins_back = false;
    };

    /// Each source's run is counted by itself, so that one sender's trickle does not break another's run.
    static constexpr std::size_t newcomer_places = 4;

    /// What is known of one remote address and of whoever would replace it.
    struct hearing {
        /// When a packet last came from the address; none while none has.
        std::optional<xq_timestamp> last;
        /// The SSRC of the last packet from the address that told one, and for RTP its sequence number.
        std::optional<std::uint32_t> ssrc;
        std::uint16_t seq = 0;
        std::array<newcomer, newcomer_places> next;

        void heard(xq_timestamp now, std::optional<std::uint32_t> sender_ssrc, std::uint16_t sender_seq = 0);
        bool is_quiet(xq_timestamp now, std::chrono::nanoseconds quiet_time) const
        {
            return !last || now - *last >= static_cast<xq_timestamp>(quiet_time.count());
        }
        const newcomer *find(const xq_sockaddr &source) const;
        /// Where a newcomer's run is kept: its own place, a free one, or the shortest run that is no longer than a
        /// newcomer's first packet, the oldest of those. None when every run is longer.
        newcomer *place_for(const xq_sockaddr &source, xq_timestamp now, std::chrono::nanoseconds quiet_time);
    };

    judgement next_rtp(const xq_sockaddr &source, xq::bytes packet, const payload_types &accepted,
                       xq_timestamp now) const;
    judgement next_rtcp(const xq_sockaddr &source, xq::bytes packet, xq_timestamp now) const;
    /// Whether what was heard of the peer's SSRC and numbering counts now.
    bool knows_peer(xq_timestamp now) const { return rtp_hearing.ssrc && now >= forgotten_until; }
    void switch_rtp(const xq_sockaddr &source, std::uint32_t ssrc, std::uint16_t seq, bool won_back, xq_timestamp now,
                    const char *log_sender);
    /// Forgets the peer's SSRC and numbering for a while, as its media really changed.
    void restart_learning(xq_timestamp now);
    /// Whether a description names another place than the signalled one, or there is nothing learnt to keep.
    bool is_new_place(const signalled_peer &fresh) const;
    /// As on a new address: nothing has been heard of it; the reporter stays.
    void start_afresh(const signalled_peer &signalled);

    signalled_peer signalled;
    /// A run of the signalled address, which only a switch to it, or a new description, ends.
    newcomer signalled_run;
    /// The signalled address took the remote address back, and keeps it.
    bool won_back = false;
    /// Until then, what was heard of the peer's SSRC and numbering does not count.
    xq_timestamp forgotten_until = 0;
    hearing rtp_hearing;
    hearing rtcp_hearing;
};

} // namespace xqmedia
