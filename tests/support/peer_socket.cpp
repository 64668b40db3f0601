/*
 * Opens the sockets behind the peers and the listener and puts a wait with a limit before each
 * receive or accept. Both go through await_readable first, so the call after it finds something to
 * take. A failed set-up step is noted as a test failure and the code runs on, so later steps may
 * fail as well. Local addresses are asked of the system on each call, which is how a bind to port
 * 0 still yields a usable address.
 */
#include <tests/support/peer_socket.hpp>

#include <tests/support/runtime.hpp>

namespace xq::test {
namespace {

owned_sock open_socket(int family, int type)
{
    owned_sock sock;
    EXPECT_OK(xq_sock_socket(family, type, 0, sock.out()));
    return sock;
}

xq_sockaddr local_address(xq_sock sock)
{
    xq_sockaddr local;
    EXPECT_OK(xq_sock_getsockname(sock, &local));
    return local;
}

bool await_readable(xq_sock sock, std::chrono::milliseconds limit)
{
    xq_fd_set readable{sock};
    return xq_sock_select(&readable, nullptr, nullptr, limit) > 0;
}

/// A failed receive gives no bytes, like the end of a stream.
std::optional<std::string> receive_from(xq_sock sock, std::chrono::milliseconds limit, xq_sockaddr *source,
                                        xq_status *outcome = nullptr)
{
    // On a timeout, `source` and `outcome` stay as they were, so source() and last_status() still
    // describe an earlier receive.
    if (!await_readable(sock, limit))
        return std::nullopt;
    // Room for the largest UDP payload, so a datagram is not cut off.
    std::string data(UINT16_MAX, '\0');
    std::size_t size = 0;
    const xq_status status = xq_sock_recvfrom(sock, as_mutable_bytes(data), &size, 0, source);
    if (outcome)
        *outcome = status;
    return data.substr(0, status == XQ_SUCCESS ? size : 0);
}

void connect_to(xq_sock sock, const xq_sockaddr &server)
{
    EXPECT_OK(xq_sock_connect(sock, server));
    // Small writes leave at once instead of being held back to be joined with later ones.
    EXPECT_OK(xq_sock_setsockopt(sock, XQ_SOL_TCP, XQ_TCP_NODELAY, 1));
}

} // namespace

udp_peer::udp_peer(std::uint16_t port) : udp_peer{loopback(port)} {}

udp_peer::udp_peer(const xq_sockaddr &local) : sock_{open_socket(local.family(), XQ_SOCK_DGRAM)}
{
    EXPECT_OK(xq_sock_bind(sock(), local));
}

bool udp_port_is_free(std::uint16_t port)
{
    const owned_sock sock = open_socket(XQ_AF_INET, XQ_SOCK_DGRAM);
    xq_sockaddr any;
    EXPECT_OK(xq_sockaddr_init(XQ_AF_INET, &any, "", port));
    return xq_sock_bind(sock.get(), any) == XQ_SUCCESS;
}

udp_peer udp_peer_below_a_free_port(const xq_sockaddr &host)
{
    // The candidate keeps its port while the probe tries the next: for 40000 the probe binds
    // 40001. The probe closes on return, so that port is free but not reserved. After 100 failed
    // tries the next candidate is returned unprobed.
    for (int tries = 0;; ++tries) {
        udp_peer chosen{host};
        xq_sockaddr next = chosen.address();
        EXPECT_OK(xq_sockaddr_set_port(&next, static_cast<std::uint16_t>(chosen.port() + 1)));
        const owned_sock probe = open_socket(next.family(), XQ_SOCK_DGRAM);
        if (tries == 100 || xq_sock_bind(probe.get(), next) == XQ_SUCCESS)
            return chosen;
    }
}

udp_peer udp_peer_below_a_free_port()
{
    return udp_peer_below_a_free_port(loopback(0));
}

bool await_free_udp_ports(std::initializer_list<std::uint16_t> ports)
{
    return wait_until([&] {
        for (const std::uint16_t port : ports)
            if (!udp_port_is_free(port))
                return false;
        return true;
    });
}

xq_sockaddr udp_peer::address() const
{
    return local_address(sock());
}

void udp_peer::send(const xq_sockaddr &destination, bytes data)
{
    EXPECT_OK(xq_sock_sendto(sock(), data, nullptr, 0, destination));
}

std::optional<std::string> udp_peer::receive(std::chrono::milliseconds limit)
{
    return receive_from(sock(), limit, &source_);
}

tcp_peer::tcp_peer(const xq_sockaddr &server) : sock_{open_socket(server.family(), XQ_SOCK_STREAM)}
{
    connect_to(sock(), server);
}

tcp_peer::tcp_peer(const xq_sockaddr &server, const xq_sockaddr &local)
    : sock_{open_socket(server.family(), XQ_SOCK_STREAM)}
{
    EXPECT_OK(xq_sock_bind(sock(), local));
    connect_to(sock(), server);
}

xq_sockaddr tcp_peer::address() const
{
    return local_address(sock());
}

bool tcp_peer::send(xq_str data)
{
    // A send may take only part: if 4 of 10 bytes go, the remaining 6 are tried next.
    for (std::size_t sent = 0; !data.empty(); data = data.substr(sent))
        if (xq_sock_send(sock(), as_bytes(data), &sent, 0) != XQ_SUCCESS)
            return false;
    return true;
}

std::optional<std::string> tcp_peer::receive(std::chrono::milliseconds limit)
{
    return receive_from(sock(), limit, nullptr, &last_status_);
}

tcp_listener::tcp_listener(std::uint16_t port) : sock_{open_socket(XQ_AF_INET, XQ_SOCK_STREAM)}
{
    // Must precede the bind; it lets a fixed port be taken again while old connections linger in
    // TIME_WAIT.
    EXPECT_OK(xq_sock_setsockopt(sock_.get(), XQ_SOL_SOCKET, XQ_SO_REUSEADDR, 1));
    EXPECT_OK(xq_sock_bind(sock_.get(), loopback(port)));
    EXPECT_OK(xq_sock_listen(sock_.get(), 64));
}

xq_sockaddr tcp_listener::address() const
{
    return local_address(sock_.get());
}

std::optional<tcp_peer> tcp_listener::accept(std::chrono::milliseconds limit)
{
    owned_sock accepted;
    if (!await_readable(sock_.get(), limit) || xq_sock_accept(sock_.get(), accepted.out(), nullptr) != XQ_SUCCESS)
        return std::nullopt;
    return tcp_peer{std::move(accepted)};
}

} // namespace xq::test
