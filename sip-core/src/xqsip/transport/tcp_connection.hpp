// One TCP connection as a transport; made by the listener in tcp_transport.cpp.
#pragma once

#include <xq/sock.hpp>
#include <xqsip/transport/transport.hpp>

namespace xqsip {

/// Starts serving a connection that a peer made. It has no user yet, so it is closed unless one comes in time. While it
/// has none, it is also closed when 32 s pass after the connect, or after its last whole message, without another.
[[nodiscard]] xq_status tcp_accept(const xqsip_tpfactory &listener, xq::owned_sock sock, const xq_sockaddr &remote);

/// The listener's accepted connections from one address, whatever their ports, that still hold their socket: those
/// that the endpoint opened are not among them, nor one whose socket is closed, though a dialog or a transaction that
/// it served may keep it until that ends.
struct tcp_accepted_count {
    /// All of them, in use or not.
    std::size_t all = 0;
    /// Those without a user, such as a transaction or a dialog.
    std::size_t unused = 0;
};

/// Counts the listener's accepted connections from the remote's address.
tcp_accepted_count tcp_count_accepted(const xqsip_tpfactory &listener, const xq_sockaddr &remote);

/// Closes the listener's oldest accepted connection that has no user, such as a transaction or a dialog; false when
/// there is none.
bool tcp_close_oldest_unused(const xqsip_tpfactory &listener);

/// Starts connecting a bound socket. The transport comes with the caller's reference, and queues what is sent until it
/// is connected.
[[nodiscard]] xq_status tcp_connect(const xqsip_tpfactory &listener, xq::owned_sock sock, const xq_sockaddr &remote,
                                    xqsip_transport **out);

} // namespace xqsip
