// A blocking STUN client (RFC 3489) that learns the public addresses of UDP sockets, for sockets that are not in an I/O
// queue yet. It needs no session and no timer, and shares nothing with the NAT-traversal library.
#pragma once

#include <xq/sock.hpp>

struct xq_pool_factory;

struct xq_stun_simple_setting {
    /// Makes the requests RFC 5389 ones.
    bool use_magic_cookie = false;
    /// A host may be a name, which is looked up through the system.
    xq_str server1;
    std::uint16_t port1 = 0;
    /// Asked as well, to unmask a symmetric NAT, when its port is not 0 and both its address and its port differ from
    /// the first server's.
    xq_str server2;
    std::uint16_t port2 = 0;
};

/// Gives mapped[i] the public IPv4 address and port of sockets[i], blocking for up to 2 s. Whatever else reaches the
/// sockets meanwhile is read and dropped.
///
/// Fails with XQLIB_UTIL_ESTUNNOTRESPOND for a silent server, XQLIB_UTIL_ESTUNSYMMETRIC when the two servers disagree,
/// and other XQLIB_UTIL_ESTUN codes for an unusable answer; with XQ_EINVAL unless there are 1 to 64 sockets and as many
/// addresses.
[[nodiscard]] xq_status xq_stun_simple_get_mapped_addr(xq_pool_factory *factory, const xq_stun_simple_setting &setting,
                                                       std::span<const xq_sock> sockets, std::span<xq_sockaddr> mapped);
