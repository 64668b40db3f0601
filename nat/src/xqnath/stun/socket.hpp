// A UDP socket that learns its public address from a STUN server and keeps that mapping alive. Whatever else arrives on
// it goes to its owner.
//
// Any thread may call. The callbacks run under the socket's group lock, on the thread that polls or, for a failure, on
// the one in xq_stun_sock_start. They may destroy the socket; none is made once xq_stun_sock_destroy has been called.
#pragma once

#include <xq/array.hpp>
#include <xq/ioqueue.hpp>
#include <xqnath/errors.hpp>
#include <xqnath/socket_cfg.hpp>
#include <xqnath/stun/config.hpp>

struct xq_dns_resolver;
struct xq_stun_sock;

enum xq_stun_sock_op {
    XQ_STUN_SOCK_DNS_OP = 1,
    /// A Binding request made while no mapped address is known.
    XQ_STUN_SOCK_BINDING_OP,
    XQ_STUN_SOCK_KEEP_ALIVE_OP,
    XQ_STUN_SOCK_MAPPED_ADDR_CHANGE,
};

struct xq_stun_sock_cb {
    /// The packet is aligned for any type, and may be changed in place.
    void (*on_rx_data)(xq_stun_sock *sock, xq::mutable_bytes packet, const xq_sockaddr &source) = nullptr;
    /// A send of the owner's that was pending has ended. Returns false after destroying the socket.
    bool (*on_data_sent)(xq_stun_sock *sock, xq_ioqueue_op_key *send_key, xq_ssize bytes_sent) = nullptr;
    /// Required. Returns whether the keep-alive is still wanted.
    bool (*on_status)(xq_stun_sock *sock, xq_stun_sock_op op, xq_status status) = nullptr;
};

struct xq_stun_sock_cfg : xqnath_socket_cfg {
    /// The largest datagram that can be received.
    std::size_t max_pkt_size = 2000;
    /// How many receives are outstanding at once.
    unsigned async_count = 1;
    /// From one Binding result to the next request. 0 means the default; negative, no keep-alive.
    std::chrono::seconds keep_alive_interval{15};
};

struct xq_stun_sock_info {
    xq_sockaddr bound_addr;
    xq_sockaddr server_addr;
    /// Without a family until it has been learnt.
    xq_sockaddr mapped_addr;
    /// The local addresses that reach the socket, the host's default one first.
    xq::fixed_vector<xq_sockaddr, 8> aliases;
};

void xq_stun_sock_cfg_default(xq_stun_sock_cfg *cfg);
const char *xq_stun_sock_op_name(xq_stun_sock_op op);

/// Binds and starts reading. `name` and `cfg` may be null.
[[nodiscard]] xq_status xq_stun_sock_create(const xq_stun_config &stun_cfg, const char *name, int family,
                                            const xq_stun_sock_cb &callbacks, const xq_stun_sock_cfg *cfg,
                                            void *user_data, xq_stun_sock **out);

/// Starts asking the server for the mapped address. A name is looked up through the resolver (SRV, then A), or without
/// one through the system, which blocks. A first request that cannot be sent is both reported and returned, and a DNS
/// failure that the resolver has cached is reported before the call returns.
[[nodiscard]] xq_status xq_stun_sock_start(xq_stun_sock *sock, xq_str server, std::uint16_t default_port,
                                           xq_dns_resolver *resolver);

xq_status xq_stun_sock_destroy(xq_stun_sock *sock);

/// Gives 0, XQ_EPENDING or an error. With a `send_key`, key and packet must stay until on_data_sent. Without one the
/// packet is copied, and while such a copy waits in the queue further packets are dropped with XQ_EBUSY.
xq_status xq_stun_sock_sendto(xq_stun_sock *sock, xq_ioqueue_op_key *send_key, xq::bytes packet, unsigned flags,
                              const xq_sockaddr &destination);

/// A wildcard socket on a host that has only loopback gives XQ_ENOTFOUND, with all but the aliases filled in.
xq_status xq_stun_sock_get_info(xq_stun_sock *sock, xq_stun_sock_info *info);

void *xq_stun_sock_get_user_data(const xq_stun_sock *sock);
