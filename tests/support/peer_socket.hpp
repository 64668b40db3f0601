// Bare sockets with which a test plays the other side. They bypass the I/O queue, so nothing is sent twice.
#pragma once

#include <tests/support/wait.hpp>
#include <xq/sock.hpp>

#include <initializer_list>
#include <optional>
#include <string>

namespace xq::test {

class udp_peer {
public:
    /// On loopback; port 0 takes any.
    explicit udp_peer(std::uint16_t port = 0);
    explicit udp_peer(const xq_sockaddr &local);

    xq_sock sock() const { return sock_.get(); }
    xq_sockaddr address() const;
    std::uint16_t port() const { return xq_sockaddr_get_port(address()); }

    void send(const xq_sockaddr &destination, xq_str data) { send(destination, as_bytes(data)); }
    void send(const xq_sockaddr &destination, bytes data);

    /// The next datagram, or none within the limit; a limit of zero only looks.
    std::optional<std::string> receive(std::chrono::milliseconds limit = patience);
    /// Where the last one came from.
    const xq_sockaddr &source() const { return source_; }

private:
    owned_sock sock_;
    xq_sockaddr source_;
};

/// Whether a UDP socket could bind this port on every address now. A port that the phone has just closed may stay
/// taken for a moment: the kernel keeps a socket for as long as a poll that began before the close still waits on it.
bool udp_port_is_free(std::uint16_t port);

/// On that host, at a port that the system chooses and whose next port is free too, for RTCP: another socket, the
/// phone's own among them, may hold the next port of the one that the system gives first.
udp_peer udp_peer_below_a_free_port(const xq_sockaddr &host);
/// On loopback.
udp_peer udp_peer_below_a_free_port();

/// Waits until udp_port_is_free holds for each port.
[[nodiscard]] bool await_free_udp_ports(std::initializer_list<std::uint16_t> ports);

class tcp_peer {
public:
    /// Connects.
    explicit tcp_peer(const xq_sockaddr &server);
    /// Connects from that address; port 0 takes any.
    tcp_peer(const xq_sockaddr &server, const xq_sockaddr &local);
    explicit tcp_peer(owned_sock connected) : sock_{std::move(connected)} {}

    xq_sock sock() const { return sock_.get(); }
    xq_sockaddr address() const;

    /// Blocks until all is taken; false when the connection is gone.
    bool send(xq_str data);
    /// Whatever arrives next: empty at the end of the stream, none when nothing came within the limit.
    std::optional<std::string> receive(std::chrono::milliseconds limit = patience);
    /// Of the last receive that found something: XQ_OS_ECONNRESET where the peer reset the connection.
    xq_status last_status() const { return last_status_; }
    void close() { sock_.reset(); }

private:
    owned_sock sock_;
    xq_status last_status_ = XQ_SUCCESS;
};

class tcp_listener {
public:
    /// On loopback; port 0 takes any.
    explicit tcp_listener(std::uint16_t port = 0);

    xq_sockaddr address() const;
    std::optional<tcp_peer> accept(std::chrono::milliseconds limit = patience);

private:
    owned_sock sock_;
};

} // namespace xq::test
