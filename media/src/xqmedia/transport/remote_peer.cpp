#include <xqmedia/transport/remote_peer_internal.hpp>

#include <xq/log.hpp>
#include <xqmedia/transport/media_line.hpp>

namespace xqmedia {

namespace {

constexpr unsigned rtp_packets_to_switch = 10;
constexpr unsigned rtcp_packets_to_switch = 3;

using source_verdict = remote_peer::source_verdict;

source_verdict follow(xq_sockaddr &remote, unsigned &strangers, unsigned packets_to_switch, const xq_sockaddr &source)
{
    const bool expected = source == remote;
    if (!expected && ++strangers < packets_to_switch)
        return source_verdict::stranger;
    strangers = 0;
    remote = source;
    return expected ? source_verdict::expected : source_verdict::switched;
}

} // namespace

remote_peer::remote_peer(const xq_sockaddr &remote_rtp, const xq_sockaddr &remote_rtcp)
    : rtp{remote_rtp}, rtcp{xq_sockaddr_has_addr(remote_rtcp) ? remote_rtcp : next_port(remote_rtp)}
{}

source_verdict remote_peer::follow_rtp(const xq_sockaddr &source, const char *log_sender)
{
    const source_verdict verdict = follow(rtp, rtp_strangers, rtp_packets_to_switch, source);
    if (verdict != source_verdict::switched)
        return verdict;

    XQ_LOG(4, log_sender, "Remote RTP address switched to %s", xq::address_text{rtp}.c_str());
    if (!rtcp_source_known()) {
        rtcp = next_port(rtp);
        XQ_LOG(4, log_sender, "Remote RTCP address switched to predicted address %s", xq::address_text{rtcp}.c_str());
    }
    return verdict;
}

source_verdict remote_peer::follow_rtcp(const xq_sockaddr &source, const char *log_sender)
{
    const source_verdict verdict = follow(rtcp, rtcp_strangers, rtcp_packets_to_switch, source);
    if (verdict == source_verdict::switched)
        XQ_LOG(4, log_sender, "Remote RTCP address switched to %s", xq::address_text{rtcp}.c_str());
    return verdict;
}

} // namespace xqmedia
