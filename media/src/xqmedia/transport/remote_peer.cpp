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

/// Between two lines about held-back packets.
constexpr std::chrono::nanoseconds report_interval = 10s;

constexpr xq_timestamp ns(std::chrono::nanoseconds duration)
{
    return static_cast<xq_timestamp>(duration.count());
}

std::uint16_t allowed_gap(xq_timestamp since_heard)
{
    const xq_timestamp more = since_heard / ns(time_per_lost_packet);
    return static_cast<std::uint16_t>(std::min<xq_timestamp>(min_gap + more, max_gap));
}

constexpr std::size_t rtcp_header_size = 8;
constexpr unsigned version_shift = 6;
constexpr unsigned rtp_version = 2;
constexpr std::uint8_t pt_mask = 0x7f;
// RFC 5761 4: the packet types that RTCP has or may yet take, and which RTP payload types must avoid.
constexpr std::uint8_t first_rtcp_type = 192;
constexpr std::uint8_t last_rtcp_type = 223;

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

/// RFC 4568 4: "a=crypto:TAG SUITE KEY-PARAMS ...".
xq_str crypto_tag(const xqmedia_sdp_attr &attr)
{
    return field_reader{attr.value}.next();
}

/// Of the peer's keys that negotiation chose: those whose tag our own line carries (an answer carries the chosen one,
/// and an offer all that the answer may choose from). Without a local line, all of them.
std::uint32_t keys_of(const xqmedia_sdp_media &line, const xqmedia_sdp_media *local)
{
    const auto chosen = [&](const xqmedia_sdp_attr &attr) {
        if (!local)
            return true;
        return std::ranges::any_of(local->attr, [&](const xqmedia_sdp_attr *ours) {
            return xq::iequals(ours->name, "crypto") && crypto_tag(*ours) == crypto_tag(attr);
        });
    };
    std::uint32_t hash = 0;
    for (const xqmedia_sdp_attr *attr : line.attr)
        if (xq::iequals(attr->name, "crypto") && chosen(*attr))
            hash = xq_hash_calc(xq_hash_calc(hash, attr->value), "\n");
    return hash;
}

/// The direction of the line as its author gives it (RFC 4566 6, RFC 3264 5.1): the line's, else the session's.
xqmedia_dir direction_of(const xqmedia_sdp_session &session, const xqmedia_sdp_media &line)
{
    if (std::ranges::any_of(line.attr, xqmedia_sdp_attr_is_direction))
        return xqmedia_sdp_media_get_direction(&line);
    for (const char *name : {"sendrecv", "sendonly", "recvonly", "inactive"})
        if (xqmedia_sdp_attr_find(session.attr, name))
            return name[0] == 'i'   ? XQMEDIA_DIR_NONE
                   : name[0] == 'r' ? XQMEDIA_DIR_DECODING
                   : name[4] == 'o' ? XQMEDIA_DIR_ENCODING
                                    : XQMEDIA_DIR_ENCODING_DECODING;
    return XQMEDIA_DIR_ENCODING_DECODING;
}

/// By reason, in its order.
constexpr const char *reason_texts[] = {
    "another SSRC",         "numbers that do not follow on", "not authenticated",
    "not confirmed by ICE", "not the signalled host",        "the remote address still sends",
};
static_assert(std::size(reason_texts) == static_cast<std::size_t>(reason::peer_still_sends) + 1);

xq_sockaddr host_of(const xq_sockaddr &address)
{
    xq_sockaddr host = unmapped(address);
    xq_sockaddr_set_port(&host, 0);
    return host;
}

bool same_plain_host(const xq_sockaddr &a, const xq_sockaddr &b)
{
    return xq::same_host(unmapped(a), unmapped(b));
}

/// For the table's places only, not for trust: one host, or one /64, as a host has a whole one (RFC 4291 2.5.1).
bool same_place_group(const xq_sockaddr &a, const xq_sockaddr &b)
{
    const xq_sockaddr first = unmapped(a);
    const xq_sockaddr second = unmapped(b);
    if (first.family() != second.family())
        return false;
    if (first.family() != XQ_AF_INET6)
        return xq::same_host(first, second);
    constexpr std::size_t prefix_bytes = 8;
    return std::ranges::equal(xq_sockaddr_get_addr(first).first(prefix_bytes),
                              xq_sockaddr_get_addr(second).first(prefix_bytes));
}

/// A run that has not gone on for a quiet time is over; a followed one is worth a packet more than a new one.
unsigned worth(const source_run &run, xq_timestamp now)
{
    if (!run.last || now - *run.last >= ns(quiet_time))
        return 0;
    return run.packets + (run.followed ? 1 : 0);
}

/// The run to replace by a newcomer's first packet: the weakest, oldest first, as long as it has not got anywhere;
/// rotating ports give a stranger newcomers without end.
template <std::size_t N>
source_run *weakest_of(std::array<source_run, N> &runs, xq_timestamp now)
{
    source_run *weakest = &runs.front();
    for (source_run &each : runs)
        if (worth(each, now) < worth(*weakest, now) ||
            (worth(each, now) == worth(*weakest, now) && each.last < weakest->last))
            weakest = &each;
    return worth(*weakest, now) <= 1 ? weakest : nullptr;
}

template <std::size_t N>
source_run *own_run(std::array<source_run, N> &runs, const xq_sockaddr &source)
{
    const auto found = std::ranges::find_if(
        runs, [&](const source_run &each) { return each.last && same_address(each.source, source); });
    return found == runs.end() ? nullptr : &*found;
}

/// The stream carries media both ways.
bool both_ways(const signalled_peer &peer)
{
    return peer.sending && peer.receiving;
}

/// Whether `after` turns on a direction of the stream that `before` had off.
bool turns_on_a_direction(const signalled_peer &before, const signalled_peer &after)
{
    return (!before.sending && after.sending) || (!before.receiving && after.receiving);
}

} // namespace

void held_back_reporter::note(const xq_sockaddr &source, reason why, bool rtcp, const char *log_sender)
{
    if (why > reason::peer_still_sends)
        return;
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
    const xq_sockaddr rtcp_address = xq_sockaddr_has_addr(rtcp) ? rtcp : next_port(rtp);
    return {rtp, rtcp_address, 0, could_reach_us_directly(rtp), true, true, could_reach_us_directly(rtcp_address)};
}

std::optional<signalled_peer> signalled_peer::of(const xqmedia_sdp_session &remote, unsigned media_index,
                                                 const xqmedia_sdp_session *local)
{
    if (media_index >= remote.media.size())
        return std::nullopt;
    const xqmedia_sdp_media &line = *remote.media[media_index];
    if (line.desc.port == 0)
        return std::nullopt;
    const xqmedia_sdp_conn *conn = xqmedia_sdp_media_get_conn(&remote, &line);
    const auto rtp = conn ? read_address(*conn, line.desc.port) : std::nullopt;
    if (!rtp)
        return std::nullopt;
    const xqmedia_sdp_media *local_line =
        local && media_index < local->media.size() ? local->media[media_index] : nullptr;
    if (!xq_sockaddr_has_addr(*rtp))
        return signalled_peer{.sending = false};
    const xq_sockaddr rtcp = rtcp_address_of(line, *rtp);
    // The negotiated stream: what the peer sends and we receive, and the other way round.
    const xqmedia_dir theirs = direction_of(remote, line);
    const xqmedia_dir ours = local_line ? direction_of(*local, *local_line) : XQMEDIA_DIR_ENCODING_DECODING;
    const bool to_us = (theirs & XQMEDIA_DIR_ENCODING) != 0 && (ours & XQMEDIA_DIR_DECODING) != 0;
    const bool to_them = (theirs & XQMEDIA_DIR_DECODING) != 0 && (ours & XQMEDIA_DIR_ENCODING) != 0;
    return signalled_peer{*rtp,
                          rtcp,
                          keys_of(line, local ? local_line : nullptr),
                          could_reach_us_directly(*rtp),
                          to_us,
                          to_them,
                          could_reach_us_directly(rtcp)};
}

bool rule_state::window_is_open(xq_timestamp now, const rule_policy &policy) const
{
    // Where signalling gives the peer's host, the limit counts from that host's first packet: its media may start
    // long after the answer, and a co-tenant of its public address gets no more than so long after that.
    const xq_timestamp since = has_host && policy.peer_hosts ? window.peer_host_heard.value_or(now) : window.opened;
    return policy.window && in_window(state) && now - since < ns(window_limit);
}

mode rule_state::settled(xq_timestamp now, const rule_policy &policy) const
{
    if (!in_window(state) || window_is_open(now, policy))
        return state;
    return state == mode::window_on_learnt ? mode::learnt_from_anyone : mode::idle;
}

judgement judge(const rule_state &state, const packet_facts &facts, const source_run *own, xq_timestamp now,
                const rule_policy &policy)
{
    judgement judged{.next = state};
    rule_state &next = judged.next;
    const bool window = state.window_is_open(now, policy);
    next.state = state.settled(now, policy);

    if (facts.from == source_class::in_use) {
        judged.what = verdict::expected;
        next.rtp.last = now;
        if (facts.id) {
            next.rtp.ssrc = facts.id->ssrc;
            next.rtp.seq = facts.id->seq;
        }
        if (window && (facts.in_use_vouched || (state.state == mode::window_on_learnt && !state.has_host)))
            next.window.peer_host_heard = next.window.peer_host_heard.value_or(now);
        // The peer sends from where it was expected: nothing else need be learnt. Not so for one learnt from anyone in
        // this window, which a peer host may yet take the address from; but where signalling gives no peer host, one
        // that kept its standing over the event is the peer, and its run closes the window as the peer's would.
        const bool closes =
            state.state == mode::window_open ||
            (state.state == mode::window_on_learnt && state.window.standing && !state.has_host && policy.standing);
        if (window && facts.id && closes && ++next.window.in_use_run >= rtp_run)
            next.state = state.state == mode::window_open ? mode::idle : mode::learnt_from_anyone;
        return judged;
    }
    if (!facts.id)
        return judged;

    const rtp_identity &id = *facts.id;
    const bool from_peer_host = facts.from == source_class::peer_host || facts.from == source_class::learnt_host ||
                                facts.from == source_class::signalled;
    if (window && from_peer_host)
        next.window.peer_host_heard = next.window.peer_host_heard.value_or(now);
    // One datagram in ten may arrive twice; a copy neither counts nor breaks the run.
    const bool same_run = own && own->packets > 0 && own->ssrc == id.ssrc;
    if (same_run && id.seq == own->seq)
        return judged;
    const bool continues = same_run && id.seq == static_cast<std::uint16_t>(own->seq + 1);

    // The peer's numbering does not jump over a silence (RFC 3550 5.1), so whatever it sends from a new place follows
    // on from its last packet at the old one, or from its last at the new one.
    const bool same_ssrc = policy.ssrc_rule && state.rtp.ssrc && id.ssrc == *state.rtp.ssrc;
    bool follows_on = false;
    if (same_ssrc) {
        const bool followed = own && own->followed && own->ssrc == id.ssrc && own->last;
        const std::uint16_t base = followed ? own->seq : state.rtp.seq;
        const xq_timestamp last = followed ? *own->last : state.rtp.last.value_or(now);
        const auto ahead = static_cast<std::uint16_t>(id.seq - base);
        follows_on = ahead != 0 && ahead <= allowed_gap(now - last);
    }
    source_run run{.ssrc = id.ssrc, .seq = id.seq};
    run.packets = continues ? own->packets + 1 : 1;
    run.first = continues ? own->first : now;
    run.last = now;
    run.followed = follows_on;
    run.next_number =
        follows_on && (continues ? own->next_number : id.seq == static_cast<std::uint16_t>(state.rtp.seq + 1));

    const bool quiet = state.rtp.is_quiet(now, quiet_time);
    // Early media often come from another port (an announcement, a media server of the peer's host) than the answered
    // media, under another SSRC: where nothing of the early source has come since the answer, it has given way.
    const bool stopped_at_answer = policy.stopped_at_answer && state.window.answered &&
                                   (!state.rtp.last || *state.rtp.last < state.window.opened) &&
                                   state.rtp.is_quiet(now, stopped_time);
    const bool wins_back = facts.from == source_class::signalled;
    const bool host_rule = window && policy.peer_hosts &&
                           (facts.from == source_class::peer_host || facts.from == source_class::learnt_host);
    const bool host_at_once = facts.from == source_class::peer_host
                                  ? !facts.in_use_vouched
                                  : !facts.in_use_vouched && state.state != mode::window_on_learnt;
    // Where signalling gives the peer's host, a sender elsewhere is learnt only once every peer host has been silent
    // for long: else a blind stranger that sprays from before the call would hold it until the peer is heard.
    const bool fallback = !policy.peer_hosts || !state.has_host || now - state.window.opened >= ns(fallback_time);
    // Its run counts meanwhile, so that it takes the address at its next packet once the time is up. Where signalling
    // gives no peer host, the source that rule 4 learnt stands for the peer until it has been silent for long, up to
    // the window's limit even where its own run has closed the window: else a stranger learnt first would keep the
    // call for good.
    const bool standing = policy.standing && learnt_by_anyone(state.state) && !state.has_host && policy.window &&
                          now - state.window.opened < ns(window_limit);
    // Its silence counts from the event, as a peer's media come back only some time after a resume, and not while the
    // stream is on hold, when a real peer sends nothing.
    const bool lapsed =
        !facts.held && now - std::max(state.rtp.last.value_or(0), state.window.opened) >= ns(standing_time);
    const bool anyone_rule = standing ? lapsed : window && !state.window.peer_host_heard && quiet;
    const bool head_start_over =
        !policy.head_start || !state.direct || now - std::max(run.first, state.window.opened) >= ns(head_start);

    std::optional<reason> taken;
    if (run.packets >= rtp_run) {
        if (wins_back)
            taken = reason::won_back;
        else if (run.next_number && state.state != mode::pinned)
            taken = reason::next_number;
        else if (host_rule && (host_at_once || quiet || stopped_at_answer) &&
                 (host_at_once || state.rtp.last || head_start_over))
            taken = reason::peer_host_port;
        else if (follows_on && quiet)
            taken = reason::same_ssrc;
        else if (anyone_rule && fallback && head_start_over)
            taken = reason::steady_sender;
    }

    if (!taken) {
        judged.run = run;
        if (wins_back || host_rule || follows_on || anyone_rule) {
            judged.what = verdict::counted;
            return judged;
        }
        judged.run.reset();
        judged.what = verdict::held;
        judged.why = state.rtp.ssrc && policy.ssrc_rule && !same_ssrc ? reason::another_ssrc
                     : same_ssrc                                      ? reason::numbers_break
                     : window && !quiet                               ? reason::peer_still_sends
                                                                      : reason::not_signalled_host;
        return judged;
    }

    judged.what = verdict::switched;
    judged.why = *taken;
    judged.run = run;
    bool by_anyone = learnt_by_anyone(state.state);
    if (*taken == reason::won_back || (*taken == reason::peer_host_port && facts.from == source_class::peer_host))
        by_anyone = false;
    else if (*taken == reason::steady_sender || *taken == reason::peer_host_port)
        by_anyone = true;
    // What went to the ousted host, it may use against the peer: so it is told nothing more under that SSRC. A switch
    // within one host tells that host nothing new.
    const bool ousted_unvouched = !facts.in_use_vouched && !facts.in_use_signalled;
    judged.took_back = policy.took_back && state.sent && ousted_unvouched && !facts.in_use_host;
    next.sent = state.sent && facts.in_use_host;
    next.window.in_use_run = 0;
    next.rtp = {now, id.ssrc, id.seq};
    if (*taken == reason::won_back)
        next.state = mode::pinned;
    else if (by_anyone)
        // Where signalling gives no peer host, nothing better can come than the first run accepted: the window closes
        // on it, and its standing guards it. Elsewhere a peer host may still take the address from it.
        next.state = window && (state.has_host || !policy.standing) ? mode::window_on_learnt : mode::learnt_from_anyone;
    else
        next.state = mode::idle;
    return judged;
}

judgement judge_event(const rule_state &state, peer_event event, xq_timestamp now, const rule_policy &policy)
{
    judgement judged{.next = state};
    rule_state &next = judged.next;
    if (event == peer_event::new_place) {
        judged.what = verdict::starts_afresh;
        next = rule_state{.direct = state.direct, .has_host = state.has_host};
        next.state = policy.on_new_place ? mode::window_open : mode::idle;
        next.window.opened = now;
        return judged;
    }
    const bool opens = (event == peer_event::new_key && policy.on_new_key) ||
                       (event == peer_event::leaves_hold && policy.on_leaving_hold) ||
                       (event == peer_event::answered && policy.on_answer);
    if (!opens)
        return judged;
    judged.what = verdict::opens_window;
    next.state = learnt_by_anyone(state.state) ? mode::window_on_learnt : mode::window_open;
    next.window = {.opened = now, .standing = learnt_by_anyone(state.state), .answered = event == peer_event::answered};
    return judged;
}

bool remote_peer::peer_hosts::any() const
{
    return std::ranges::any_of(hosts, [](const auto &host) { return host.has_value(); });
}

std::optional<std::size_t> remote_peer::peer_hosts::index_of(const xq_sockaddr &source) const
{
    for (std::size_t i = 0; i < hosts.size(); ++i)
        if (hosts[i] && same_plain_host(*hosts[i], source))
            return i;
    return std::nullopt;
}

remote_peer::remote_peer(const signalled_peer &fresh, const rule_policy &rules)
    : rtp{fresh.rtp}, rtcp{fresh.rtcp}, policy{rules}, signalled{fresh}
{
    replace_hosts();
    rule = judge_event(rule, peer_event::new_place, xq_timestamp_get(), policy).next;
}

void remote_peer::start_afresh(const signalled_peer &fresh)
{
    const held_back_reporter reporter = held_back;
    const rule_policy rules = policy;
    const auto carried = next_carrier;
    const remote_peer before = *this;
    *this = remote_peer{};
    held_back = reporter;
    policy = rules;
    next_carrier = carried;
    carrier = carried;
    signalled = fresh;
    rtp = fresh.rtp;
    rtcp = fresh.rtcp;
    replace_hosts();
    rule = judge_event(rule, peer_event::new_place, xq_timestamp_get(), policy).next;
    // A peer learnt from anyone keeps its standing at a new place that still names no host of its: the new port of a
    // description behind a proxy says nothing of where its media come from.
    if (policy.standing && policy.on_new_place && learnt_by_anyone(before.rule.state) && !before.rule.has_host &&
        !rule.has_host && xq_sockaddr_has_addr(before.rtp)) {
        rtp = before.rtp;
        rtcp = before.rtcp;
        rule.state = mode::window_on_learnt;
        rule.window.standing = true;
        rule.rtp = before.rule.rtp;
        rule.sent = before.rule.sent;
    }
}

bool remote_peer::win_back_allowed() const
{
    // A private address on our network may be another host's, unless the description came from that very host.
    const bool mismatched = is_private_address(signalled.rtp) && !(carrier && same_plain_host(*carrier, signalled.rtp));
    return signalled.direct && !mismatched;
}

void remote_peer::replace_hosts()
{
    hosts = {};
    const bool carrier_loopback = !carrier || is_loopback_address(*carrier);
    // Only a host that could send to us is of use as the peer's: a private one may be anyone's on another network,
    // and a loopback one is ours, not the peer's, where the description came from elsewhere.
    const auto counts = [&](const xq_sockaddr &address, bool direct) {
        if (!xq_sockaddr_has_addr(address))
            return false;
        if (is_private_address(address))
            return carrier && same_plain_host(*carrier, address);
        return direct && (!is_loopback_address(address) || carrier_loopback);
    };
    if (policy.peer_hosts) {
        if (counts(signalled.rtp, signalled.direct))
            hosts.hosts[0] = host_of(signalled.rtp);
        if (counts(signalled.rtcp, signalled.rtcp_direct))
            hosts.hosts[1] = host_of(signalled.rtcp);
        if (carrier && xq_sockaddr_has_addr(*carrier))
            hosts.hosts[2] = host_of(*carrier);
    }
    rule.direct = win_back_allowed();
    rule.has_host = hosts.any();
}

bool remote_peer::is_new_place(const signalled_peer &fresh) const
{
    return !fresh.same_place(signalled) || !xq_sockaddr_has_addr(rtp);
}

void remote_peer::clear_runs()
{
    signalled_run = {};
    peer_runs = {};
    other_runs = {};
}

void remote_peer::apply_event(peer_event event)
{
    const judgement judged = judge_event(rule, event, xq_timestamp_get(), policy);
    rule = judged.next;
    if (judged.what == verdict::opens_window) {
        // A run that began before the event counts for nothing in the window, but one that goes on with the peer's
        // SSRC and numbers is judged by those alone, whenever it began: a move that the answer overtook on its way
        // is still followed at once.
        signalled_run = {};
        const auto keep_followed = [](auto &runs) {
            for (source_run &each : runs)
                if (!each.followed)
                    each = {};
        };
        keep_followed(peer_runs);
        keep_followed(other_runs);
    }
}

void remote_peer::attach(const signalled_peer &fresh)
{
    stream_gone = false;
    if (is_new_place(fresh))
        start_afresh(fresh);
}

void remote_peer::take_signalled(const signalled_peer &fresh)
{
    // A hold turns a direction off that was on; the call's first description, whatever its directions, is none.
    const bool known = xq_sockaddr_has_addr(signalled.rtp);
    if (!xq_sockaddr_has_addr(fresh.rtp)) {
        on_hold = on_hold || (known && signalled.sending);
        signalled.sending = false;
        return;
    }
    // Going back from the fresh description to the last would turn a direction on: the fresh one turns it off.
    const bool holds = on_hold ? !both_ways(fresh) : known && turns_on_a_direction(fresh, signalled);
    if (is_new_place(fresh)) {
        start_afresh(fresh);
        on_hold = holds;
        return;
    }
    on_hold = holds;
    // Leaving hold, whoever put the call on hold and however (sendonly, recvonly, inactive), turns one direction of
    // the stream on again; the peer's NAT may have given it a new mapping meanwhile.
    // An inactive stream is neither started nor made, so a stream that was gone until a description that carries media
    // both ways is leaving that hold too.
    const bool leaves_hold = turns_on_a_direction(signalled, fresh) || (stream_gone && both_ways(fresh));
    stream_gone = false;
    const peer_event event = fresh.keys != signalled.keys ? peer_event::new_key
                             : leaves_hold                ? peer_event::leaves_hold
                                                          : peer_event::refresh;
    signalled = fresh;
    // A refresh that tells nothing of where it came from (a proxy carried it) leaves what the last one told.
    if (next_carrier)
        carrier = next_carrier;
    replace_hosts();
    apply_event(event);
}

void remote_peer::answered(const std::optional<signalled_peer> &fresh)
{
    if (fresh && xq_sockaddr_has_addr(fresh->rtp) && is_new_place(*fresh)) {
        start_afresh(*fresh);
        return;
    }
    if (fresh && xq_sockaddr_has_addr(fresh->rtp)) {
        // The answer's description is not negotiated again, so it tells nothing of the keys in use.
        const std::uint32_t keys = signalled.keys;
        signalled = *fresh;
        signalled.keys = keys;
    } else if (fresh) {
        signalled.sending = false;
    }
    carrier = next_carrier;
    replace_hosts();
    apply_event(peer_event::answered);
}

mode remote_peer::current_mode() const
{
    return rule.settled(xq_timestamp_get(), policy);
}

packet_facts remote_peer::classify(const xq_sockaddr &source, xq::bytes packet, const payload_types &accepted,
                                   xq_timestamp now, std::optional<std::size_t> *host_index) const
{
    packet_facts facts;
    const auto identity = read_rtp_identity(packet);
    if (identity && accepted.test(identity->pt))
        facts.id = identity;
    const bool on_learnt = rule.state == mode::window_on_learnt && rule.window_is_open(now, policy);
    facts.in_use_vouched = hosts.index_of(rtp).has_value();
    facts.in_use_signalled = same_address(rtp, signalled.rtp);
    facts.in_use_host = same_plain_host(source, rtp);
    facts.held = stream_gone || on_hold;
    if (same_address(source, rtp)) {
        facts.from = source_class::in_use;
    } else if (same_address(source, signalled.rtp) && win_back_allowed()) {
        // Without the win-back, the signalled address has no standing at all.
        if (policy.win_back)
            facts.from = source_class::signalled;
    } else if (const auto index = hosts.index_of(source)) {
        *host_index = index;
        facts.from = source_class::peer_host;
    } else if (on_learnt && !rule.has_host && same_plain_host(source, rtp)) {
        // Its sources take one place among other hosts', like any host's.
        facts.from = source_class::learnt_host;
    }
    return facts;
}

const source_run *remote_peer::run_of(const xq_sockaddr &source, source_class from,
                                      std::optional<std::size_t> host_index) const
{
    const auto owns = [&](const source_run &run) {
        return run.last && same_address(run.source, source) ? &run : nullptr;
    };
    if (from == source_class::signalled)
        return owns(signalled_run);
    for (const source_run &run : policy.host_places &&host_index ? std::span{peer_runs} : std::span{other_runs})
        if (owns(run))
            return &run;
    return nullptr;
}

source_run *remote_peer::place_for(const xq_sockaddr &source, source_class from, std::optional<std::size_t> host_index,
                                   xq_timestamp now)
{
    if (from == source_class::signalled)
        return &signalled_run;
    if (!policy.host_places) {
        if (source_run *own = own_run(other_runs, source))
            return own;
        return weakest_of(other_runs, now);
    }
    // The peer's hosts have places of their own, and every other host has one place, so that no flood of one-packet
    // sources from a stranger's ports can push out the peer's first packet.
    if (host_index) {
        if (source_run *own = own_run(peer_runs, source))
            return own;
        // A place goes to a source of another host only once it is free, and each host has one kept for it: so a peer
        // host's rotating ports (a co-tenant of the peer's public address) evict only their own host's runs.
        source_run *weakest = nullptr;
        for (std::size_t i = 0; i < peer_runs.size(); ++i) {
            source_run &each = peer_runs[i];
            const bool free = worth(each, now) == 0;
            const bool kept = i == *host_index;
            if (!free && !kept && !same_plain_host(each.source, source))
                continue;
            if (!weakest || worth(each, now) < worth(*weakest, now) ||
                (worth(each, now) == worth(*weakest, now) && each.last < weakest->last))
                weakest = &each;
        }
        return weakest && worth(*weakest, now) <= 1 ? weakest : nullptr;
    }
    const auto group = std::ranges::find_if(
        other_runs, [&](const source_run &run) { return run.last && same_place_group(run.source, source); });
    if (group == other_runs.end())
        return weakest_of(other_runs, now);
    if (group->source != source && worth(*group, now) > 1)
        return nullptr;
    return &*group;
}

bool remote_peer::would_count_rtp(const xq_sockaddr &source, xq::bytes packet, const payload_types &accepted) const
{
    const xq_timestamp now = xq_timestamp_get();
    std::optional<std::size_t> host_index;
    const packet_facts facts = classify(source, packet, accepted, now, &host_index);
    if (facts.from == source_class::in_use)
        return false;
    return judge(rule, facts, run_of(source, facts.from, host_index), now, policy).run.has_value();
}

source_verdict remote_peer::follow_rtp(const xq_sockaddr &source, xq::bytes packet, const payload_types &accepted,
                                       const char *log_sender, bool *took_back)
{
    const xq_timestamp now = xq_timestamp_get();
    std::optional<std::size_t> host_index;
    const packet_facts facts = classify(source, packet, accepted, now, &host_index);
    const source_run *own = facts.from == source_class::in_use ? nullptr : run_of(source, facts.from, host_index);
    const judgement judged = judge(rule, facts, own, now, policy);
    last_reason = judged.why;

    if (judged.what == verdict::expected) {
        rule = judged.next;
        // Runs start again; but the numbers of one that goes on from the peer's are still followed, as packets sent
        // before a move may yet arrive after some sent since. The run of a host that signalling gave goes on while
        // the address in use is not of such a host, learnt or not, as it takes the address from such a source at
        // once: else a stranger that sprays faster than the peer sends would break every run of the peer's.
        for (source_run &each : other_runs)
            each.packets = 0;
        for (source_run &each : peer_runs)
            if (facts.in_use_vouched || !policy.host_places || !hosts.index_of(each.source))
                each.packets = 0;
        return source_verdict::expected;
    }
    if (judged.what == verdict::held)
        held_back.note(source, judged.why, false, log_sender);
    if (!judged.run) {
        rule = judged.next;
        return source_verdict::stranger;
    }
    source_run *place = place_for(source, facts.from, host_index, now);
    if (!place) {
        rule.window.peer_host_heard = judged.next.window.peer_host_heard;
        return source_verdict::stranger;
    }
    *place = *judged.run;
    place->source = source;
    rule = judged.next;
    if (judged.what != verdict::switched)
        return source_verdict::stranger;

    switch_rtp(source, judged, log_sender);
    if (took_back && judged.took_back)
        *took_back = true;
    return source_verdict::switched;
}

void remote_peer::switch_rtp(const xq_sockaddr &source, const judgement &judged, const char *log_sender)
{
    rtp = source;
    clear_runs();
    const bool back = judged.why == reason::won_back;
    const char *how = back                                   ? ", the signalled one"
                      : judged.why == reason::peer_host_port ? ", another port of the peer's host"
                      : judged.why == reason::steady_sender  ? ", a steady sender"
                                                             : ", the peer's SSRC going on";
    XQ_LOG(4, log_sender, "Remote RTP address switched to %s%s", xq::address_text{rtp}.c_str(), how);

    // RTCP follows RTP's host, else our reports about the peer would keep going to whoever held the RTP address
    // before. A port heard from RTP's host stays; on a win-back, it is the one that the description names.
    if (!policy.rtcp_follows_rtp || (!back && rtcp_hearing.last && same_plain_host(rtcp, rtp)))
        return;
    const bool to_signalled = same_address(rtp, signalled.rtp);
    rtcp = to_signalled ? signalled.rtcp : next_port(rtp);
    rtcp_hearing = {};
    rtcp_runs = {};
    if (to_signalled)
        XQ_LOG(4, log_sender, "Remote RTCP address switched to signalled address %s", xq::address_text{rtcp}.c_str());
    else
        XQ_LOG(4, log_sender, "Remote RTCP address switched to predicted address %s", xq::address_text{rtcp}.c_str());
}

bool remote_peer::would_count_rtcp(const xq_sockaddr &source, xq::bytes packet) const
{
    const auto sender = read_rtcp_sender(packet);
    if (!sender)
        return false;
    const bool from_signalled = same_address(source, signalled.rtcp);
    const bool rtp_sender = rule.rtp.ssrc && *sender == *rule.rtp.ssrc;
    const bool on_rtp_host = !policy.rtcp_follows_rtp || same_plain_host(source, rtp);
    return (from_signalled || (rtp_sender && on_rtp_host)) &&
           rtcp_hearing.is_quiet(xq_timestamp_get(), rtcp_quiet_time);
}

source_verdict remote_peer::follow_rtcp(const xq_sockaddr &source, xq::bytes packet, const char *log_sender)
{
    const xq_timestamp now = xq_timestamp_get();
    const auto sender = read_rtcp_sender(packet);
    if (same_address(source, rtcp)) {
        // Only the sender of the RTP in use may tell us how our packets fare.
        last_reason = reason::none;
        if (policy.rtcp_follows_rtp && sender && rule.rtp.ssrc && *sender != *rule.rtp.ssrc) {
            last_reason = reason::another_ssrc;
            held_back.note(source, reason::another_ssrc, true, log_sender);
            return source_verdict::stranger;
        }
        rtcp_hearing.last = now;
        if (sender)
            rtcp_hearing.ssrc = sender;
        for (source_run &each : rtcp_runs)
            each.packets = 0;
        return source_verdict::expected;
    }
    if (!sender)
        return source_verdict::stranger;

    // Only the peer's reports may tell us how our packets fare, or draw ours: so RTCP is learnt after RTP, from RTP's
    // host and the sender that the RTP address in use speaks for, unless the peer's description named the source.
    const bool from_signalled = same_address(source, signalled.rtcp);
    const bool rtp_sender = rule.rtp.ssrc && *sender == *rule.rtp.ssrc;
    const bool on_rtp_host = !policy.rtcp_follows_rtp || same_plain_host(source, rtp);
    if (!from_signalled && !(rtp_sender && on_rtp_host)) {
        last_reason = rtp_sender ? reason::not_signalled_host : reason::another_ssrc;
        held_back.note(source, rtp_sender ? reason::not_signalled_host : reason::another_ssrc, true, log_sender);
        return source_verdict::stranger;
    }
    if (!rtcp_hearing.is_quiet(now, rtcp_quiet_time)) {
        held_back.note(source, reason::peer_still_sends, true, log_sender);
        return source_verdict::stranger;
    }
    source_run *place = own_run(rtcp_runs, source);
    if (!place)
        place = weakest_of(rtcp_runs, now);
    if (!place)
        return source_verdict::stranger;
    const unsigned packets =
        place->last && same_address(place->source, source) && place->packets > 0 ? place->packets + 1 : 1;
    *place = source_run{.source = source, .ssrc = *sender, .packets = packets, .last = now};
    if (packets < rtcp_run)
        return source_verdict::stranger;

    rtcp = source;
    rtcp_hearing = {now, sender};
    rtcp_runs = {};
    XQ_LOG(4, log_sender, "Remote RTCP address switched to %s", xq::address_text{rtcp}.c_str());
    return source_verdict::switched;
}

} // namespace xqmedia
