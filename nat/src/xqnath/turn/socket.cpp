#include <xqnath/turn/socket.hpp>

#include <xq/log.hpp>
#include <xq/timer.hpp>
#include <xqnath/common/packet_sender.hpp>
#include <xqnath/common/socket_setup.hpp>
#include <xqnath/stun/wire.hpp>
#include <xqnath/turn/framing.hpp>
#include <xqnath/turn/session_internal.hpp>

using namespace std::chrono_literals;

struct xq_turn_sock : xqnath::group_member {
    xq_turn_sock_cb callbacks;
    void *user_data = nullptr;
    xq_turn_sock_cfg cfg;
    xq_ioqueue *ioqueue = nullptr;
    xq_timer_heap *timer_heap = nullptr;
    xq_timer_entry destroy_timer;
    int family = XQ_AF_UNSPEC;
    xq_turn_tp_type conn_type = XQ_TURN_TP_UDP;

    /// Null once it has reported its destruction.
    xq_turn_session *session = nullptr;
    xq_turn_alloc_param alloc_param;
    /// An Allocate that cannot be sent takes the session back to Resolved, which is then no cue to connect again.
    bool sending_allocate = false;

    /// To the server being tried.
    xq_activesock *active = nullptr;
    xqnath::packet_sender sender;
    xqnath::stream_framer framer;

    bool is_stream() const { return conn_type == XQ_TURN_TP_TCP; }
    void on_group_gone() { XQ_LOG(4, name(), "TURN socket destroyed"); }
};

namespace {

constexpr xqnath::pool_sizes socket_pool{1000, 1000};

enum timer_id { no_timer, destruction };

void disconnect(xq_turn_sock *sock)
{
    if (xq_activesock *active = std::exchange(sock->active, nullptr))
        xq_activesock_close(active);
    sock->sender.release();
}

/// For a socket without a session.
void destroy(xq_turn_sock *sock)
{
    if (std::exchange(sock->destroying, true))
        return;
    XQ_LOG(4, sock->name(), "TURN socket destroy request, ref_cnt=%d", xq_group_lock_get_ref(sock->group_lock));
    disconnect(sock);
    sock->membership.drop();
}

void on_destroy_timer(xq_timer_heap *, xq_timer_entry *timer)
{
    auto *sock = static_cast<xq_turn_sock *>(timer->user_data);
    xq::lock_guard guard{sock->group_lock};
    destroy(sock);
}

/// Ends the session when `status` is a failure, and returns the status.
xq_status end_on_failure(xq_turn_sock *sock, const char *title, xq_status status)
{
    if (status != XQ_SUCCESS && sock->session) {
        XQ_PERROR(4, sock->name(), status, "%s", title);
        xq_turn_sess_destroy(sock->session, status);
    }
    return status;
}

xq_turn_sock *owner_of(const xq_activesock *active)
{
    return static_cast<xq_turn_sock *>(xq_activesock_get_user_data(active));
}

/// What the session does with a packet may end it, or move it on to another server.
bool still_reads_from(const xq_turn_sock *sock, const xq_activesock *active)
{
    return sock->session && sock->active == active;
}

bool on_datagram(xq_activesock *active, xq::mutable_bytes packet, const xq_sockaddr &, xq_status status)
{
    xq_turn_sock *sock = owner_of(active);
    if (status == XQ_SUCCESS && sock->session)
        xq_turn_sess_on_rx_pkt(sock->session, packet, nullptr);
    return still_reads_from(sock, active);
}

bool on_stream_data(xq_activesock *active, xq::mutable_bytes data, xq_status status, std::size_t *remainder)
{
    xq_turn_sock *sock = owner_of(active);
    if (end_on_failure(sock, "TCP connection closed", status) != XQ_SUCCESS)
        return false;

    xq::mutable_bytes unread = data;
    while (still_reads_from(sock, active)) {
        const xq::mutable_bytes message = sock->framer.next(&unread);
        if (message.empty()) {
            *remainder = xq::byte_writer{data}.bytes(unread).size();
            return true;
        }
        xq_turn_sess_on_rx_pkt(sock->session, message, nullptr);
    }
    return false;
}

bool on_sent(xq_activesock *active, xq_ioqueue_op_key *, xq_ssize)
{
    owner_of(active)->sender.release();
    return true;
}

xq_status read_and_allocate(xq_turn_sock *sock)
{
    const std::size_t size = sock->cfg.max_pkt_size;
    sock->framer = xqnath::stream_framer{size};
    XQ_TRY(sock->is_stream() ? xq_activesock_start_read_alloc(sock->active, sock->pool, size, 0)
                             : xq_activesock_start_recvfrom(sock->active, sock->pool, size, 0));

    sock->sending_allocate = true;
    const xq_status status = xq_turn_sess_alloc(sock->session, &sock->alloc_param);
    sock->sending_allocate = false;
    return status;
}

void try_next_server(xq_turn_sock *sock, xq_status status);

bool on_connected(xq_activesock *active, xq_status status)
{
    xq_turn_sock *sock = owner_of(active);
    if (!sock->session) {
        XQ_PERROR(4, sock->name(), status, "TURN session already destroyed");
        return false;
    }
    if (status != XQ_SUCCESS) {
        // This socket is closed if another server is tried.
        try_next_server(sock, status);
        return false;
    }

    if (sock->is_stream())
        XQ_LOG(5, sock->name(), "TCP connected");
    return end_on_failure(sock, "Error sending ALLOCATE", read_and_allocate(sock)) == XQ_SUCCESS;
}

constexpr xq_activesock_callback socket_callbacks{
    .on_data_read = on_stream_data,
    .on_data_recvfrom = on_datagram,
    .on_data_sent = on_sent,
    .on_connect_complete = on_connected,
};

xq_status connect(xq_turn_sock *sock, const xq_sockaddr &server)
{
    disconnect(sock);
    const int type = sock->is_stream() ? XQ_SOCK_STREAM : XQ_SOCK_DGRAM;
    xq::owned_sock handle;
    XQ_TRY(xqnath::open_bound_socket(sock->name(), sock->family, type, sock->cfg, &handle));
    XQ_TRY(xqnath::activate_socket(sock, std::move(handle), type, 1, sock->ioqueue, socket_callbacks, &sock->active));

    XQ_LOG(5, sock->name(), "Connecting to %s", xq::address_text{server}.c_str());
    if (const xq_status status = xq_activesock_start_connect(sock->active, server); status != XQ_EPENDING)
        on_connected(sock->active, status);
    return XQ_SUCCESS;
}

void connect_to_server(xq_turn_sock *sock)
{
    xq_turn_session_info info;
    xq_turn_sess_get_info(sock->session, &info);
    end_on_failure(sock, "Error connecting to TURN server", connect(sock, info.server));
}

/// A server that cannot be reached gives way to the next one, as one that refuses the allocation does.
void try_next_server(xq_turn_sock *sock, xq_status status)
{
    XQ_PERROR(4, sock->name(), status, "TCP connect() error");
    if (!sock->session)
        return;
    xq_turn_session_info before;
    xq_turn_sess_get_info(sock->session, &before);
    xqnath::turn::try_next_server(sock->session, status);
    // The session stays Resolved, so no state report prompts the connect.
    if (sock->session && before.state == XQ_TURN_STATE_RESOLVED)
        connect_to_server(sock);
}

xq_turn_sock *owner_of(const xq_turn_session *session)
{
    return static_cast<xq_turn_sock *>(xq_turn_sess_get_user_data(session));
}

void on_session_state(xq_turn_session *session, xq_turn_state old_state, xq_turn_state new_state)
{
    xq_turn_sock *sock = owner_of(session);
    if (sock->callbacks.on_state)
        sock->callbacks.on_state(sock, old_state, new_state);

    // The owner may have ended the session meanwhile.
    xq_turn_session_info info;
    xq_turn_sess_get_info(session, &info);
    if (new_state == XQ_TURN_STATE_RESOLVED && info.state == new_state && !sock->sending_allocate) {
        connect_to_server(sock);
    } else if (new_state == XQ_TURN_STATE_DESTROYING) {
        sock->session = nullptr;
        xq_timer_heap_schedule_with_group_lock(sock->timer_heap, &sock->destroy_timer, 0ms, destruction,
                                               sock->group_lock);
    }
}

xq_status on_session_send(xq_turn_session *session, xq::bytes packet, const xq_sockaddr &server)
{
    xq_turn_sock *sock = owner_of(session);
    if (!sock->active)
        return XQ_EINVALIDOP;

    const xq_status status = sock->is_stream() ? sock->sender.send(sock->active, packet)
                                               : sock->sender.sendto(sock->active, packet, 0, server);
    if (!xqnath::is_sent(status))
        XQ_PERROR(4, sock->name(), status, "socket send()");
    return status;
}

void on_session_data(xq_turn_session *session, xq::mutable_bytes data, const xq_sockaddr &peer)
{
    xq_turn_sock *sock = owner_of(session);
    if (sock->callbacks.on_rx_data)
        sock->callbacks.on_rx_data(sock, data, peer);
}

constexpr xq_turn_session_cb session_callbacks{
    .on_send_pkt = on_session_send,
    .on_rx_data = on_session_data,
    .on_state = on_session_state,
};

/// Runs an operation of the session under the lock.
template <class Operation>
xq_status with_session(xq_turn_sock *sock, Operation &&operation)
{
    if (!sock)
        return XQ_EINVAL;
    xq::lock_guard guard{sock->group_lock};
    return sock->session ? operation(sock->session) : XQ_EINVALIDOP;
}

} // namespace

void xq_turn_sock_cfg_default(xq_turn_sock_cfg *cfg)
{
    *cfg = {};
}

xq_status xq_turn_sock_create(const xq_stun_config &stun_cfg, int family, xq_turn_tp_type conn_type,
                              const xq_turn_sock_cb &callbacks, const xq_turn_sock_cfg *cfg, void *user_data,
                              xq_turn_sock **out)
{
    const xq_turn_sock_cfg settings = cfg ? *cfg : xq_turn_sock_cfg{};
    if (!stun_cfg.is_complete() || !out || settings.max_pkt_size < XQ_STUN_HEADER_SIZE ||
        (family != XQ_AF_INET && family != XQ_AF_INET6) || (conn_type != XQ_TURN_TP_UDP && conn_type != XQ_TURN_TP_TCP))
        return XQ_EINVAL;

    xq_turn_sock *sock = nullptr;
    const char *name = conn_type == XQ_TURN_TP_UDP ? "udprel%p" : "tcprel%p";
    XQ_TRY(xqnath::create_member(stun_cfg.pool_factory, name, socket_pool, settings.group_lock, &sock));
    xq::owned<xq_turn_sock, destroy> half_built{sock};

    sock->callbacks = callbacks;
    sock->user_data = user_data;
    sock->cfg = settings;
    sock->ioqueue = stun_cfg.ioqueue;
    sock->timer_heap = stun_cfg.timer_heap;
    sock->family = family;
    sock->conn_type = conn_type;
    sock->sender.init(sock->pool, settings.max_pkt_size);
    xq_timer_entry_init(&sock->destroy_timer, no_timer, sock, on_destroy_timer);
    XQ_TRY(xq_turn_sess_create(stun_cfg, sock->name(), family, conn_type, sock->group_lock, session_callbacks, sock,
                               &sock->session));

    *out = half_built.release();
    return XQ_SUCCESS;
}

void xq_turn_sock_destroy(xq_turn_sock *sock)
{
    xq::lock_guard guard{sock->group_lock};
    if (sock->session)
        xq_turn_sess_shutdown(sock->session);
    else
        destroy(sock);
}

xq_status xq_turn_sock_alloc(xq_turn_sock *sock, xq_str server, std::uint16_t default_port, xq_dns_resolver *resolver,
                             const xq_stun_auth_cred *cred, const xq_turn_alloc_param *param)
{
    if (server.empty())
        return XQ_EINVAL;

    return with_session(sock, [&](xq_turn_session *session) {
        sock->alloc_param = param ? *param : xq_turn_alloc_param{};
        if (cred)
            XQ_TRY(end_on_failure(sock, "Error setting credential", xq_turn_sess_set_credential(session, *cred)));
        return end_on_failure(sock, "Error setting TURN server",
                              xq_turn_sess_set_server(session, server, default_port, resolver));
    });
}

xq_status xq_turn_sock_sendto(xq_turn_sock *sock, xq::bytes data, const xq_sockaddr &peer)
{
    return with_session(sock, [&](xq_turn_session *session) { return xq_turn_sess_sendto(session, data, peer); });
}

xq_status xq_turn_sock_bind_channel(xq_turn_sock *sock, const xq_sockaddr &peer)
{
    return with_session(sock, [&](xq_turn_session *session) { return xq_turn_sess_bind_channel(session, peer); });
}

xq_status xq_turn_sock_set_perm(xq_turn_sock *sock, std::span<const xq_sockaddr> addresses, unsigned options)
{
    return with_session(sock,
                        [&](xq_turn_session *session) { return xq_turn_sess_set_perm(session, addresses, options); });
}

void xq_turn_sock_set_log(xq_turn_sock *sock, unsigned flags)
{
    xq::lock_guard guard{sock->group_lock};
    if (sock->session)
        xq_turn_sess_set_log(sock->session, flags);
}

xq_status xq_turn_sock_get_info(xq_turn_sock *sock, xq_turn_session_info *info)
{
    if (!sock || !info)
        return XQ_EINVAL;
    xq::lock_guard guard{sock->group_lock};
    *info = {};
    return sock->session ? xq_turn_sess_get_info(sock->session, info) : XQ_SUCCESS;
}

xq_status xq_turn_sock_lock(xq_turn_sock *sock)
{
    return xq_group_lock_acquire(sock->group_lock);
}

xq_status xq_turn_sock_unlock(xq_turn_sock *sock)
{
    return xq_group_lock_release(sock->group_lock);
}

void xq_turn_sock_set_user_data(xq_turn_sock *sock, void *user_data)
{
    xq::lock_guard guard{sock->group_lock};
    sock->user_data = user_data;
}

void *xq_turn_sock_get_user_data(xq_turn_sock *sock)
{
    xq::lock_guard guard{sock->group_lock};
    return sock->user_data;
}
