// Sockets. Each function gives XQ_EINVAL for a missing argument, else 0 or the system's status.
#pragma once

#include <xq/array.hpp>
#include <xq/bytes.hpp>
#include <xq/platform/socket.hpp>
#include <xq/sockaddr.hpp>
#include <xq/time.hpp>

#include <optional>
#include <utility>

[[nodiscard]] xq_status xq_sock_socket(int family, int type, int protocol, xq_sock *out);
xq_status xq_sock_close(xq_sock sock);
/// Sends the end of a stream after what is queued; reading goes on, and the socket must still be closed.
xq_status xq_sock_shutdown_send(xq_sock sock);

[[nodiscard]] xq_status xq_sock_bind(xq_sock sock, const xq_sockaddr &address);
/// IPv4, both in host byte order.
[[nodiscard]] xq_status xq_sock_bind_in(xq_sock sock, std::uint32_t address, std::uint16_t port);
/// Tries random ports from the address's own to `port_range` above it; a plain bind when either is 0.
[[nodiscard]] xq_status xq_sock_bind_random(xq_sock sock, const xq_sockaddr &address, std::uint16_t port_range,
                                            unsigned max_tries);

[[nodiscard]] xq_status xq_sock_listen(xq_sock sock, int backlog);
/// `remote` may be null.
[[nodiscard]] xq_status xq_sock_accept(xq_sock sock, xq_sock *accepted, xq_sockaddr *remote);
[[nodiscard]] xq_status xq_sock_connect(xq_sock sock, const xq_sockaddr &address);
[[nodiscard]] xq_status xq_sock_getsockname(xq_sock sock, xq_sockaddr *out);

/// A datagram that is larger than the buffer fails with XQ_OS_EMSGSIZE, unless `flags` hold XQ_MSG_TRUNC: then it fills
/// the buffer and `received` is its whole size. A stream at its end gives 0 bytes.
[[nodiscard]] xq_status xq_sock_recv(xq_sock sock, xq::mutable_bytes buffer, std::size_t *received, unsigned flags);
[[nodiscard]] xq_status xq_sock_recvfrom(xq_sock sock, xq::mutable_bytes buffer, std::size_t *received, unsigned flags,
                                         xq_sockaddr *source);
/// A stream may take only a part. `sent` may be null.
xq_status xq_sock_send(xq_sock sock, xq::bytes data, std::size_t *sent, unsigned flags);
xq_status xq_sock_sendto(xq_sock sock, xq::bytes data, std::size_t *sent, unsigned flags,
                         const xq_sockaddr &destination);

xq_status xq_sock_getsockopt(xq_sock sock, int level, int option, int *value);
xq_status xq_sock_setsockopt(xq_sock sock, int level, int option, int value);

/// The value's bytes stay the caller's.
struct xq_sockopt {
    int level = 0;
    int name = 0;
    xq::bytes value;
};

using xq_sockopt_params = xq::fixed_vector<xq_sockopt, 4>;

/// Applies every option, logging those that fail, and returns the last failure.
xq_status xq_sock_setsockopt_params(xq_sock sock, const xq_sockopt_params &params);

/// Grows XQ_SO_RCVBUF or XQ_SO_SNDBUF to `*size`, with `auto_retry` settling for less, and tells what it is afterwards.
xq_status xq_sock_setsockopt_bufsize(xq_sock sock, int option, bool auto_retry, unsigned *size);

/// Up to 64 sockets, whatever their numbers.
using xq_fd_set = xq::fixed_vector<xq_sock, 64>;

void xq_fd_zero(xq_fd_set *set);
void xq_fd_set_add(xq_sock sock, xq_fd_set *set);
void xq_fd_clr(xq_sock sock, xq_fd_set *set);
bool xq_fd_isset(xq_sock sock, const xq_fd_set *set);

/// Waits, without limit when there is no timeout, and leaves in each set (any may be null) the sockets that are ready.
/// Returns how many, or a negated status.
int xq_sock_select(xq_fd_set *readable, xq_fd_set *writable, xq_fd_set *failed, std::optional<xq_time_val> timeout);

namespace xq {

/// Closes its socket unless that is handed on.
class owned_sock {
public:
    owned_sock() = default;
    explicit owned_sock(xq_sock sock) : sock_{sock} {}
    owned_sock(owned_sock &&other) noexcept : sock_{other.release()} {}
    ~owned_sock() { reset(); }

    owned_sock &operator=(owned_sock &&other) noexcept
    {
        reset(other.release());
        return *this;
    }

    xq_sock get() const { return sock_; }
    explicit operator bool() const { return sock_ != XQ_INVALID_SOCKET; }
    xq_sock release() { return std::exchange(sock_, XQ_INVALID_SOCKET); }

    void reset(xq_sock sock = XQ_INVALID_SOCKET)
    {
        if (const xq_sock old = std::exchange(sock_, sock); old != XQ_INVALID_SOCKET)
            xq_sock_close(old);
    }

    /// For the out parameter of xq_sock_socket or xq_sock_accept.
    xq_sock *out()
    {
        reset();
        return &sock_;
    }

private:
    xq_sock sock_ = XQ_INVALID_SOCKET;
};

} // namespace xq
