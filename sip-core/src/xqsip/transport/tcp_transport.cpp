#include <xqsip/transport/tcp_transport.hpp>

#include <xq/activesock.hpp>
#include <xq/host_address.hpp>
#include <xqsip/transport/tcp_connection.hpp>
#include <xqsip/transport/transport_internal.hpp>

#include <algorithm>

namespace {

constexpr int listen_backlog = 5;
constexpr unsigned max_outstanding_accepts = 16;
/// The sockets of the I/O queue that peers' connections leave to the endpoint itself: for connecting out, for name
/// lookups and for STUN.
constexpr std::size_t accept_reserve = 8;
/// How many accepted connections without a transaction or dialog one address may hold; its next one is refused, which
/// costs no socket, where closing one of its own would hold a socket for the queue's grace period. Peers' connections
/// have the 64 sockets less the reserve and the endpoint's own: 54 beside one UDP transport and this listener, so six
/// addresses at this limit still leave room for others. A connection has no user only from its accept to its first
/// request, or between stateless exchanges, so a peer in normal use holds few such at once.
constexpr std::size_t max_unused_per_address = 8;
/// How many accepted connections with an open socket one address may hold in all, in use or not; its next one is
/// refused in the same way. Without it, a host that gives each connection a subscription or a call takes every socket.
/// Twice the unused limit leaves room for new ones to a host that keeps a few busy, such as a proxy or another phone
/// with some subscriptions and a call, while one host takes at most 16 of the queue's 64 sockets: three at this limit
/// still leave others room. The endpoint's own connections are not counted: it opens them for its own users, and they
/// end with those. Nor is one whose socket has closed, though a subscription or a call that it carried keeps its record
/// until that ends: it takes no socket, and a host whose connections dropped must be served when it comes back.
constexpr std::size_t max_accepted_per_address = 2 * max_unused_per_address;

struct tcp_listener : xqsip_tpfactory {
    xq_pool *pool = nullptr;
    xq_group_lock *grp_lock = nullptr;
    /// The creator's reference, which destroy() drops. Pools run no destructors.
    xq::group_ref_slot creators_reference;
    xq_activesock *socket = nullptr;
    /// For every socket; its texts and option values are in the pool.
    xqsip_tcp_transport_cfg cfg;
};

/// A socket works without these, so failures are only logged.
void apply_options(const tcp_listener &listener, xq_sock sock, const char *sock_name)
{
    const xqsip_tcp_transport_cfg &cfg = listener.cfg;
    xq_sock_apply_qos(sock, cfg.qos_type, &cfg.qos_params, 2, listener.obj_name, sock_name);
    xq_sock_setsockopt_params(sock, cfg.sockopt_params);
}

/// Whether a connection may take one more socket. Within the reserve it closes an unused connection for it, and is
/// false when there is none.
bool make_room(const tcp_listener &listener)
{
    const std::size_t free = xq_ioqueue_get_free_count(listener.tpmgr->cfg.ioqueue);
    if (free > accept_reserve)
        return true;
    // A closed connection's socket is free again only after the queue's grace period; meanwhile a burst may borrow
    // from the reserve, but never its last half.
    return free > accept_reserve / 2 && xqsip::tcp_close_oldest_unused(listener);
}

bool on_accept_complete(xq_activesock *socket, xq_sock accepted, const xq_sockaddr &remote)
{
    const auto *listener = static_cast<tcp_listener *>(xq_activesock_get_user_data(socket));
    XQ_LOG(4, listener->obj_name, "TCP listener %.*s:%d: got incoming TCP connection from %s, sock=%d",
           XQ_STR_ARG(listener->addr_name.host), listener->addr_name.port, xq::address_text{remote}.c_str(), accepted);
    // Before the reserve: one address must not be able to take what others need, nor make room at their cost.
    const xqsip::tcp_accepted_count held = xqsip::tcp_count_accepted(*listener, remote);
    if (held.unused >= max_unused_per_address) {
        XQ_LOG(4, listener->obj_name, "Incoming TCP connection from %s refused: that address has %zu unused ones",
               xq::address_text{remote}.c_str(), max_unused_per_address);
        xq_sock_close(accepted);
        return true;
    }
    if (held.all >= max_accepted_per_address) {
        XQ_LOG(4, listener->obj_name, "Incoming TCP connection from %s refused: that address has %zu connections",
               xq::address_text{remote}.c_str(), max_accepted_per_address);
        xq_sock_close(accepted);
        return true;
    }
    if (!make_room(*listener)) {
        XQ_LOG(3, listener->obj_name, "Incoming TCP connection from %s refused: too few sockets left",
               xq::address_text{remote}.c_str());
        xq_sock_close(accepted);
        return true;
    }

    apply_options(*listener, accepted, "incoming SIP TCP socket");
    if (const xq_status status = xqsip::tcp_accept(*listener, xq::owned_sock{accepted}, remote); status != XQ_SUCCESS)
        XQ_PERROR(3, listener->obj_name, status, "New transport cancelled");
    return true;
}

xq_status create_transport(xqsip_tpfactory *factory, const xq_sockaddr &remote, xqsip_transport **out)
{
    const auto *listener = static_cast<tcp_listener *>(factory);
    xq_sockaddr local = listener->cfg.bind_addr;
    if (remote.family() != local.family())
        return XQ_EINVAL;

    xq::owned_sock sock;
    XQ_TRY(xq_sock_socket(local.family(), XQ_SOCK_STREAM, 0, sock.out()));
    apply_options(*listener, sock.get(), "outgoing SIP TCP socket");
    xq_sockaddr_set_port(&local, 0);
    XQ_TRY(xq_sock_bind(sock.get(), local));
    return xqsip::tcp_connect(*listener, std::move(sock), remote, out);
}

void destroy(xqsip_tpfactory *factory)
{
    auto *listener = static_cast<tcp_listener *>(factory);
    xqsip_tpmgr_unregister_tpfactory(listener->tpmgr, listener);
    if (listener->socket)
        xq_activesock_close(listener->socket);
    listener->creators_reference.drop();
}

void release_memory(void *member)
{
    const auto *listener = static_cast<tcp_listener *>(member);
    XQ_LOG(4, listener->obj_name, "SIP TCP listener destroyed");
    xq_pool_release(listener->pool);
}

bool is_publishable(int family, xq_str host)
{
    xq_sockaddr address;
    return xq_sockaddr_init(family, &address, host, 0) == XQ_SUCCESS && xq_sockaddr_has_addr(address) &&
           (family != XQ_AF_INET || address.ipv4.addr != XQ_INADDR_NONE);
}

xq_status create_listener(xqsip_tpmgr *manager, const xqsip_tcp_transport_cfg &cfg, tcp_listener **out)
{
    xq::owned_pool pool{xq_pool_create(manager->factory, "tcplis", 512, 512)};
    if (!pool)
        return XQ_ENOMEM;

    const bool ipv6 = cfg.bind_addr.family() == XQ_AF_INET6;
    auto *listener = xq::pool_new<tcp_listener>(pool.get());
    listener->obj_name = {ipv6 ? "tcplis6" : "tcplis", listener};
    listener->type = ipv6 ? XQSIP_TRANSPORT_TCP6 : XQSIP_TRANSPORT_TCP;
    listener->type_name = xqsip_transport_get_type_name(listener->type);
    listener->flag = xqsip_transport_get_flag(listener->type);
    listener->tpmgr = manager;
    listener->create_transport = create_transport;
    listener->destroy = destroy;

    listener->cfg = cfg;
    listener->cfg.addr_name.host = xq_str_dup_nul(pool.get(), cfg.addr_name.host);
    for (xq_sockopt &option : listener->cfg.sockopt_params)
        option.value = xq::pool_copy(pool.get(), option.value);

    XQ_TRY(xq_group_lock_create_with_handler(pool.get(), listener, release_memory, &listener->grp_lock));
    listener->creators_reference.hold(listener->grp_lock);
    listener->pool = pool.release();
    *out = listener;
    return XQ_SUCCESS;
}

xq_status bind_socket(tcp_listener *listener, xq::owned_sock *sock)
{
    const xq_sockaddr &address = listener->cfg.bind_addr;
    XQ_TRY(xq_sock_socket(address.family(), XQ_SOCK_STREAM, 0, sock->out()));

    if (const xq_status status = xq_sock_setsockopt(sock->get(), XQ_SOL_SOCKET, XQ_SO_REUSEADDR, 1))
        XQ_PERROR(4, listener->obj_name, status, "Warning: error applying SO_REUSEADDR");
    // Leaves the same port free for the IPv4 listener.
    if (address.family() == XQ_AF_INET6)
        XQ_TRY(xq_sock_setsockopt(sock->get(), XQ_SOL_IPV6, XQ_IPV6_V6ONLY, 1));
    apply_options(*listener, sock->get(), "SIP TCP listener socket");

    XQ_TRY(xq_sock_bind(sock->get(), address));
    return xq_sock_getsockname(sock->get(), &listener->local_addr);
}

xq_status choose_published_name(tcp_listener *listener)
{
    xqsip_host_port &name = listener->addr_name;
    name = listener->cfg.addr_name;
    if (name.host.empty()) {
        xq_sockaddr address = listener->local_addr;
        if (!xq_sockaddr_has_addr(address))
            XQ_TRY(xq_get_host_ip(address.family(), &address));
        name = {xqsip::to_host_port(listener->pool, address).host, 0};
    }
    if (name.port == 0)
        name.port = xq_sockaddr_get_port(listener->local_addr);

    xq::text_buffer<XQ_MAX_OBJ_NAME> obj_name;
    listener->obj_name = {obj_name.printf("tcplis:%d", name.port).str(), listener};
    return XQ_SUCCESS;
}

xq_status start_accepting(tcp_listener *listener, xq::owned_sock sock)
{
    XQ_TRY(xq_sock_listen(sock.get(), listen_backlog));

    const xq_activesock_cfg cfg{.group_lock = listener->grp_lock,
                                .async_count = std::min(listener->cfg.async_cnt, max_outstanding_accepts)};
    XQ_TRY(xq_activesock_create(listener->pool, sock.get(), XQ_SOCK_STREAM, &cfg, listener->tpmgr->cfg.ioqueue,
                                {.on_accept_complete = on_accept_complete}, listener, &listener->socket));
    sock.release();

    XQ_TRY(xqsip_tpmgr_register_tpfactory(listener->tpmgr, listener));
    return xq_activesock_start_accept(listener->socket, listener->pool);
}

} // namespace

void xqsip_tcp_transport_cfg_default(xqsip_tcp_transport_cfg *cfg, int family)
{
    *cfg = {.bind_addr = xq::any_sockaddr(family)};
}

xq_status xqsip_tcp_transport_start(xqsip_tpmgr *manager, const xqsip_tcp_transport_cfg &cfg, xqsip_tpfactory **out)
{
    if (!manager || cfg.async_cnt == 0)
        return XQ_EINVAL;
    if (!cfg.addr_name.host.empty() && !is_publishable(cfg.bind_addr.family(), cfg.addr_name.host))
        return XQ_EINVAL;

    tcp_listener *listener = nullptr;
    XQ_TRY(create_listener(manager, cfg, &listener));
    xq::scope_exit undo{[listener] { destroy(listener); }};

    xq::owned_sock sock;
    XQ_TRY(bind_socket(listener, &sock));
    XQ_TRY(choose_published_name(listener));
    XQ_TRY(start_accepting(listener, std::move(sock)));
    undo.dismiss();

    XQ_LOG(4, listener->obj_name, "SIP TCP listener ready for incoming connections at %.*s:%d",
           XQ_STR_ARG(listener->addr_name.host), listener->addr_name.port);
    if (out)
        *out = listener;
    return XQ_SUCCESS;
}
