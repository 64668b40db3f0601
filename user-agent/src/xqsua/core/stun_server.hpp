// Finds, once in the library's life, which of the configured STUN servers answers. SIP and RTP sockets, ICE and NAT
// type detection all use that one. Nothing here takes the library's lock.
#pragma once

#include <xq/sock.hpp>
#include <xqnath/stun/config.hpp>

#include <span>

namespace xqsua {

/// The library's pool factory with the endpoint's I/O queue and timer heap.
xq_stun_config stun_config();

/// Part of init. XQ_EPENDING while the search goes on, else as await_stun_server.
[[nodiscard]] xq_status start_stun_resolution();

/// Waits for the end of the search. It succeeds too when no server is configured, and when none answers and that is to
/// be ignored. Once the library has been started the search is over, and this may be called under any lock.
[[nodiscard]] xq_status await_stun_server();

/// Without a family unless one has answered.
xq_sockaddr stun_server();

/// Asks that server for the public address of each IPv4 socket, which nobody else reads yet. It blocks for up to 2 s.
[[nodiscard]] xq_status stun_map_sockets(std::span<const xq_sock> sockets, std::span<xq_sockaddr> mapped);

/// Abandons the search and forgets its result, once the workers have stopped.
void stop_stun_resolution();

} // namespace xqsua
