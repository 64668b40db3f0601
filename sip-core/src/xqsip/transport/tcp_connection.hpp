// One TCP connection as a transport; made by the listener in tcp_transport.cpp.
#pragma once

#include <xq/sock.hpp>
#include <xqsip/transport/transport.hpp>

namespace xqsip {

/// Starts serving a connection that a peer made. It has no user yet, so it is closed unless one comes in time. While it
/// has none, it is also closed when 32 s pass after the connect, or after its last whole message, without another.
[[nodiscard]] xq_status tcp_accept(const xqsip_tpfactory &listener, xq::owned_sock sock, const xq_sockaddr &remote);

/// How many of the listener's accepted connections from the remote's address, whatever their ports, have no user.
std::size_t tcp_count_unused(const xqsip_tpfactory &listener, const xq_sockaddr &remote);

/// Closes the listener's oldest accepted connection that has no user, such as a transaction or a dialog; false when
/// there is none.
bool tcp_close_oldest_unused(const xqsip_tpfactory &listener);

/// Starts connecting a bound socket. The transport comes with the caller's reference, and queues what is sent until it
/// is connected.
[[nodiscard]] xq_status tcp_connect(const xqsip_tpfactory &listener, xq::owned_sock sock, const xq_sockaddr &remote,
                                    xqsip_transport **out);

} // namespace xqsip
