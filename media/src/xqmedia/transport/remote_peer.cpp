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

/// The first part of a compound packet, whose header SRTCP leaves in the clear too (RFC 3711 3.4).
bool is_rtcp(xq::bytes packet)
{
    xq::byte_reader in{packet};
    const std::uint8_t first = in.u8();
    const std::uint8_t type = in.u8();
    const std::size_t size = (std::size_t{in.be16()} + 1) * 4;
    return in.ok() && first >> version_shift == rtp_version && type >= first_rtcp_type && type <= last_rtcp_type &&
           size >= rtcp_header_size && size <= packet.size();
}

} // namespace

remote_peer::remote_peer(const xq_sockaddr &remote_rtp, const xq_sockaddr &remote_rtcp)
    : rtp{remote_rtp}, rtcp{xq_sockaddr_has_addr(remote_rtcp) ? remote_rtcp : next_port(remote_rtp)}
{}

source_verdict remote_peer::follow_rtp(const xq_sockaddr &source, xq::bytes packet, const payload_types &accepted,
                                       const char *log_sender)
{
    const xq_timestamp now = xq_timestamp_get();
    if (source == rtp) {
        rtp_hearing.heard(now);
        return source_verdict::expected;
    }

    const auto identity = read_rtp_identity(packet);
    if (!rtp_hearing.is_quiet(now, rtp_quiet_time) || !identity || !accepted.test(identity->pt))
        return source_verdict::stranger;

    newcomer &next = rtp_hearing.next;
    const bool same_run = next.packets > 0 && next.source == source && next.ssrc == identity->ssrc;
    // One datagram in ten may arrive twice; a copy neither counts nor breaks the run.
    if (same_run && identity->seq == next.seq)
        return source_verdict::stranger;
    const bool continues = same_run && identity->seq == static_cast<std::uint16_t>(next.seq + 1);
    next = {source, identity->ssrc, identity->seq, continues ? next.packets + 1 : 1};
    if (next.packets < rtp_packets_to_switch)
        return source_verdict::stranger;

    rtp = source;
    rtp_hearing.heard(now);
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
        rtcp_hearing.heard(now);
        return source_verdict::expected;
    }
    if (!rtcp_hearing.is_quiet(now, rtcp_quiet_time) || !is_rtcp(packet))
        return source_verdict::stranger;

    newcomer &next = rtcp_hearing.next;
    next = {source, 0, 0, next.packets > 0 && next.source == source ? next.packets + 1 : 1};
    if (next.packets < rtcp_packets_to_switch)
        return source_verdict::stranger;

    rtcp = source;
    rtcp_hearing.heard(now);
    XQ_LOG(4, log_sender, "Remote RTCP address switched to %s", xq::address_text{rtcp}.c_str());
    return source_verdict::switched;
}

} // namespace xqmedia
