// Where a transport sends to, and whom it takes packets from. Nothing in plain RTP authenticates the peer, and anybody
// can send to a media port, so the remote address follows one order of trust. SRTP and ICE stand in front of it: under
// ICE only the sources that its checks confirmed count (and while ICE is in use it alone decides, so nothing here
// judges), under SRTP only packets that it authenticates.
//
// The peer's hosts are what signalling says of where its media come from, as far as such a host could send to us: the
// host that carried its description to us, where the peer was the adjacent hop (signalling decides that), and its
// description's hosts (c=, a=rtcp's) where they could reach us directly. A loopback description host does not count
// where the carrier is not loopback, and a private one (RFC 1918, RFC 6598, link-local, unique-local) only where it is
// the carrier itself, as many networks use those addresses at once. They are replaced with each description taken; a
// description that came with no carrier keeps the last one.
//
// The window opens at an event (a media start, a description that names a new place, a new key of the SRTP in use,
// the stream leaving hold whoever held it, the answer after early media; a refresh opens nothing) and closes once a run
// that began after it has been accepted from where signalling pointed: a switch to it, or a run from the address
// already in use; at the latest `window_limit` after the first packet from a peer host since the event, or after the
// event where signalling gives no peer host. Who may take the remote address, in this order:
//
// 1. The exact signalled address, where it could have reached us directly: a run of `rtp_run` takes it back at once,
//    from anyone, and pins it (mode `pinned`). A move that keeps the peer's SSRC and numbers is still followed, once
//    the signalled address has been quiet.
// 2. Another port of a peer host, inside the window: its run takes the address at once from a source that is not of a
//    peer host, and from one that is once that one is quiet (after the head start, where that one is the signalled
//    address and has not been heard: a relay in the middle may sit on the peer's own host). After the answer, a source
//    that has sent nothing since it, and has stopped (`stopped_time`), counts as quiet: the early media's source gave
//    way to the answered media.
// 3. A source that goes on with the peer's SSRC and numbers within a gap that grows with the silence: at once when its
//    run begins with the next number (a rebinding without an outage), else once the address in use is quiet. So is a
//    peer followed to a host that signalling never named.
// 4. Any steady sender, inside the window only, while no packet from a peer host has come since the event, after a
//    head start where the description could reach us directly. Where signalling gives no peer host (a NAT'd phone
//    behind a proxy) this is how the peer is found, and its host then counts as the peer's for the rest of the
//    window. Where it gives one, rule 4 waits for `fallback_time` of silence from every peer host (media from a host
//    that signalling never names: a NAT without paired pooling, SIP through a VPN), and what it learns counts as no
//    peer host: any peer host's run takes the address from it at once, and the window stays open on it. Where
//    signalling gives no peer host, the window closes at the first run accepted, and what rule 4 learnt keeps its
//    standing over later events and over a new place that still names none: its own run closes the next window, and
//    another steady sender takes the address (up to the window's limit) only once it has sent nothing for
//    `standing_time` since the event, and never while the call is on hold (a description turned off a direction that
//    was on, or the stream is gone), when a real peer sends nothing.
// Outside the window nothing else takes it. Whenever the address goes to another host from one that no signalled host
// vouched for (nor the exact signalled address), and anything of ours (RTP, or RTCP at the address derived from it)
// went to any address of that host, the receiver is told, so that it takes a new SSRC (RFC 3550 8.2): the ousted
// source may be a stranger that now knows our SSRC and numbers, which is what a blind sweep of the peer needs.
//
// RTCP follows RTP's host: its address is the signalled one when RTP is on the signalled address, else RTP's port
// plus one on RTP's host, and only a run of reports from RTP's host with the SSRC of the RTP in use moves its port.
// Reports from the RTCP address in use with another sender SSRC are not the peer's.
//
// A remote_peer has no lock of its own: its owner holds one around every call (the UDP transport's mutex, the ICE
// transport's group lock), except around a prover, which admit() calls without it.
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

/// One address and port, an IPv4-mapped IPv6 one counting as its IPv4 address: every comparison of the rule's.
inline bool same_address(const xq_sockaddr &a, const xq_sockaddr &b)
{
    return unmapped(a) == unmapped(b);
}

// The times and counts of the rule.

/// A peer that sends audio sends every few tens of milliseconds, so one that has said nothing for this long may have
/// moved, as when its NAT gives it a new mapping.
inline constexpr std::chrono::nanoseconds quiet_time = std::chrono::seconds{1};
/// A peer reports every 5 s or so, and at most about 1.5 times that (RFC 3550 6.3.1): two such intervals without a
/// report mean that its RTCP address has fallen quiet.
inline constexpr std::chrono::nanoseconds rtcp_quiet_time = std::chrono::seconds{11};
/// Where the description could reach us directly, its own packets get this long after the event to be heard before
/// a sender from elsewhere is learnt: about 25 packets of a real sender, more than a late first packet takes.
inline constexpr std::chrono::nanoseconds head_start = std::chrono::milliseconds{500};
/// A window that nothing closed closes this long after the peer host's first packet since its event (after the event
/// where signalling gives no peer host): time enough for the peer's run to be accepted however it starts, yet a
/// bound on what a co-tenant of the peer's public address may take.
inline constexpr std::chrono::nanoseconds window_limit = std::chrono::seconds{20};
/// Where signalling gives the peer's host, a sender elsewhere is learnt only after this long without a packet from
/// any peer host since the event: more than a real peer's first packet takes (2.3 s for some phones after their
/// INVITE, 3.5 s for answered media after early media), short enough for a peer whose media leave from a host that
/// signalling never names to be heard soon.
inline constexpr std::chrono::nanoseconds fallback_time = std::chrono::seconds{4};
/// Where signalling gives no peer host, a source learnt by rule 4 stands for the peer over later events until it has
/// sent nothing this long since the event, outside a hold, while another sends a steady run: longer than a peer's
/// media take to come back after a resume, short enough that a stranger learnt first does not deafen the call for
/// good.
inline constexpr std::chrono::nanoseconds standing_time = std::chrono::seconds{4};
/// After the answer, a source that sent every few tens of milliseconds and has sent nothing since the answer, nor for
/// this long, has stopped: the answered media may come from elsewhere. Several packet times, so that a sender that
/// goes on is not taken for stopped between two of its packets.
inline constexpr std::chrono::nanoseconds stopped_time = std::chrono::milliseconds{100};
/// The gap: a move of the peer may lose `min_gap` packets, and one more for each this long since the peer was last
/// heard, as a NAT that gives it a new port after an outage loses all that it sent meanwhile; at most `max_gap`,
/// RFC 3550 A.1's MAX_DROPOUT, else one who knows the SSRC would guess the numbering in a few tries.
inline constexpr std::chrono::nanoseconds time_per_lost_packet = std::chrono::milliseconds{10};
inline constexpr std::uint16_t min_gap = 32;
inline constexpr std::uint16_t max_gap = 3000;
/// RTP packets of one SSRC with consecutive numbers that make a run: 200 ms of a real sender.
inline constexpr unsigned rtp_run = 10;
/// RTCP packets in a row that move the RTCP port.
inline constexpr unsigned rtcp_run = 3;
/// The peer's hosts: the description's, a=rtcp's and the carrier. Their sources have places of their own in the table
/// of would-be sources, one kept for each and one more, so that no flood from elsewhere, nor from one of them, evicts
/// another's first packet.
inline constexpr std::size_t peer_host_places = 4;
/// Places for the sources of other hosts: one per host (per /64 for IPv6), so that a host's rotating ports take one.
inline constexpr std::size_t other_host_places = 4;

/// The state of the rule. Outside the two window modes, only 1 and 3 above may take the address, and the steady run
/// that a lapsed standing lets in.
enum class mode {
    /// The window is closed on the address in use, which signalling gave, a peer host took, or the peer's SSRC led to.
    idle,
    /// An event opened the window.
    window_open,
    /// The window is open on a source that rule 4 learnt: a peer host may still take the address from it at once, and
    /// its own packets close nothing.
    window_on_learnt,
    /// The window closed while the address in use was one that rule 4 learnt, or closed on it where signalling gives
    /// no peer host.
    learnt_from_anyone,
    /// The signalled address won it back.
    pinned,
};

/// Whether the address in use is one that rule 4 learnt.
constexpr bool learnt_by_anyone(mode state)
{
    return state == mode::window_on_learnt || state == mode::learnt_from_anyone;
}

/// Whether the window is open, before its limit is looked at.
constexpr bool in_window(mode state)
{
    return state == mode::window_open || state == mode::window_on_learnt;
}

/// Where a packet comes from, as far as the rule cares; decided once per packet.
enum class source_class {
    in_use,
    /// The exact signalled address, where it may win back.
    signalled,
    /// Another port of a host that signalling gave.
    peer_host,
    /// Another port of the host of the source that rule 4 learnt, while the window is open on it, in a call whose
    /// signalling gives no peer host.
    learnt_host,
    other,
};

/// The inputs that are not packets.
enum class peer_event {
    /// A media start or an attach that names another address or port; the call's start too.
    new_place,
    /// The peer's key of the SRTP in use changed.
    new_key,
    /// The negotiated stream left hold: one of its directions turned on again.
    leaves_hold,
    /// The answer after early media, or a fork's answer.
    answered,
    /// The same description again.
    refresh,
};

enum class verdict {
    /// From the address in use.
    expected,
    /// Neither counted nor noted: not media of the call, or a copy.
    ignored,
    /// Held back, for the reason given.
    held,
    /// Held back, but it counts towards its source's run.
    counted,
    /// Its source is the remote address now.
    switched,
    /// An event opened the window.
    opens_window,
    /// An event started all afresh.
    starts_afresh,
};

/// Why. The held-back log's texts follow the order of the first six.
enum class reason {
    another_ssrc,
    numbers_break,
    not_authenticated,
    not_confirmed_by_ice,
    not_signalled_host,
    peer_still_sends,
    none,
    won_back,
    peer_host_port,
    next_number,
    same_ssrc,
    steady_sender,
};

/// Each mechanism of the rule, so that a test can show what each one holds. Only tests switch any off.
struct rule_policy {
    bool win_back = true;
    bool head_start = true;
    bool window = true;
    bool on_new_place = true;
    bool on_new_key = true;
    bool on_leaving_hold = true;
    bool on_answer = true;
    bool peer_hosts = true;
    bool host_places = true;
    bool ssrc_rule = true;
    bool took_back = true;
    bool rtcp_follows_rtp = true;
    bool standing = true;
    bool stopped_at_answer = true;
};

/// At most one level-4 line every 10 s, naming the latest source, how many were held back since the last line, and why.
class held_back_reporter {
public:
    void note(const xq_sockaddr &source, reason why, bool rtcp, const char *log_sender);

private:
    std::optional<xq_timestamp> last_line_;
    unsigned count_ = 0;
};

/// What the peer's latest description says of where its media come from.
struct signalled_peer {
    xq_sockaddr rtp;
    xq_sockaddr rtcp;
    /// Of its keys of the SRTP in use (RFC 4568 a=crypto lines that negotiation chose), so that a new one is noticed; 0
    /// for none.
    std::uint32_t keys = 0;
    /// By could_reach_directly(), with this host's interfaces.
    bool direct = false;
    /// Its media come to us: it sends (not c=0.0.0.0, recvonly or inactive), and negotiation has us receive.
    bool sending = true;
    /// Ours go to it: it receives, and negotiation has us send.
    bool receiving = true;
    /// The same as `direct`, for a=rtcp's address.
    bool rtcp_direct = false;

    /// Takes an RTCP address without a host as the port above RTP.
    static signalled_peer at(const xq_sockaddr &rtp, const xq_sockaddr &rtcp);
    /// None for a deactivated line; one without an address (c=0.0.0.0) tells only that the peer does not send. `local`,
    /// where given, tells which of the peer's keys negotiation chose.
    static std::optional<signalled_peer> of(const xqmedia_sdp_session &remote, unsigned media_index,
                                            const xqmedia_sdp_session *local = nullptr);

    bool same_place(const signalled_peer &other) const
    {
        return same_address(rtp, other.rtp) && same_address(rtcp, other.rtcp);
    }
};

/// The fields of an RTP header that tell one sender's run of packets.
struct rtp_identity {
    std::uint8_t pt = 0;
    std::uint16_t seq = 0;
    std::uint32_t ssrc = 0;
};

/// A source that is working its way towards taking the place of the remote address.
struct source_run {
    xq_sockaddr source;
    std::uint32_t ssrc = 0;
    std::uint16_t seq = 0;
    unsigned packets = 0;
    /// It began with the number after the last from the address in use, of its SSRC.
    bool next_number = false;
    /// Its numbers go on from the peer's, so they are followed from its own last packet.
    bool followed = false;
    /// When its run began; for the head start.
    xq_timestamp first = 0;
    /// When its last packet came; none for a free place.
    std::optional<xq_timestamp> last;
};

/// What is known of the address in use.
struct hearing {
    /// When a packet last came from it; none while none has.
    std::optional<xq_timestamp> last;
    /// The SSRC of its last RTP packet, and its number.
    std::optional<std::uint32_t> ssrc;
    std::uint16_t seq = 0;

    bool is_quiet(xq_timestamp now, std::chrono::nanoseconds quiet) const
    {
        return !last || now - *last >= static_cast<xq_timestamp>(quiet.count());
    }
};

/// What a window holds, read only while the mode is one of the window's, and its opening while the standing of a peer
/// learnt by rule 4 may lapse.
struct window_facts {
    /// When the latest event came.
    xq_timestamp opened = 0;
    /// When the first packet from a peer host came since then.
    std::optional<xq_timestamp> peer_host_heard;
    /// RTP packets from the address in use since then, which close the window.
    unsigned in_use_run = 0;
    /// The address in use was learnt by rule 4 before the event, and so kept its standing over it.
    bool standing = false;
    /// The event was the answer after early media.
    bool answered = false;
};

/// All that the judge reads, apart from the source's own run.
struct rule_state {
    mode state = mode::window_open;
    window_facts window;
    /// Our media or our reports went to the host of the address in use, since it took the address.
    bool sent = false;
    /// The description could reach us directly: a head start is due.
    bool direct = false;
    /// Signalling gives a peer host that could send to us.
    bool has_host = false;
    hearing rtp;

    bool window_is_open(xq_timestamp now, const rule_policy &policy) const;
    /// What the state is once a window past its limit has closed.
    mode settled(xq_timestamp now, const rule_policy &policy) const;
};

/// What the packet is, once classified.
struct packet_facts {
    source_class from = source_class::other;
    /// None for what is not RTP of an accepted type.
    std::optional<rtp_identity> id;
    /// The address in use is on a host that signalling gave.
    bool in_use_vouched = false;
    /// The address in use is the exact one that the description names.
    bool in_use_signalled = false;
    /// The source is on the host of the address in use.
    bool in_use_host = false;
    /// The negotiated stream is on hold, or gone: the peer's silence is then expected, and says nothing of who it is.
    bool held = false;
};

struct judgement {
    verdict what = verdict::ignored;
    reason why = reason::none;
    rule_state next;
    /// The source's run as it goes on; none when it does not count.
    std::optional<source_run> run;
    /// The address went from one that no signalled host vouched for, on a host that our media or reports went to, to
    /// another host: ours is to be another source.
    bool took_back = false;
};

/// The rule for one RTP packet: reads no clock and changes nothing.
judgement judge(const rule_state &state, const packet_facts &facts, const source_run *own, xq_timestamp now,
                const rule_policy &policy);
/// The rule for an event.
judgement judge_event(const rule_state &state, peer_event event, xq_timestamp now, const rule_policy &policy);

struct remote_peer;

/// What the peer's description tells, as a transport passes it on.
enum class description_news {
    /// At a media start: the negotiated descriptions.
    media_start,
    /// At the answer after early media: the answer's description, or none.
    answered,
};

struct remote_peer {
    enum class source_verdict { expected, stranger, switched };

    /// What a transport does with a packet, once judged.
    struct admission {
        source_verdict verdict = source_verdict::stranger;
        /// False for a packet to be held back, or that a prover has handed on already.
        bool hand_on = false;
        /// The receiver is to hear of on_peer_took_back().
        bool took_back = false;
    };

    remote_peer() = default;
    /// Only tests give a policy other than the whole rule.
    explicit remote_peer(const signalled_peer &signalled, const rule_policy &policy = {});
    explicit remote_peer(const rule_policy &rules) : policy{rules} {}

    /// For a stream that is made: a stream made again on the same signalled address keeps what was learnt.
    void attach(const signalled_peer &signalled);
    /// Its stream is gone, until one is made again.
    void detached() { stream_gone = true; }
    /// The host that carried the description that is taken next; none where signalling tells none.
    void carried_by(const std::optional<xq_sockaddr> &host) { next_carrier = host; }
    /// At each media start. The same description again (a refresh) changes nothing but the peer's hosts.
    void take_signalled(const signalled_peer &signalled);
    /// At the answer after early media: the peer's media may come from elsewhere now.
    void answered(const std::optional<signalled_peer> &signalled);
    /// Our media went to the remote RTP address.
    void note_sent() { rule.sent = true; }
    /// Our reports went there: to the host of the RTP address in use, they tell it our SSRC as media would.
    void note_rtcp_sent(const xq_sockaddr &destination)
    {
        if (xq::same_host(unmapped(destination), unmapped(rtp)))
            rule.sent = true;
    }

    /// One step of the rule for an RTP packet.
    source_verdict follow_rtp(const xq_sockaddr &source, xq::bytes packet, const payload_types &accepted,
                              const char *log_sender, bool *took_back = nullptr);
    /// One step for RTCP.
    source_verdict follow_rtcp(const xq_sockaddr &source, xq::bytes packet, const char *log_sender);

    /// Whether a packet from a source other than the remote address would change what is known of its would-be
    /// replacement, and so must prove genuine where it can.
    bool would_count_rtp(const xq_sockaddr &source, xq::bytes packet, const payload_types &accepted) const;
    bool would_count_rtcp(const xq_sockaddr &source, xq::bytes packet) const;

    /// Judges a packet for a transport that learns addresses, letting `prover` (may be null) authenticate it when it
    /// would count: judge under the transport's lock, prove outside it, then judge again and apply under it.
    /// `guard()` gives what the transport holds while the addresses change; it is not held around the prover, which
    /// may hand the packet on. A packet that simulated loss dropped (`lost`) counts only where nothing can prove it.
    template <class Guard>
    admission admit(bool rtcp, const xq_sockaddr &source, xq::bytes packet, const payload_types &accepted, bool lost,
                    xqmedia_transport_rx_prover prover, void *user_data, const char *log_sender, Guard &&guard)
    {
        bool took = false;
        const auto follow = [&] {
            [[maybe_unused]] const auto held = guard();
            return rtcp ? follow_rtcp(source, packet, log_sender)
                        : follow_rtp(source, packet, accepted, log_sender, &took);
        };
        bool must_prove = false;
        if (prover) {
            [[maybe_unused]] const auto held = guard();
            must_prove = !same_address(source, rtcp ? this->rtcp : rtp) &&
                         (rtcp ? would_count_rtcp(source, packet) : would_count_rtp(source, packet, accepted));
        }
        if (!must_prove) {
            const source_verdict verdict = follow();
            return {verdict, verdict != source_verdict::stranger, took};
        }

        const xqmedia_rx_proof proof = lost ? xqmedia_rx_proof::forged : prover(user_data, packet);
        if (proof == xqmedia_rx_proof::forged) {
            [[maybe_unused]] const auto held = guard();
            if (!lost)
                held_back.note(source, reason::not_authenticated, rtcp, log_sender);
            return {};
        }
        const source_verdict verdict = follow();
        return {verdict, proof == xqmedia_rx_proof::unchecked && verdict != source_verdict::stranger, took};
    }

    bool rtcp_source_known() const { return rtcp_source.family() != XQ_AF_UNSPEC; }
    mode current_mode() const;

    xq_sockaddr rtp;
    xq_sockaddr rtcp;
    // Of the last packets: the transport's to keep up to date.
    xq_sockaddr rtp_source;
    xq_sockaddr rtcp_source;
    /// Kept over a fresh start, so that the lines stay one per 10 s. The ICE filter reports through it too.
    mutable held_back_reporter held_back;
    /// Why the latest packet was judged as it was.
    reason last_reason = reason::none;

private:
    /// The hosts that signalling gave, with port 0 and unmapped: the description's RTP and RTCP hosts, the carrier.
    struct peer_hosts {
        std::array<std::optional<xq_sockaddr>, peer_host_places - 1> hosts;

        std::optional<std::size_t> index_of(const xq_sockaddr &source) const;
        bool any() const;
    };

    /// Where a source's run is kept: a place that belongs to the source, else one it may take; none when every place
    /// holds a run that has got somewhere.
    source_run *place_for(const xq_sockaddr &source, source_class from, std::optional<std::size_t> host_index,
                          xq_timestamp now);
    const source_run *run_of(const xq_sockaddr &source, source_class from, std::optional<std::size_t> host_index) const;
    packet_facts classify(const xq_sockaddr &source, xq::bytes packet, const payload_types &accepted, xq_timestamp now,
                          std::optional<std::size_t> *host_index) const;
    bool win_back_allowed() const;
    void replace_hosts();
    void apply_event(peer_event event);
    void switch_rtp(const xq_sockaddr &source, const judgement &judged, const char *log_sender);
    /// Whether a description names another place than the signalled one, or there is nothing learnt to keep.
    bool is_new_place(const signalled_peer &fresh) const;
    /// As on a new address: nothing has been heard of it; the reporter, the policy and the carrier stay.
    void start_afresh(const signalled_peer &signalled);
    void clear_runs();

    /// The whole rule, but in tests that show what each mechanism holds.
    rule_policy policy;
    signalled_peer signalled;
    /// The stream was detached, and none has been attached since.
    bool stream_gone = false;
    /// A description turned a direction of the stream off, and none has turned both on since: the call is on hold.
    /// One that sends one way from the start, as an announcement does, is not.
    bool on_hold = false;
    std::optional<xq_sockaddr> carrier;
    std::optional<xq_sockaddr> next_carrier;
    peer_hosts hosts;
    rule_state rule;
    /// The run of the signalled address, which only a switch to it, or a new description, ends.
    source_run signalled_run;
    std::array<source_run, peer_host_places> peer_runs;
    std::array<source_run, other_host_places> other_runs;
    /// Of the RTCP address in use.
    hearing rtcp_hearing;
    std::array<source_run, other_host_places> rtcp_runs;
};

/// What the UDP and the ICE transports each do with a description: read it outside the transport's lock (it asks
/// which networks are ours), then, by `with_lock(tell)`, which takes the lock and calls `tell(peer)` only where the
/// transport learns addresses, hand it to the rule.
template <class WithLock>
void tell_description(description_news news, const xqmedia_sdp_session *remote, const xqmedia_sdp_session *local,
                      unsigned media_index, WithLock &&with_lock)
{
    const auto signalled = remote ? signalled_peer::of(*remote, media_index, local) : std::nullopt;
    with_lock([&](remote_peer &peer) {
        if (news == description_news::answered)
            peer.answered(signalled);
        else if (signalled)
            peer.take_signalled(*signalled);
    });
}

} // namespace xqmedia
