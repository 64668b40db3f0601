// The kernel's sockets. Calls that a signal interrupts are repeated, and no send raises SIGPIPE.
// Code outside the base runtime uses <xq/sock.hpp>.
#pragma once

#include <xq/platform/address.hpp>
#include <xq/platform/error.hpp>

#include <cstddef>
#include <span>

/// 0 is a valid socket.
using xq_sock = int;

inline constexpr xq_sock XQ_INVALID_SOCKET = -1;

// The kernel's own values, which socket.cpp checks.
inline constexpr int XQ_SOCK_STREAM = 1;
inline constexpr int XQ_SOCK_DGRAM = 2;

inline constexpr int XQ_SOL_SOCKET = 1;
inline constexpr int XQ_SO_REUSEADDR = 2;
inline constexpr int XQ_SO_TYPE = 3;
inline constexpr int XQ_SO_ERROR = 4;
inline constexpr int XQ_SO_SNDBUF = 7;
inline constexpr int XQ_SO_RCVBUF = 8;
inline constexpr int XQ_SO_PRIORITY = 12;

inline constexpr int XQ_SOL_IP = 0;
inline constexpr int XQ_IP_TOS = 1;

inline constexpr int XQ_SOL_TCP = 6;
inline constexpr int XQ_TCP_NODELAY = 1;

inline constexpr int XQ_SOL_IPV6 = 41;
inline constexpr int XQ_IPV6_V6ONLY = 26;

inline constexpr unsigned XQ_MSG_PEEK = 2;
/// On a datagram socket: a datagram larger than the buffer fills it, and the count is its whole size.
inline constexpr unsigned XQ_MSG_TRUNC = 0x20;

namespace xq::platform {

xq_status open_socket(int family, int type, int protocol, xq_sock *out);
/// How many sockets this process has made, through open_socket or for itself, such as the netlink ones that read and
/// watch the interfaces: what each call costs the kernel, for a test to read.
std::uint64_t sockets_made();
xq_status close_socket(xq_sock sock);
/// Sends the end of the stream after what is queued; reading goes on.
xq_status shut_down_sending(xq_sock sock);
xq_status make_non_blocking(xq_sock sock);

xq_status bind(xq_sock sock, const xq_sockaddr &address);
xq_status listen(xq_sock sock, int backlog);
xq_status accept(xq_sock sock, xq_sock *accepted, xq_sockaddr *remote);
xq_status connect(xq_sock sock, const xq_sockaddr &address);
xq_status local_address(xq_sock sock, xq_sockaddr *out);

xq_status get_option(xq_sock sock, int level, int option, int *value);
xq_status set_option(xq_sock sock, int level, int option, std::span<const std::byte> value);

/// `source` may be null. A datagram that did not fit is XQ_OS_EMSGSIZE, unless `flags` hold XQ_MSG_TRUNC, and a
/// port-unreachable XQ_OS_ECONNRESET.
xq_status receive(xq_sock sock, std::span<std::uint8_t> buffer, unsigned flags, xq_sockaddr *source,
                  std::size_t *received);
/// `destination` is null on a connected socket.
xq_status send(xq_sock sock, std::span<const std::uint8_t> data, unsigned flags, const xq_sockaddr *destination,
               std::size_t *sent);

} // namespace xq::platform
