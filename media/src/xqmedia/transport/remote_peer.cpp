#include <xqmedia/transport/remote_peer_internal.hpp>

#include <xq/log.hpp>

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

/// The packets that a move of the peer's source may lose, and yet its numbers follow on.
constexpr std::uint16_t max_seq_gap = 32;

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

} // namespace

remote_peer::remote_peer(const xq_sockaddr &remote_rtp, const xq_sockaddr &remote_rtcp)
    : rtp{remote_rtp}, rtcp{xq_sockaddr_has_addr(remote_rtcp) ? remote_rtcp : next_port(remote_rtp)}
{}

std::optional<remote_peer::newcomer> remote_peer::next_rtp(const xq_sockaddr &source, xq::bytes packet,
                                                           const payload_types &accepted, xq_timestamp now) const
{
    const auto identity = read_rtp_identity(packet);
    if (!identity || !accepted.test(identity->pt))
        return std::nullopt;
    const newcomer &next = rtp_hearing.next;
    const bool quiet = rtp_hearing.is_quiet(now, rtp_quiet_time);

    if (!rtp_hearing.ssrc) {
        // Nothing tells the peer yet, as at the start of a call from behind a NAT: any steady sender may be it.
        const bool same_run = next.packets > 0 && next.source == source && next.ssrc == identity->ssrc;
        // One datagram in ten may arrive twice; a copy neither counts nor breaks the run.
        if (!quiet || (same_run && identity->seq == next.seq))
            return std::nullopt;
        const bool continues = same_run && identity->seq == static_cast<std::uint16_t>(next.seq + 1);
        return newcomer{source, identity->ssrc, identity->seq, continues ? next.packets + 1 : 1};
    }

    // The peer's numbering does not jump over a silence (RFC 3550 5.1), so whatever it sends from a new place follows
    // on from its last packet at the old one, or from its last at the new one, as long as the old one still sends.
    if (identity->ssrc != *rtp_hearing.ssrc)
        return std::nullopt;
    const bool followed = next.followed && next.source == source;
    const auto ahead = static_cast<std::uint16_t>(identity->seq - (followed ? next.seq : rtp_hearing.seq));
    if (ahead == 0 || ahead > max_seq_gap)
        return std::nullopt;
    const bool continues = followed && ahead == 1 && next.packets > 0;
    return newcomer{source, identity->ssrc, identity->seq, quiet ? (continues ? next.packets + 1 : 1) : 0, true};
}

std::optional<remote_peer::newcomer> remote_peer::next_rtcp(const xq_sockaddr &source, xq::bytes packet,
                                                            xq_timestamp now) const
{
    const auto sender = read_rtcp_sender(packet);
    if (!sender || !rtcp_hearing.is_quiet(now, rtcp_quiet_time) || (rtcp_hearing.ssrc && *sender != *rtcp_hearing.ssrc))
        return std::nullopt;
    const newcomer &next = rtcp_hearing.next;
    return newcomer{source, *sender, 0, next.packets > 0 && next.source == source ? next.packets + 1 : 1};
}

bool remote_peer::would_count_rtp(const xq_sockaddr &source, xq::bytes packet, const payload_types &accepted) const
{
    return next_rtp(source, packet, accepted, xq_timestamp_get()).has_value();
}

bool remote_peer::would_count_rtcp(const xq_sockaddr &source, xq::bytes packet) const
{
    return next_rtcp(source, packet, xq_timestamp_get()).has_value();
}

source_verdict remote_peer::follow_rtp(const xq_sockaddr &source, xq::bytes packet, const payload_types &accepted,
                                       const char *log_sender)
{
    const xq_timestamp now = xq_timestamp_get();
    const auto identity = read_rtp_identity(packet);
    if (source == rtp) {
        rtp_hearing.heard(now, identity ? std::optional{identity->ssrc} : std::nullopt, identity ? identity->seq : 0);
        return source_verdict::expected;
    }

    const auto next = next_rtp(source, packet, accepted, now);
    if (!next)
        return source_verdict::stranger;
    rtp_hearing.next = *next;
    if (next->packets < rtp_packets_to_switch)
        return source_verdict::stranger;

    rtp = source;
    rtp_hearing.heard(now, identity->ssrc, identity->seq);
    XQ_LOG(4, log_sender, "Remote RTP address switched to %s", xq::address_text{rtp}.c_str());
    if (!rtcp_source_known()) {
        rtcp = next_port(rtp);
        rtcp_hearing = {};
        XQ_LOG(4, log_sender, "Remote RTCP address switched to predicted address %s", xq::address_text{rtcp}.c_str());
    }
    return source_verdict::switched;
}

source_verdict remote_peer::follow_rtcp(const xq_sockaddr &source, xq::bytes packet, const char *log_sender)
{
    const xq_timestamp now = xq_timestamp_get();
    if (source == rtcp) {
        rtcp_hearing.heard(now, read_rtcp_sender(packet));
        return source_verdict::expected;
    }

    const auto next = next_rtcp(source, packet, now);
    if (!next)
        return source_verdict::stranger;
    rtcp_hearing.next = *next;
    if (next->packets < rtcp_packets_to_switch)
        return source_verdict::stranger;

    rtcp = source;
    rtcp_hearing.heard(now, next->ssrc);
    XQ_LOG(4, log_sender, "Remote RTCP address switched to %s", xq::address_text{rtcp}.c_str());
    return source_verdict::switched;
}

} // namespace xqmedia
