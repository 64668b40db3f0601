#include <xqmedia/transport/remote_peer_internal.hpp>

#include <xq/hash.hpp>
#include <xq/host_address.hpp>
#include <xq/log.hpp>
#include <xqmedia/sdp/attributes.hpp>

#include <algorithm>
#include <chrono>

namespace xqmedia {

namespace {

using namespace std::chrono_literals;
using source_verdict = remote_peer::source_verdict;

constexpr unsigned rtp_packets_to_switch = 10;
constexpr unsigned rtcp_packets_to_switch = 3;

/// A peer that sends audio sends every few tens of milliseconds, so one that has said nothing for this long may have
/// moved, as when its NAT gives it a new mapping. Silence suppression can leave longer gaps, in which it is open to
/// anyone with a convincing run of packets.
constexpr std::chrono::nanoseconds rtp_quiet_time = 1s;
/// A peer reports every 5 s or so, and at most about 1.5 times that (RFC 3550 6.3.1), so only two such intervals
/// without a report mean that its RTCP address has fallen quiet.
constexpr std::chrono::nanoseconds rtcp_quiet_time = 11s;

/// The packets that a move of the peer's source may lose, and yet its numbers follow on: 32, and one more for each
/// 10 ms since the peer was last heard, as a NAT that gives it a new port after an outage loses all it sent meanwhile.
/// At most RFC 3550 A.1's MAX_DROPOUT: any more, and one who knows the SSRC would guess the numbering in a few tries.
constexpr std::uint16_t min_seq_gap = 32;
constexpr std::uint16_t max_seq_gap = 3000;
constexpr std::chrono::nanoseconds time_per_lost_packet = 10ms;

/// After the peer's media really changed, its SSRC and numbering may be new: long enough for the old address to fall
/// quiet and a new source to make its run.
constexpr std::chrono::nanoseconds forget_time = 3s;

/// At the start of a call, before anything is heard from the remote address, a stranger that speaks first and relays
/// what each end sends would otherwise be learnt by both: the callee learns it, sends to it, and the caller, who then
/// never hears the callee's own address, learns it too before its own run of 10 has won back the callee's side (about
/// 200 ms at 50 packets a second). A peer whose description could have reached us directly gets this long to be heard
/// first; once it is, its address is no longer quiet, and nobody is learnt. A NAT'd peer that wrote a private address
/// into its description gets no such head start, as its own run is the one to be learnt.
constexpr std::chrono::nanoseconds head_start = 500ms;

/// Between two lines about held-back packets.
constexpr std::chrono::nanoseconds report_interval = 10s;

constexpr xq_timestamp ns(std::chrono::nanoseconds duration)
{
    return static_cast<xq_timestamp>(duration.count());
}

std::uint16_t allowed_gap(xq_timestamp since_heard)
{
    const xq_timestamp more = since_heard / ns(time_per_lost_packet);
    return static_cast<std::uint16_t>(std::min<xq_timestamp>(min_seq_gap + more, max_seq_gap));
}

constexpr std::size_t rtcp_header_size = 8;
constexpr unsigned version_shift = 6;
constexpr unsigned rtp_version = 2;
constexpr std::uint8_t pt_mask = 0x7f;
// RFC 5761 4: the packet types that RTCP has or may yet take, and which RTP payload types must avoid.
constexpr std::uint8_t first_rtcp_type = 192;
constexpr std::uint8_t last_rtcp_type = 223;

struct rtp_identity {
    std::uint8_t pt = 0;
    std::uint16_t seq = 0;
    std::uint32_t ssrc = 0;
};

/// The fields of an RTP header (RFC 3550 5.1) that tell one sender's run of packets; none for anything else. An SRTP
/// packet's header is in the clear (RFC 3711 3.1), so this reads that too.
std::optional<rtp_identity> read_rtp_identity(xq::bytes packet)
{
    xq::byte_reader in{packet};
    const std::uint8_t first = in.u8();
    rtp_identity identity{.pt = static_cast<std::uint8_t>(in.u8() & pt_mask)};
    identity.seq = in.be16();
    in.skip(4);
    identity.ssrc = in.be32();
    if (!in.ok() || first >> version_shift != rtp_version)
        return std::nullopt;
    return identity;
}

/// The sender SSRC of the first part of a compound packet, whose header and SSRC SRTCP leaves in the clear too
/// (RFC 3711 3.4); none for anything that is not RTCP.
std::optional<std::uint32_t> read_rtcp_sender(xq::bytes packet)
{
    xq::byte_reader in{packet};
    const std::uint8_t first = in.u8();
    const std::uint8_t type = in.u8();
    const std::size_t size = (std::size_t{in.be16()} + 1) * 4;
    const std::uint32_t ssrc = in.be32();
    if (!in.ok() || first >> version_shift != rtp_version || type < first_rtcp_type || type > last_rtcp_type ||
        size < rtcp_header_size || size > packet.size())
        return std::nullopt;
    return ssrc;
}

std::optional<xq_sockaddr> read_address(const xqmedia_sdp_conn &conn, std::uint16_t port)
{
    const int family = xq::iequals(conn.net_type, "IN") ? family_of_addr_type(conn.addr_type) : XQ_AF_UNSPEC;
    xq_sockaddr address;
    if (family == XQ_AF_UNSPEC || xq_sockaddr_init(family, &address, conn.addr, port) != XQ_SUCCESS)
        return std::nullopt;
    return address;
}

std::uint32_t keys_of(const xqmedia_sdp_media &line)
{
    std::uint32_t hash = 0;
    for (const xqmedia_sdp_attr *attr : line.attr)
        if (xq::iequals(attr->name, "crypto"))
            hash = xq_hash_calc(xq_hash_calc(hash, attr->value), "\n");
    return hash;
}

/// By hold_reason, in its order.
constexpr const char *reason_texts[] = {
    "another SSRC",         "numbers that do not follow on", "not authenticated",
    "not confirmed by ICE", "not the signalled host",        "the remote address still sends",
};
static_assert(std::size(reason_texts) == static_cast<std::size_t>(hold_reason::peer_still_sends) + 1);

} // namespace

void held_back_reporter::note(const xq_sockaddr &source, hold_reason why, bool rtcp, const char *log_sender)
{
    const xq_timestamp now = xq_timestamp_get();
    ++count_;
    if (last_line_ && now - *last_line_ < ns(report_interval))
        return;
    XQ_LOG(4, log_sender, "Held back %u %s packet%s from other sources, the latest from %s: %s", count_,
           rtcp ? "RTCP" : "RTP", count_ == 1 ? "" : "s", xq::address_text{source}.c_str(),
           reason_texts[static_cast<std::size_t>(why)]);
    last_line_ = now;
    count_ = 0;
}

signalled_peer signalled_peer::at(const xq_sockaddr &rtp, const xq_sockaddr &rtcp)
{
    return {rtp, xq_sockaddr_has_addr(rtcp) ? rtcp : next_port(rtp), 0, could_reach_us_directly(rtp)};
}

std::optional<signalled_peer> signalled_peer::of(const xqmedia_sdp_session &remote, unsigned media_index)
{
    if (media_index >= remote.media.size())
        return std::nullopt;
    const xqmedia_sdp_media &line = *remote.media[media_index];
    const xqmedia_sdp_conn *conn = xqmedia_sdp_media_get_conn(&remote, &line);
    const auto rtp = conn && line.desc.port != 0 ? read_address(*conn, line.desc.port) : std::nullopt;
    if (!rtp || !xq_sockaddr_has_addr(*rtp))
        return std::nullopt;
    return signalled_peer{*rtp, rtcp_address_of(line, *rtp), keys_of(line), could_reach_us_directly(*rtp)};
}

void remote_peer::hearing::heard(xq_timestamp now, std::optional<std::uint32_t> sender_ssrc, std::uint16_t sender_seq)
{
    last = now;
    if (sender_ssrc) {
        ssrc = sender_ssrc;
        seq = sender_seq;
    }
    // Runs start again; but the numbers of one that goes on from the peer's are still followed, as packets sent before
    // a move may yet arrive after some sent since.
    for (newcomer &each : next)
        each.packets = 0;
}

const remote_peer::newcomer *remote_peer::hearing::find(const xq_sockaddr &source) const
{
    const auto found =
        std::ranges::find_if(next, [&](const newcomer &each) { return each.last && each.source == source; });
    return found == next.end() ? nullptr : &*found;
}

remote_peer::newcomer *remote_peer::hearing::place_for(const xq_sockaddr &source, xq_timestamp now,
                                                       std::chrono::nanoseconds quiet_time)
{
    if (const newcomer *own = find(source))
        return const_cast<newcomer *>(own);
    // A run that has not gone on for a quiet time is over; a followed one is worth a packet more than a new one.
    const auto worth = [&](const newcomer &each) -> unsigned {
        if (!each.last || now - *each.last >= ns(quiet_time))
            return 0;
        return each.packets + (each.followed ? 1 : 0);
    };
    newcomer *weakest = &next.front();
    for (newcomer &each : next)
        if (worth(each) < worth(*weakest) || (worth(each) == worth(*weakest) && each.last < weakest->last))
            weakest = &each;
    // Rotating ports give a stranger newcomers without end, none of which may push out a run that has got anywhere.
    return worth(*weakest) <= 1 ? weakest : nullptr;
}

remote_peer::remote_peer(const signalled_peer &signalled)
    : rtp{signalled.rtp}, rtcp{signalled.rtcp}, signalled{signalled}
{}

void remote_peer::start_afresh(const signalled_peer &fresh)
{
    held_back_reporter reporter = held_back;
    *this = remote_peer{fresh};
    held_back = reporter;
}

bool remote_peer::is_new_place(const signalled_peer &fresh) const
{
    return !fresh.same_place(signalled) || !xq_sockaddr_has_addr(rtp);
}

void remote_peer::attach(const signalled_peer &fresh)
{
    if (is_new_place(fresh))
        start_afresh(fresh);
}

void remote_peer::take_signalled(const signalled_peer &fresh)
{
    if (is_new_place(fresh)) {
        start_afresh(fresh);
    } else if (fresh.keys != signalled.keys) {
        signalled = fresh;
        restart_learning(xq_timestamp_get());
    }
}

void remote_peer::answered(const std::optional<signalled_peer> &fresh)
{
    if (fresh && is_new_place(*fresh)) {
        start_afresh(*fresh);
        return;
    }
    if (fresh)
        signalled = *fresh;
    restart_learning(xq_timestamp_get());
}

void remote_peer::restart_learning(xq_timestamp now)
{
    forgotten_until = now + ns(forget_time);
    won_back = false;
    signalled_run = {};
    rtp_hearing.next = {};
    rtcp_hearing.next = {};
}

remote_peer::judgement remote_peer::next_rtp(const xq_sockaddr &source, xq::bytes packet, const payload_types &accepted,
                                             xq_timestamp now) const
{
    const auto identity = read_rtp_identity(packet);
    if (!identity || !accepted.test(identity->pt))
        return {};

    if (source == signalled.rtp && signalled.direct) {
        // The peer's own address, by its description: its run wins back at once, whoever holds the address meanwhile.
        // One datagram in ten may arrive twice; a copy neither counts nor breaks the run.
        const bool same_run = signalled_run.packets > 0 && signalled_run.ssrc == identity->ssrc;
        if (same_run && identity->seq == signalled_run.seq)
            return {};
        const bool continues = same_run && identity->seq == static_cast<std::uint16_t>(signalled_run.seq + 1);
        return {newcomer{source, identity->ssrc, identity->seq, continues ? signalled_run.packets + 1 : 1, false, now},
                {},
                true};
    }
    if (won_back)
        return {{}, hold_reason::not_signalled_host};

    const newcomer *known = rtp_hearing.find(source);
    const bool quiet = rtp_hearing.is_quiet(now, rtp_quiet_time);
    if (!knows_peer(now)) {
        // Nothing tells the peer yet, as at the start of a call from behind a NAT: any steady sender may be it.
        if (!quiet)
            return {{}, hold_reason::peer_still_sends};
        const bool same_run = known && known->packets > 0 && known->ssrc == identity->ssrc;
        if (same_run && identity->seq == known->seq)
            return {};
        const bool continues = same_run && identity->seq == static_cast<std::uint16_t>(known->seq + 1);
        return {newcomer{source, identity->ssrc, identity->seq, continues ? known->packets + 1 : 1, false, now,
                         continues ? known->first : now}};
    }

    // The peer's numbering does not jump over a silence (RFC 3550 5.1), so whatever it sends from a new place follows
    // on from its last packet at the old one, or from its last at the new one, as long as the old one still sends.
    if (identity->ssrc != *rtp_hearing.ssrc)
        return {{}, hold_reason::another_ssrc};
    const bool followed = known && known->followed;
    const auto ahead = static_cast<std::uint16_t>(identity->seq - (followed ? known->seq : rtp_hearing.seq));
    const xq_timestamp since = now - (followed ? *known->last : *rtp_hearing.last);
    if (ahead == 0 || ahead > allowed_gap(since))
        return {{}, hold_reason::numbers_break};
    const bool continues = followed && ahead == 1 && known->packets > 0;
    const newcomer next{source, identity->ssrc, identity->seq, quiet ? (continues ? known->packets + 1 : 1) : 0, true,
                        now};
    return {next, quiet ? std::nullopt : std::optional{hold_reason::peer_still_sends}};
}

remote_peer::judgement remote_peer::next_rtcp(const xq_sockaddr &source, xq::bytes packet, xq_timestamp now) const
{
    const auto sender = read_rtcp_sender(packet);
    if (!sender)
        return {};
    // Only the peer's reports may tell us how our packets fare, or draw ours: so RTCP is learnt after RTP, and only
    // from the sender that the RTP address in use speaks for, unless the peer's description named the source.
    if (source != signalled.rtcp && (!rtp_hearing.ssrc || *sender != *rtp_hearing.ssrc))
        return {{}, hold_reason::another_ssrc};
    if (!rtcp_hearing.is_quiet(now, rtcp_quiet_time))
        return {{}, hold_reason::peer_still_sends};
    const newcomer *known = rtcp_hearing.find(source);
    return {newcomer{source, *sender, 0, known && known->packets > 0 ? known->packets + 1 : 1, false, now}};
}

bool remote_peer::would_count_rtp(const xq_sockaddr &source, xq::bytes packet, const payload_types &accepted) const
{
    return next_rtp(source, packet, accepted, xq_timestamp_get()).next.has_value();
}

bool remote_peer::would_count_rtcp(const xq_sockaddr &source, xq::bytes packet) const
{
    return next_rtcp(source, packet, xq_timestamp_get()).next.has_value();
}

source_verdict remote_peer::follow_rtp(const xq_sockaddr &source, xq::bytes packet, const payload_types &accepted,
                                       const char *log_sender)
{
    const xq_timestamp now = xq_timestamp_get();
    if (source == rtp) {
        const auto identity = read_rtp_identity(packet);
        rtp_hearing.heard(now, identity ? std::optional{identity->ssrc} : std::nullopt, identity ? identity->seq : 0);
        return source_verdict::expected;
    }

    const judgement judged = next_rtp(source, packet, accepted, now);
    if (judged.why)
        held_back.note(source, *judged.why, false, log_sender);
    if (!judged.next)
        return source_verdict::stranger;
    const newcomer &next = *judged.next;
    if (judged.wins_back) {
        signalled_run = next;
    } else if (newcomer *place = rtp_hearing.place_for(source, now, rtp_quiet_time)) {
        *place = next;
    } else {
        return source_verdict::stranger;
    }
    if (next.packets < rtp_packets_to_switch)
        return source_verdict::stranger;
    // Nothing heard yet from the address in use, which the peer's description gave and which could reach us: a run
    // from elsewhere must last for the head start too.
    if (!judged.wins_back && !rtp_hearing.last && signalled.direct && now - next.first < ns(head_start))
        return source_verdict::stranger;
    switch_rtp(source, next.ssrc, next.seq, judged.wins_back, now, log_sender);
    return source_verdict::switched;
}

void remote_peer::switch_rtp(const xq_sockaddr &source, std::uint32_t ssrc, std::uint16_t seq, bool back,
                             xq_timestamp now, const char *log_sender)
{
    rtp = source;
    rtp_hearing = {};
    rtp_hearing.heard(now, ssrc, seq);
    signalled_run = {};
    won_back = back;
    forgotten_until = 0;
    XQ_LOG(4, log_sender, "Remote RTP address switched to %s%s", xq::address_text{rtp}.c_str(),
           back ? ", the signalled one" : "");

    // Else our reports about the peer would keep going to whoever held the RTP address before. The peer's own RTCP
    // address is heard from its host; on a win-back, it is the one that the description names.
    if (!back && rtcp_hearing.last && xq::same_host(rtcp, rtp))
        return;
    const bool to_signalled = rtp == signalled.rtp;
    rtcp = to_signalled ? signalled.rtcp : next_port(rtp);
    rtcp_hearing = {};
    if (to_signalled)
        XQ_LOG(4, log_sender, "Remote RTCP address switched to signalled address %s", xq::address_text{rtcp}.c_str());
    else
        XQ_LOG(4, log_sender, "Remote RTCP address switched to predicted address %s", xq::address_text{rtcp}.c_str());
}

source_verdict remote_peer::follow_rtcp(const xq_sockaddr &source, xq::bytes packet, const char *log_sender)
{
    const xq_timestamp now = xq_timestamp_get();
    if (source == rtcp) {
        rtcp_hearing.heard(now, read_rtcp_sender(packet));
        return source_verdict::expected;
    }

    const judgement judged = next_rtcp(source, packet, now);
    if (judged.why)
        held_back.note(source, *judged.why, true, log_sender);
    if (!judged.next)
        return source_verdict::stranger;
    newcomer *place = rtcp_hearing.place_for(source, now, rtcp_quiet_time);
    if (!place)
        return source_verdict::stranger;
    *place = *judged.next;
    if (judged.next->packets < rtcp_packets_to_switch)
        return source_verdict::stranger;

    rtcp = source;
    rtcp_hearing = {};
    rtcp_hearing.heard(now, judged.next->ssrc);
    XQ_LOG(4, log_sender, "Remote RTCP address switched to %s", xq::address_text{rtcp}.c_str());
    return source_verdict::switched;
}

} // namespace xqmedia
