/*
 * Turns the kernel's socket calls into functions that report an xq_status and write what they
 * produce through pointers. A raw result goes to status_of, which reads errno when it is negative,
 * so nothing that changes errno may come between the two. receive and send share
 * is_port_unreachable, which asks for the socket's type through get_option to tell a late report
 * on a datagram socket from a refused stream. The only state is the atomic count that make_socket
 * raises.
 */
#include <xq/platform/socket.hpp>

#include <xq/platform/syscall_internal.hpp>

#include <atomic>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

// The header's numbers go to the kernel unconverted, so a platform where one differs must fail to
// build here.
static_assert(XQ_AF_UNSPEC == AF_UNSPEC && XQ_AF_INET == AF_INET && XQ_AF_INET6 == AF_INET6);
static_assert(XQ_SOCK_STREAM == SOCK_STREAM && XQ_SOCK_DGRAM == SOCK_DGRAM && XQ_MSG_PEEK == MSG_PEEK &&
              XQ_MSG_TRUNC == MSG_TRUNC);
static_assert(XQ_SOL_SOCKET == SOL_SOCKET && XQ_SO_REUSEADDR == SO_REUSEADDR && XQ_SO_TYPE == SO_TYPE &&
              XQ_SO_ERROR == SO_ERROR && XQ_SO_SNDBUF == SO_SNDBUF && XQ_SO_RCVBUF == SO_RCVBUF &&
              XQ_SO_PRIORITY == SO_PRIORITY);
static_assert(XQ_SOL_IP == IPPROTO_IP && XQ_IP_TOS == IP_TOS && XQ_SOL_TCP == IPPROTO_TCP &&
              XQ_TCP_NODELAY == TCP_NODELAY && XQ_SOL_IPV6 == IPPROTO_IPV6 && XQ_IPV6_V6ONLY == IPV6_V6ONLY);
// Addresses are cast, not converted. xq_sockaddr must have the size of the larger family so that
// the kernel can write either one in place.
static_assert(sizeof(xq_sockaddr_in) == sizeof(sockaddr_in) && sizeof(xq_sockaddr) == sizeof(sockaddr_in6));

namespace xq::platform {
namespace {

// Relaxed access is enough: the number orders no other memory.
std::atomic<std::uint64_t> made{0};

// A null address stays null, which send and receive rely on.
const sockaddr *native(const xq_sockaddr *address)
{
    return reinterpret_cast<const sockaddr *>(address);
}

sockaddr *native(xq_sockaddr *address)
{
    return reinterpret_cast<sockaddr *>(address);
}

// Any family but IPv6 is measured as IPv4.
socklen_t native_size(const xq_sockaddr &address)
{
    return address.family() == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

/// Whether the failure is a datagram socket's report that an earlier datagram met a closed port.
bool is_port_unreachable(xq_sock sock, xq_status status)
{
    int type = 0;
    // The type is asked for only after ECONNREFUSED, so other results cost no extra system call.
    // If asking fails, the answer is no.
    return status == xq_status_from_os(ECONNREFUSED) && get_option(sock, SOL_SOCKET, SO_TYPE, &type) == XQ_SUCCESS &&
           type == SOCK_DGRAM;
}

xq_status send_once(xq_sock sock, std::span<const std::uint8_t> data, unsigned flags, const xq_sockaddr *destination,
                    std::size_t *sent)
{
    const ssize_t count = uninterrupted([&] {
        return ::sendto(sock, data.data(), data.size(), static_cast<int>(flags) | MSG_NOSIGNAL, native(destination),
                        destination ? native_size(*destination) : 0);
    });
    *sent = count < 0 ? 0 : static_cast<std::size_t>(count);
    return status_of(count);
}

} // namespace

xq_status open_socket(int family, int type, int protocol, xq_sock *out)
{
    *out = make_socket(family, type, protocol);
    return status_of(*out);
}

// SOCK_CLOEXEC is set as the socket is made. With a later fcntl, a fork and exec on another thread
// could slip in between and pass the descriptor on.
int make_socket(int family, int type, int protocol)
{
    count_socket_made();
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

void count_socket_made()
{
    made.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t sockets_made()
{
    return made.load(std::memory_order_relaxed);
}

xq_status close_socket(xq_sock sock)
{
    // Not repeated after EINTR: Linux has released the descriptor by then, and a second close
    // could hit one that another thread has just been given.
    return status_of(::close(sock));
}

xq_status shut_down_sending(xq_sock sock)
{
    return status_of(::shutdown(sock, SHUT_WR));
}

xq_status make_non_blocking(xq_sock sock)
{
    const int flags = fcntl(sock, F_GETFL);
    // F_SETFL replaces the whole set of flags, so the present ones are read first. If that read
    // fails, its negative result is what gets reported.
    return status_of(flags < 0 ? flags : fcntl(sock, F_SETFL, flags | O_NONBLOCK));
}

xq_status bind(xq_sock sock, const xq_sockaddr &address)
{
    return status_of(::bind(sock, native(&address), native_size(address)));
}

xq_status listen(xq_sock sock, int backlog)
{
    return status_of(::listen(sock, backlog));
}

xq_status accept(xq_sock sock, xq_sock *accepted, xq_sockaddr *remote)
{
    // sizeof does not evaluate its operand, so a null `remote` is fine here. The accepted socket
    // does not take over the listener's non-blocking mode on Linux.
    socklen_t size = sizeof *remote;
    *accepted = uninterrupted([&] { return ::accept4(sock, native(remote), remote ? &size : nullptr, SOCK_CLOEXEC); });
    return status_of(*accepted);
}

xq_status connect(xq_sock sock, const xq_sockaddr &address)
{
    return status_of(uninterrupted([&] { return ::connect(sock, native(&address), native_size(address)); }));
}

xq_status local_address(xq_sock sock, xq_sockaddr *out)
{
    // Goes in as the room there is and comes back as the address's real size.
    socklen_t size = sizeof *out;
    return status_of(::getsockname(sock, native(out), &size));
}

xq_status get_option(xq_sock sock, int level, int option, int *value)
{
    // Only for options whose value is an int.
    socklen_t size = sizeof *value;
    return status_of(::getsockopt(sock, level, option, value, &size));
}

xq_status set_option(xq_sock sock, int level, int option, std::span<const std::byte> value)
{
    return status_of(::setsockopt(sock, level, option, value.data(), static_cast<socklen_t>(value.size())));
}

xq_status receive(xq_sock sock, std::span<std::uint8_t> buffer, unsigned flags, xq_sockaddr *source,
                  std::size_t *received)
{
    // recvmsg tells of a cut datagram in msg_flags. MSG_TRUNC as an argument makes it count the whole datagram; only
    // datagram callers give it, since a stream would discard its data.
    iovec piece{.iov_base = buffer.data(), .iov_len = buffer.size()};
    msghdr message{.msg_name = source, .msg_namelen = source ? socklen_t{sizeof *source} : 0};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;

    *received = 0;
    const ssize_t count = uninterrupted([&] { return ::recvmsg(sock, &message, static_cast<int>(flags)); });
    // A count of 0 is a success: the end of a stream, or an empty datagram.
    if (const xq_status status = status_of(count); status != XQ_SUCCESS)
        return is_port_unreachable(sock, status) ? XQ_OS_ECONNRESET : status;
    // The kernel's msg_flags tell what happened, `flags` what was asked. With a 1500-byte datagram
    // and 1000 bytes of room, the plain call gives XQ_OS_EMSGSIZE and a count of 0; with MSG_TRUNC
    // it succeeds with 1500, so the count can exceed the buffer.
    if ((message.msg_flags & MSG_TRUNC) && !(flags & MSG_TRUNC))
        return XQ_OS_EMSGSIZE;
    *received = static_cast<std::size_t>(count);
    return XQ_SUCCESS;
}

xq_status send(xq_sock sock, std::span<const std::uint8_t> data, unsigned flags, const xq_sockaddr *destination,
               std::size_t *sent)
{
    // Such a report is about an earlier datagram, and takes the place of sending this one.
    const xq_status status = send_once(sock, data, flags, destination, sent);
    // Reporting the error clears it, so the second attempt really sends. There is just one: a
    // further report goes to the caller as it is.
    return is_port_unreachable(sock, status) ? send_once(sock, data, flags, destination, sent) : status;
}

} // namespace xq::platform
