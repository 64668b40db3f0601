// The active socket holds the group lock around its callbacks, which go on to lock dialogs, and closing the socket
// takes that lock too. A sender may hold a dialog, so a failure only marks the connection as ended; a timer then closes
// the socket and fails what is pending, on a thread that holds nothing.
#include <xqsip/transport/tcp_connection.hpp>

#include <xq/activesock.hpp>
#include <xqsip/message/settings.hpp>
#include <xqsip/transport/pending_sends.hpp>

#include <algorithm>
#include <atomic>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr auto keep_alive_interval = 90s;
/// RFC 5626 4.4.1.
constexpr xq_str keep_alive_text = "\r\n\r\n";
/// How long a peer that connected has, after its connect and after each whole message, to send the next one, as long as
/// the connection has no user. One that is silent or trickles would otherwise keep one of the I/O queue's few sockets.
/// It is a transaction's time-out (RFC 3261 17.1.2.2, 64*T1).
constexpr auto message_deadline = 32s;

constexpr int timer_armed = 1;

struct tcp_connection : xqsip_transport {
    // Under the lock.
    /// Null once it is closed.
    xq_activesock *socket = nullptr;
    /// The active socket's; valid while that is open.
    xq_sock handle = XQ_INVALID_SOCKET;
    /// Until the socket is closed. Read under the manager's lock, which the transport's lock may not be taken under.
    std::atomic<bool> holds_socket = true;
    bool connecting = false;
    /// Why it takes no more messages: it ends once its sends are out and the peer has closed its side.
    xq_status ending = XQ_SUCCESS;
    bool sending_closed = false;
    xqsip::pending_sends sends{this};
    xq_time_val last_activity;
    xq_timer_entry keep_alive_timer;
    xq_ioqueue_op_key keep_alive_send;
    xq_timer_entry close_timer;
    /// Accepted connections only.
    xq_timer_entry message_timer;

    /// The reader's.
    xqsip_rx_data rdata;
};

tcp_connection *owner_of(const xq_activesock *socket)
{
    return static_cast<tcp_connection *>(xq_activesock_get_user_data(socket));
}

void log_error(const tcp_connection *tcp, const char *title, xq_status status)
{
    XQ_LOG(1, tcp->obj_name, "%s: %s [code=%d]", title, xq::status_text{status}.c_str(), status);
}

void note_activity(tcp_connection *tcp)
{
    xq::lock_guard guard{&tcp->lock};
    tcp->last_activity = xq_monotonic_time_get();
}

/// Under the lock. Nothing is armed once the socket is closed.
void arm(tcp_connection *tcp, xq_timer_entry *timer, xq_time_val delay)
{
    if (tcp->socket)
        xq_timer_heap_schedule_with_group_lock(tcp->tpmgr->cfg.timer_heap, timer, delay, timer_armed, tcp->grp_lock);
}

void cancel(tcp_connection *tcp, xq_timer_entry *timer)
{
    xq::lock_guard guard{&tcp->lock};
    xq_timer_heap_cancel_if_active(tcp->tpmgr->cfg.timer_heap, timer, 0);
}

/// Why nothing can be sent any more.
xq_status closed_status(const tcp_connection *tcp)
{
    const xq_status reason = tcp->close_reason;
    return reason != XQ_SUCCESS ? reason : XQ_OS_ENOTCONN;
}

void close_socket(xqsip_transport *transport)
{
    auto *tcp = static_cast<tcp_connection *>(transport);
    xq::lock_guard guard{&tcp->lock};
    xq_activesock *socket = std::exchange(tcp->socket, nullptr);
    tcp->holds_socket = false;
    cancel(tcp, &tcp->keep_alive_timer);
    cancel(tcp, &tcp->close_timer);
    cancel(tcp, &tcp->message_timer);
    guard.unlock();

    if (socket) {
        xq_activesock_close(socket);
        tcp->sends.fail_all(closed_status(tcp));
    }
}

void on_close_timer(xq_timer_heap *, xq_timer_entry *entry)
{
    close_socket(static_cast<tcp_connection *>(entry->user_data));
}

void schedule_close(xqsip_transport *transport)
{
    auto *tcp = static_cast<tcp_connection *>(transport);
    xq::lock_guard guard{&tcp->lock};
    arm(tcp, &tcp->close_timer, 0s);
}

void stop_keep_alive(xqsip_transport *transport)
{
    auto *tcp = static_cast<tcp_connection *>(transport);
    cancel(tcp, &tcp->keep_alive_timer);
}

void on_keep_alive_timer(xq_timer_heap *, xq_timer_entry *entry)
{
    auto *tcp = static_cast<tcp_connection *>(entry->user_data);
    xq::lock_guard guard{&tcp->lock};
    if (!xq_timer_entry_claim(entry))
        return;

    const std::chrono::seconds idle{(xq_monotonic_time_get() - tcp->last_activity).sec};
    if (idle > 0s && idle < keep_alive_interval) {
        arm(tcp, entry, keep_alive_interval - idle);
        return;
    }

    XQ_LOG(5, tcp->obj_name, "Sending %d byte(s) keep-alive to %.*s:%d", keep_alive_text.len,
           XQ_STR_ARG(tcp->remote_name.host), tcp->remote_name.port);
    const xq_status status =
        xq_activesock_send(tcp->socket, &tcp->keep_alive_send, xq::as_bytes(keep_alive_text), nullptr, 0);
    if (status == XQ_SUCCESS || status == XQ_EPENDING) {
        arm(tcp, entry, keep_alive_interval);
        return;
    }

    guard.unlock();
    log_error(tcp, "Error sending keep-alive packet", status);
    xqsip::disconnect(tcp, status);
}

void on_message_timer(xq_timer_heap *, xq_timer_entry *entry)
{
    auto *tcp = static_cast<tcp_connection *>(entry->user_data);
    xq::lock_guard guard{&tcp->lock};
    if (!xq_timer_entry_claim(entry))
        return;
    // A transaction or a dialog still counts on it, and so may the peer; not once it is ending.
    if (tcp->ref_cnt > 0 && tcp->ending == XQ_SUCCESS) {
        arm(tcp, entry, message_deadline);
        return;
    }

    guard.unlock();
    XQ_LOG(4, tcp->obj_name, "No SIP message from %.*s:%d in %d s, closing", XQ_STR_ARG(tcp->remote_name.host),
           tcp->remote_name.port, static_cast<int>(message_deadline.count()));
    xqsip::disconnect(tcp, XQ_ETIMEDOUT);
}

/// After a whole message: line ends alone, such as keep-alives, do not count.
void restart_message_deadline(tcp_connection *tcp, xq::bytes consumed)
{
    const auto is_line_end = [](std::uint8_t byte) { return byte == '\r' || byte == '\n'; };
    if (tcp->dir != XQSIP_TP_DIR_INCOMING || std::ranges::all_of(consumed, is_line_end))
        return;

    xq::lock_guard guard{&tcp->lock};
    xq_timer_heap_cancel_if_active(tcp->tpmgr->cfg.timer_heap, &tcp->message_timer, 0);
    arm(tcp, &tcp->message_timer, message_deadline);
}

void on_send_error(tcp_connection *tcp, xq_status status)
{
    XQ_LOG(5, tcp->obj_name, "TCP send() error, sent=%d", -status);
    xqsip::disconnect(tcp, status);
}

/// Under the lock. Once an ending connection has sent all, the peer learns that nothing more follows: it reads the
/// last answer and closes, and the connection then ends without unread data, which would reset it and could destroy
/// that answer on its way.
void close_sending_when_sent(tcp_connection *tcp)
{
    if (!tcp->socket || tcp->ending == XQ_SUCCESS || tcp->sending_closed || !tcp->sends.active().empty())
        return;
    tcp->sending_closed = true;
    if (const xq_status status = xq_sock_shutdown_send(tcp->handle))
        XQ_PERROR(4, tcp->obj_name, status, "Unable to end the stream");
}

void finish_send(tcp_connection *tcp, xq_ioqueue_op_key *op_key, xq_ssize sent)
{
    const xq_ssize result = sent != 0 ? sent : -XQ_OS_ENOTCONN;
    note_activity(tcp);
    if (op_key != &tcp->keep_alive_send)
        tcp->sends.complete(static_cast<xqsip::pending_send *>(op_key), result);
    if (result < 0) {
        on_send_error(tcp, static_cast<xq_status>(-result));
        return;
    }
    xq::lock_guard guard{&tcp->lock};
    close_sending_when_sent(tcp);
}

void end_after_sends(xqsip_transport *transport, xq_status reason)
{
    auto *tcp = static_cast<tcp_connection *>(transport);
    xq::lock_guard guard{&tcp->lock};
    if (!tcp->socket || tcp->ending != XQ_SUCCESS)
        return;
    tcp->ending = reason;
    xq_timer_heap_cancel_if_active(tcp->tpmgr->cfg.timer_heap, &tcp->keep_alive_timer, 0);
    // A peer that never closes is not waited for beyond this.
    xq_timer_heap_cancel_if_active(tcp->tpmgr->cfg.timer_heap, &tcp->message_timer, 0);
    arm(tcp, &tcp->message_timer, message_deadline);
    close_sending_when_sent(tcp);
}

xq_status send_msg(xqsip_transport *transport, xqsip_tx_data *tdata, const xq_sockaddr &)
{
    auto *tcp = static_cast<tcp_connection *>(transport);
    xq::lock_guard guard{&tcp->lock};
    if (!tcp->socket || tcp->close_reason != XQ_SUCCESS || tcp->sending_closed)
        return closed_status(tcp);

    xqsip::pending_send *send = tcp->sends.add(tdata);
    if (tcp->connecting) {
        // By then the request's transaction has timed out.
        if (tdata->msg && tdata->msg->type == XQSIP_REQUEST_MSG)
            send->expiry = xq_monotonic_time_get() + xqsip_cfg().td;
        return XQ_EPENDING;
    }

    const xq_status status = xq_activesock_send(tcp->socket, send, send->text, nullptr, 0);
    if (status == XQ_EPENDING)
        return status;
    tcp->sends.forget(send);
    note_activity(tcp);
    guard.unlock();

    if (status != XQ_SUCCESS)
        on_send_error(tcp, status);
    return status;
}

/// Writes what was queued while connecting. The lock is held until all of it is on its way, so nothing overtakes it.
void flush_queue(tcp_connection *tcp)
{
    std::vector<std::pair<xqsip::pending_send *, xq_ssize>> finished;

    xq::lock_guard guard{&tcp->lock};
    if (!tcp->socket)
        return;
    tcp->connecting = false;
    const xq_time_val now = xq_monotonic_time_get();
    for (xqsip::pending_send &send : tcp->sends.active()) {
        const bool expired = send.expiry && *send.expiry < now;
        const xq_status status =
            expired ? XQ_OS_ENOTCONN : xq_activesock_send(tcp->socket, &send, send.text, nullptr, 0);
        if (status != XQ_EPENDING)
            finished.emplace_back(&send, status == XQ_SUCCESS ? std::ssize(send.text) : -status);
    }
    guard.unlock();

    for (const auto &[send, sent] : finished)
        finish_send(tcp, send, sent);
}

bool on_data_sent(xq_activesock *socket, xq_ioqueue_op_key *op_key, xq_ssize sent)
{
    finish_send(owner_of(socket), op_key, sent);
    return true;
}

bool on_data_read(xq_activesock *socket, xq::mutable_bytes data, xq_status status, std::size_t *remainder)
{
    tcp_connection *tcp = owner_of(socket);
    if (tcp->close_reason != XQ_SUCCESS || tcp->is_destroying)
        return false;
    xq::lock_guard guard{&tcp->lock};
    const xq_status ending = tcp->ending;
    guard.unlock();
    if (status != XQ_SUCCESS) {
        XQ_LOG(4, tcp->obj_name, "TCP connection closed");
        xqsip::disconnect(tcp, ending != XQ_SUCCESS ? ending : status);
        return false;
    }
    if (ending != XQ_SUCCESS)
        return true;

    note_activity(tcp);
    tcp->rdata.pkt_info.len = data.size();
    const auto consumed = static_cast<std::size_t>(xqsip_tpmgr_receive_packet(tcp->tpmgr, &tcp->rdata));
    xq_pool_reset(tcp->rdata.tp_info.pool);
    restart_message_deadline(tcp, data.first(consumed));

    *remainder = data.size() - consumed;
    std::shift_left(data.begin(), data.end(), static_cast<std::ptrdiff_t>(consumed));
    return tcp->close_reason == XQ_SUCCESS;
}

xq_status start_reading(tcp_connection *tcp)
{
    xq::lock_guard guard{&tcp->lock};
    if (!tcp->socket)
        return closed_status(tcp);

    tcp->rdata.tp_info = {xq_pool_create(tcp->pool->factory, "rtd%p", 4000, 4000), tcp};
    if (!tcp->rdata.tp_info.pool) {
        log_error(tcp, "Unable to create pool", XQ_ENOMEM);
        return XQ_ENOMEM;
    }
    xqsip::note_source(&tcp->rdata, tcp->key.rem_addr);

    const xq::mutable_bytes buffers[] = {xq::as_mutable_bytes(tcp->rdata.pkt_info.packet).first(XQSIP_MAX_PKT_LEN)};
    const xq_status status = xq_activesock_start_read(tcp->socket, tcp->pool, buffers, 0);
    if (status != XQ_SUCCESS)
        XQ_LOG(4, tcp->obj_name, "xq_activesock_start_read() error, status=%d", status);
    return status;
}

/// Reading starts last, so that nobody hears of a message or a disconnect before the connection itself.
xq_status start_serving(tcp_connection *tcp)
{
    {
        xq::lock_guard guard{&tcp->lock};
        note_activity(tcp);
        if (!tcp->is_shutdown)
            arm(tcp, &tcp->keep_alive_timer, keep_alive_interval);
        if (!tcp->is_shutdown && tcp->dir == XQSIP_TP_DIR_INCOMING)
            arm(tcp, &tcp->message_timer, message_deadline);
    }
    xqsip::report_state(tcp, XQSIP_TP_STATE_CONNECTED);
    if (tcp->dir == XQSIP_TP_DIR_OUTGOING)
        flush_queue(tcp);
    return start_reading(tcp);
}

void on_connected(tcp_connection *tcp, xq_status status)
{
    if (status == XQ_SUCCESS) {
        XQ_LOG(4, tcp->obj_name, "TCP transport %.*s:%d is connected to %.*s:%d", XQ_STR_ARG(tcp->local_name.host),
               tcp->local_name.port, XQ_STR_ARG(tcp->remote_name.host), tcp->remote_name.port);
        status = start_serving(tcp);
    } else {
        log_error(tcp, "TCP connect() error", status);
    }
    if (status != XQ_SUCCESS)
        xqsip::disconnect(tcp, status);
}

bool on_connect_complete(xq_activesock *socket, xq_status status)
{
    tcp_connection *tcp = owner_of(socket);
    // Waits for tcp_connect to finish describing and registering the connection.
    xq::lock_guard{&tcp->lock}.unlock();
    on_connected(tcp, status);
    return true;
}

void release_memory(void *member)
{
    auto *tcp = static_cast<tcp_connection *>(static_cast<xqsip_transport *>(member));
    if (const xq_status reason = tcp->close_reason; reason != XQ_SUCCESS)
        XQ_LOG(4, tcp->obj_name, "TCP transport destroyed with reason %d: %s", reason, xq::status_text{reason}.c_str());
    else
        XQ_LOG(4, tcp->obj_name, "TCP transport destroyed normally");

    xq_mutex_destroy(&tcp->lock);
    xq_pool_release(tcp->rdata.tp_info.pool);
    xq_pool_release(tcp->pool);
}

constexpr xqsip_transport_op tcp_operations{
    .send_msg = send_msg,
    .do_shutdown = stop_keep_alive,
    .on_disconnect = schedule_close,
    .end_after_sends = end_after_sends,
    .destroy = close_socket,
};

constexpr xq_activesock_callback socket_callbacks{
    .on_data_read = on_data_read,
    .on_data_sent = on_data_sent,
    .on_connect_complete = on_connect_complete,
};

/// The address that the system chose for this end, which a Via must show in place of a listener's wildcard.
void take_local_address(tcp_connection *tcp, const xqsip_tpfactory &listener, xq_sock sock)
{
    if (xq_sock_getsockname(sock, &tcp->local_addr) != XQ_SUCCESS)
        tcp->local_addr = listener.local_addr;
    tcp->local_name = xqsip::to_host_port(tcp->pool, tcp->local_addr);
}

xq_status create_connection(const xqsip_tpfactory &listener, xq::owned_sock sock, const xq_sockaddr &remote,
                            xqsip_transport_dir dir, xq::group_ref *creation, tcp_connection **out)
{
    xqsip_tpmgr *manager = listener.tpmgr;
    xq::owned_pool pool{xq_pool_create(manager->factory, "tcp", 512, 512)};
    if (!pool)
        return XQ_ENOMEM;

    const bool is_server = dir == XQSIP_TP_DIR_INCOMING;
    auto *tcp = xq::pool_new<tcp_connection>(pool.get());
    tcp->obj_name = {is_server ? "tcps%p" : "tcpc%p", tcp};
    tcp->op = &tcp_operations;
    tcp->dir = dir;
    xq_timer_entry_init(&tcp->keep_alive_timer, 0, tcp, on_keep_alive_timer);
    xq_timer_entry_init(&tcp->close_timer, 0, tcp, on_close_timer);
    xq_timer_entry_init(&tcp->message_timer, 0, tcp, on_message_timer);
    XQ_TRY(xqsip::init_transport(tcp, manager, pool, {listener.type, remote}, release_memory, creation));

    xq::text_buffer<64> info;
    info.printf("%s to %s", tcp->type_name, xq::address_text{remote}.c_str());
    tcp->info = xq_str_dup_nul(tcp->pool, info.str()).data();
    tcp->remote_name = xqsip::to_host_port(tcp->pool, remote);

    const xq_activesock_cfg cfg{.group_lock = tcp->grp_lock};
    XQ_TRY(xq_activesock_create(tcp->pool, sock.get(), XQ_SOCK_STREAM, &cfg, manager->cfg.ioqueue, socket_callbacks,
                                tcp, &tcp->socket));
    tcp->handle = sock.release();

    XQ_LOG(4, tcp->obj_name, "TCP %s transport created", is_server ? "server" : "client");
    *out = tcp;
    return XQ_SUCCESS;
}

/// A connection that a peer made to the listener.
bool is_accepted(const xqsip_tpfactory &listener, const xqsip_transport &transport)
{
    return transport.key.type == listener.type && transport.dir == XQSIP_TP_DIR_INCOMING;
}

/// Under the manager's lock: an accepted connection whose socket is still open. One that has closed it may still be
/// held by a dialog or a transaction, but takes no socket.
bool holds_socket(const xqsip_tpfactory &listener, const xqsip_transport &transport)
{
    return is_accepted(listener, transport) && static_cast<const tcp_connection &>(transport).holds_socket;
}

/// Under the manager's lock: a connection that a peer made to the listener, with no transaction or dialog.
bool is_unused_accepted(const xqsip_tpfactory &listener, const xqsip_transport &transport)
{
    return is_accepted(listener, transport) && transport.ref_cnt == 0 && transport.takes_new_users();
}

} // namespace

xq_status xqsip::tcp_accept(const xqsip_tpfactory &listener, xq::owned_sock sock, const xq_sockaddr &remote)
{
    const xq_sock handle = sock.get();
    xq::group_ref creation;
    tcp_connection *tcp = nullptr;
    XQ_TRY(create_connection(listener, std::move(sock), remote, XQSIP_TP_DIR_INCOMING, &creation, &tcp));
    take_local_address(tcp, listener, handle);

    // Dropping this reference arms the idle timer.
    const transport_ref held = share(tcp);
    xqsip_transport_register(listener.tpmgr, tcp);
    const xq_status status = start_serving(tcp);
    if (status != XQ_SUCCESS)
        disconnect(tcp, status);
    return status;
}

xq_status xqsip::tcp_connect(const xqsip_tpfactory &listener, xq::owned_sock sock, const xq_sockaddr &remote,
                             xqsip_transport **out)
{
    const xq_sock handle = sock.get();
    xq::group_ref creation;
    tcp_connection *tcp = nullptr;
    XQ_TRY(create_connection(listener, std::move(sock), remote, XQSIP_TP_DIR_OUTGOING, &creation, &tcp));

    xq::lock_guard guard{&tcp->lock};
    tcp->connecting = true;
    const xq_status status = xq_activesock_start_connect(tcp->socket, remote);
    if (status != XQ_SUCCESS && status != XQ_EPENDING) {
        tcp->close_reason = status;
        guard.unlock();
        close_socket(tcp);
        return status;
    }

    take_local_address(tcp, listener, handle);
    *out = share(tcp).release();
    xqsip_transport_register(listener.tpmgr, tcp);
    if (status == XQ_EPENDING)
        XQ_LOG(4, tcp->obj_name, "TCP transport %.*s:%d is connecting to %.*s:%d...", XQ_STR_ARG(tcp->local_name.host),
               tcp->local_name.port, XQ_STR_ARG(tcp->remote_name.host), tcp->remote_name.port);
    guard.unlock();

    if (status == XQ_SUCCESS)
        on_connected(tcp, status);
    return XQ_SUCCESS;
}

xqsip::tcp_accepted_count xqsip::tcp_count_accepted(const xqsip_tpfactory &listener, const xq_sockaddr &remote)
{
    const xq::bytes host = xq_sockaddr_get_addr(remote);
    xq::lock_guard guard{&listener.tpmgr->lock};
    tcp_accepted_count count;
    for (const xqsip_transport &transport : listener.tpmgr->transports) {
        if (!holds_socket(listener, transport) ||
            !std::ranges::equal(xq_sockaddr_get_addr(transport.key.rem_addr), host))
            continue;
        ++count.all;
        count.unused += is_unused_accepted(listener, transport);
    }
    return count;
}

bool xqsip::tcp_close_oldest_unused(const xqsip_tpfactory &listener)
{
    xqsip_tpmgr *manager = listener.tpmgr;
    transport_ref oldest;
    {
        // Newest first.
        xq::lock_guard guard{&manager->lock};
        xqsip_transport *found = nullptr;
        for (xqsip_transport &transport : manager->transports) {
            if (is_unused_accepted(listener, transport))
                found = &transport;
        }
        oldest = share(found);
    }
    if (!oldest)
        return false;

    XQ_LOG(4, oldest->obj_name, "Closing the oldest unused connection, from %.*s:%d, to make room",
           XQ_STR_ARG(oldest->remote_name.host), oldest->remote_name.port);
    disconnect(oldest.get(), XQ_ETOOMANY);
    return true;
}
