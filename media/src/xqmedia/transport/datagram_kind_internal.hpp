// What a datagram on a media port is, by its first byte (RFC 7983 7): STUN, RTP and RTCP, and others such as DTLS
// share one port, and their first bytes never overlap.
#pragma once

#include <xq/bytes.hpp>
#include <xq/log.hpp>
#include <xq/sockaddr.hpp>

namespace xqmedia {

enum class datagram_kind { stun, rtp_or_rtcp, other };

constexpr datagram_kind kind_of(xq::bytes datagram)
{
    if (datagram.empty())
        return datagram_kind::other;
    if (datagram[0] <= 3)
        return datagram_kind::stun;
    if (datagram[0] >= 128 && datagram[0] <= 191)
        return datagram_kind::rtp_or_rtcp;
    return datagram_kind::other;
}

/// For a transport without ICE, which answers no STUN. A peer may check the path all the same, and its requests are
/// neither media nor an error, nor a reason to follow their source.
inline bool drops_stun(xq::bytes datagram, const xq_sockaddr &source, const char *log_sender)
{
    if (kind_of(datagram) != datagram_kind::stun)
        return false;
    XQ_LOG(5, log_sender, "Ignored STUN packet from %s: ICE is not in use", xq::address_text{source}.c_str());
    return true;
}

} // namespace xqmedia
