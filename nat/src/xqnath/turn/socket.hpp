// A TURN session on a UDP or TCP socket of its own.
//
// Any thread may call. The callbacks run under the socket's group lock, on the thread that polls or within the call
// that causes them, and may destroy the socket. The socket follows its session: whether that failed or was told to end,
// the socket frees itself some time after reporting XQ_TURN_STATE_DESTROYING, and must not be used from then on.
#pragma once

#include <xqnath/socket_cfg.hpp>
#include <xqnath/turn/session.hpp>

struct xq_turn_sock;

struct xq_turn_sock_cb {
    /// The data is aligned to 4 bytes, and may be changed in place.
    void (*on_rx_data)(xq_turn_sock *sock, xq::mutable_bytes data, const xq_sockaddr &peer) = nullptr;
    void (*on_state)(xq_turn_sock *sock, xq_turn_state old_state, xq_turn_state new_state) = nullptr;
};

struct xq_turn_sock_cfg : xqnath_socket_cfg {
    /// The largest message that can be received, framing included. Larger ones are dropped.
    std::size_t max_pkt_size = 3000;
};

void xq_turn_sock_cfg_default(xq_turn_sock_cfg *cfg);

/// Over UDP or TCP; nothing is opened yet. `cfg` may be null.
[[nodiscard]] xq_status xq_turn_sock_create(const xq_stun_config &stun_cfg, int family, xq_turn_tp_type conn_type,
                                            const xq_turn_sock_cb &callbacks, const xq_turn_sock_cfg *cfg,
                                            void *user_data, xq_turn_sock **out);

/// Gives the allocation back, which takes a round trip: on_state goes on being called meanwhile. An owner that will not
/// be there for it clears the user data first.
void xq_turn_sock_destroy(xq_turn_sock *sock);

/// Resolves, connects and allocates. Every failure ends the session, and is its last status; one in resolving may also
/// be returned. `resolver`, `cred` and `param` may be null.
[[nodiscard]] xq_status xq_turn_sock_alloc(xq_turn_sock *sock, xq_str server, std::uint16_t default_port,
                                           xq_dns_resolver *resolver, const xq_stun_auth_cred *cred,
                                           const xq_turn_alloc_param *param);

// As the session's operations; XQ_EINVALIDOP once that has ended. A packet that must wait in the queue is copied, and
// while it waits further ones are dropped with XQ_EBUSY.
xq_status xq_turn_sock_sendto(xq_turn_sock *sock, xq::bytes data, const xq_sockaddr &peer);
xq_status xq_turn_sock_bind_channel(xq_turn_sock *sock, const xq_sockaddr &peer);
xq_status xq_turn_sock_set_perm(xq_turn_sock *sock, std::span<const xq_sockaddr> addresses, unsigned options);
void xq_turn_sock_set_log(xq_turn_sock *sock, unsigned flags);

/// A cleared record once the session has ended.
xq_status xq_turn_sock_get_info(xq_turn_sock *sock, xq_turn_session_info *info);

xq_status xq_turn_sock_lock(xq_turn_sock *sock);
xq_status xq_turn_sock_unlock(xq_turn_sock *sock);

void xq_turn_sock_set_user_data(xq_turn_sock *sock, void *user_data);
void *xq_turn_sock_get_user_data(xq_turn_sock *sock);
