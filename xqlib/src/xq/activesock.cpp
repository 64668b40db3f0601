/*
 * Keeps a socket reading or accepting on an ioqueue and hands each result to its owner's
 * callbacks. Creating one registers the socket with itself as the key's user data, by which the
 * completion functions find it again. The start functions queue async_count operations from a
 * pool, and each completion delivers its result and issues the same operation anew until that is
 * pending, the socket is closed or a callback returns false. The pools must therefore outlive the
 * operations.
 */
#include <xq/activesock.hpp>

#include <xq/log.hpp>
#include <xq/pool.hpp>

#include <algorithm>
#include <atomic>
#include <vector>

struct xq_activesock {
    xq_ioqueue_key *key = nullptr;
    // Each of these may be null; they are checked before every call.
    xq_activesock_callback callbacks;
    void *user_data = nullptr;
    bool is_stream = false;
    bool whole_data = true;
    unsigned async_count = 1;
    // Atomic, since one thread may close the socket while another is in a completion function.
    std::atomic<bool> closed = false;

    // Set by the first start and never cleared, so reading can be started only once per socket.
    // accepting works the same way.
    bool reading = false;
    bool reads_source = false;
    unsigned read_flags = 0;

    bool accepting = false;
    xq_status last_accept_error = XQ_SUCCESS;
    unsigned accept_error_count = 0;
};

namespace {

/// How many receives may complete at once, in a row, before the other sockets get their turn.
constexpr unsigned max_reads_in_a_row = 50;
constexpr unsigned max_repeated_accept_errors = 50;

// Derives from the queue's key, so a completion function can cast the key it is given back to the
// whole operation.
struct read_operation : xq_ioqueue_op_key {
    xq::mutable_bytes buffer;
    /// What the owner of a stream has left at the start of the buffer.
    std::size_t held = 0;
    // Filled in only if the socket's reads_source is set.
    xq_sockaddr source;
};

struct accept_operation : xq_ioqueue_op_key {
    xq_sock accepted = XQ_INVALID_SOCKET;
    xq_sockaddr remote;
};

xq_activesock *owner_of(const xq_ioqueue_key *key)
{
    return static_cast<xq_activesock *>(xq_ioqueue_get_user_data(key));
}

xq_status receive(xq_activesock *sock, read_operation *op, unsigned extra_flags, std::size_t *received)
{
    // New bytes go behind the held ones: with 200 held in a buffer of 1000, at most 800 are
    // received. For datagrams held stays 0.
    return xq_ioqueue_recvfrom(sock->key, op, op->buffer.subspan(op->held), received, sock->read_flags | extra_flags,
                               sock->reads_source ? &op->source : nullptr);
}

// These two return whether to go on reading.

bool deliver_from_stream(xq_activesock *sock, read_operation *op, xq_status status, std::size_t received)
{
    // On a stream, a successful read of nothing means that the peer has finished sending.
    if (status == XQ_SUCCESS && received == 0)
        status = XQ_EEOF;

    // After an error received is 0, so the owner still gets the bytes it had left, along with the
    // status.
    const xq::mutable_bytes data = op->buffer.first(op->held + received);
    std::size_t remainder = 0;
    if (sock->callbacks.on_data_read && !sock->callbacks.on_data_read(sock, data, status, &remainder))
        return false;
    // The owner must have moved what it keeps to the start of the buffer. With 3 held and 7
    // received it sees 10; if it leaves 4, the next receive writes from offset 4. The cap stops a
    // remainder larger than the data from pointing past it.
    op->held = std::min(remainder, data.size());
    // An error ends a stream, whatever the callback returned. For datagrams the callback decides.
    return status == XQ_SUCCESS;
}

bool deliver_datagram(xq_activesock *sock, read_operation *op, xq_status status, std::size_t received)
{
    // A reset or an empty datagram says nothing about later ones, so reading goes on without
    // telling the owner.
    if (status == XQ_OS_ECONNRESET || (status == XQ_SUCCESS && received == 0))
        return true;

    const xq_activesock_callback &callbacks = sock->callbacks;
    const xq::mutable_bytes data = op->buffer.first(received);
    if (sock->reads_source)
        return !callbacks.on_data_recvfrom || callbacks.on_data_recvfrom(sock, data, op->source, status);
    // A datagram is whole, so nothing is carried over and the next one is written from the start
    // of the buffer.
    std::size_t ignored = 0;
    return !callbacks.on_data_read || callbacks.on_data_read(sock, data, status, &ignored);
}

void on_read_complete(xq_ioqueue_key *key, xq_ioqueue_op_key *op_key, xq_ssize bytes_read)
{
    xq_activesock *sock = owner_of(key);
    auto *op = static_cast<read_operation *>(op_key);
    const auto deliver = sock->is_stream ? deliver_from_stream : deliver_datagram;

    // A negative count is a negated status.
    xq_status status = bytes_read < 0 ? static_cast<xq_status>(-bytes_read) : XQ_SUCCESS;
    std::size_t received = bytes_read < 0 ? 0 : static_cast<std::size_t>(bytes_read);
    // The first round delivers the completed read, and later ones what can be received at once.
    // After the 50th delivery the receive is forced to be asynchronous, which leaves the loop as
    // pending and lets the queue serve other sockets.
    for (unsigned reads = 1; status != XQ_EPENDING && status != XQ_ECANCELLED; ++reads) {
        // Checked again after the callback, which may close the socket and still return true; the
        // key must not be used after that.
        if (sock->closed || !deliver(sock, op, status, received) || sock->closed)
            return;
        // Reset because a failing receive need not set it, and the old count would then be
        // delivered again.
        received = 0;
        status = receive(sock, op, reads < max_reads_in_a_row ? 0 : XQ_IOQUEUE_ALWAYS_ASYNC, &received);
    }
}

void on_write_complete(xq_ioqueue_key *key, xq_ioqueue_op_key *op_key, xq_ssize bytes_sent)
{
    xq_activesock *sock = owner_of(key);
    if (!sock->closed && sock->callbacks.on_data_sent)
        sock->callbacks.on_data_sent(sock, op_key, bytes_sent);
}

xq_status accept_next(xq_activesock *sock, accept_operation *op)
{
    return xq_ioqueue_accept(sock->key, op, &op->accepted, nullptr, &op->remote);
}

/// A listener that keeps failing in the same way would otherwise spin for ever.
bool listener_is_broken(xq_activesock *sock, xq_status status)
{
    // A success or a different error starts the count afresh. The first failure of a kind only
    // sets it to zero, so it takes 50 repeats after that one to give up.
    if (status == XQ_SUCCESS || status != sock->last_accept_error) {
        sock->last_accept_error = status;
        sock->accept_error_count = 0;
        return false;
    }
    if (++sock->accept_error_count < max_repeated_accept_errors)
        return false;

    XQ_LOG(3, "", "Received %u consecutive errors: %d for the accept() operation, stopping further ioqueue accepts.",
           sock->accept_error_count, status);
    return true;
}

/// Returns whether to go on accepting.
bool deliver_connection(xq_activesock *sock, const accept_operation *op)
{
    // Only one of the two callbacks is called, the newer form first. It takes over the accepted
    // socket.
    if (sock->callbacks.on_accept_complete2)
        return sock->callbacks.on_accept_complete2(sock, op->accepted, op->remote, XQ_SUCCESS);
    if (sock->callbacks.on_accept_complete)
        return sock->callbacks.on_accept_complete(sock, op->accepted, op->remote);
    // Nobody wants the connection, so it is closed here rather than leaked.
    xq_sock_close(op->accepted);
    return true;
}

void on_accept_complete(xq_ioqueue_key *key, xq_ioqueue_op_key *op_key, xq_sock, xq_status status)
{
    xq_activesock *sock = owner_of(key);
    auto *op = static_cast<accept_operation *>(op_key);

    for (; status != XQ_EPENDING && status != XQ_ECANCELLED; status = accept_next(sock, op)) {
        if (sock->closed) {
            // A connection accepted while the socket was being closed has no owner left to close
            // it.
            if (status == XQ_SUCCESS)
                xq_sock_close(op->accepted);
            return;
        }
        if (listener_is_broken(sock, status)) {
            // Only on_accept_complete2 takes a status, so an owner with just on_accept_complete is
            // not told that accepting has ended.
            if (sock->callbacks.on_accept_complete2)
                sock->callbacks.on_accept_complete2(sock, XQ_INVALID_SOCKET, op->remote, XQ_ESOCKETSTOP);
            return;
        }
        // A failure that has not yet repeated too often falls through to the next accept.
        if (status == XQ_SUCCESS && !deliver_connection(sock, op))
            return;
    }
}

void on_connect_complete(xq_ioqueue_key *key, xq_status status)
{
    xq_activesock *sock = owner_of(key);
    if (!sock->closed && sock->callbacks.on_connect_complete)
        sock->callbacks.on_connect_complete(sock, status);
}

constexpr xq_ioqueue_callback key_callbacks{
    .on_read_complete = on_read_complete,
    .on_write_complete = on_write_complete,
    .on_accept_complete = on_accept_complete,
    .on_connect_complete = on_connect_complete,
};

xq_status start_reading(xq_activesock *sock, xq_pool *pool, std::span<const xq::mutable_bytes> buffers, unsigned flags,
                        bool with_source)
{
    // The size is tested before front() is used. As async_count is at least 1, a buffer is then
    // sure to exist.
    if (!sock || !pool || buffers.size() < sock->async_count || buffers.front().empty())
        return XQ_EINVAL;
    if (std::exchange(sock->reading, true))
        return XQ_EINVALIDOP;

    // Both are set before the first receive, because a completion may read them as soon as an
    // operation is queued.
    sock->reads_source = with_source;
    sock->read_flags = flags;
    const auto operations = xq::pool_array<read_operation>(pool, sock->async_count);
    for (std::size_t i = 0; i < operations.size(); ++i) {
        operations[i].buffer = buffers[i];
        // Forced to be asynchronous, so data that is already waiting reaches the owner through the
        // callback. Any result but pending is therefore a failure.
        const xq_status status = receive(sock, &operations[i], XQ_IOQUEUE_ALWAYS_ASYNC, nullptr);
        if (status != XQ_EPENDING)
            return status;
    }
    return XQ_SUCCESS;
}

xq_status start_reading_into_pool(xq_activesock *sock, xq_pool *pool, std::size_t buffer_size, unsigned flags,
                                  bool with_source)
{
    if (!sock || !pool)
        return XQ_EINVAL;

    // Only this list of spans is temporary: start_reading copies each span into its operation, and
    // the bytes belong to the pool.
    std::vector<xq::mutable_bytes> buffers(sock->async_count);
    for (xq::mutable_bytes &buffer : buffers)
        buffer = xq::pool_buffer<std::uint8_t>(pool, buffer_size);
    return start_reading(sock, pool, buffers, flags, with_source);
}

xq_status check_open(const xq_activesock *sock)
{
    if (!sock)
        return XQ_EINVAL;
    return sock->closed ? XQ_EINVALIDOP : XQ_SUCCESS;
}

} // namespace

void xq_activesock_cfg_default(xq_activesock_cfg *cfg)
{
    *cfg = {};
}

xq_status xq_activesock_create(xq_pool *pool, xq_sock sock, int sock_type, const xq_activesock_cfg *cfg,
                               xq_ioqueue *queue, const xq_activesock_callback &callbacks, void *user_data,
                               xq_activesock **out)
{
    const xq_activesock_cfg settings = cfg ? *cfg : xq_activesock_cfg{};
    if (!pool || !out || settings.async_count == 0 || (sock_type != XQ_SOCK_STREAM && sock_type != XQ_SOCK_DGRAM))
        return XQ_EINVAL;

    auto *active = xq::pool_new<xq_activesock>(pool);
    active->callbacks = callbacks;
    active->user_data = user_data;
    active->is_stream = sock_type == XQ_SOCK_STREAM;
    active->whole_data = settings.whole_data;
    active->async_count = settings.async_count;

    // The fields are filled in first, since the key's callbacks use them. If registration fails,
    // out is left untouched.
    XQ_TRY(xq_ioqueue_register_sock_grp_lock(queue, sock, settings.group_lock, active, key_callbacks, &active->key));
    // Unless the owner has chosen, callbacks may run concurrently only when whole_data is off.
    xq_ioqueue_set_concurrency(active->key, settings.concurrency.value_or(!settings.whole_data));
    *out = active;
    return XQ_SUCCESS;
}

xq_status xq_activesock_close(xq_activesock *sock)
{
    if (!sock)
        return XQ_EINVAL;
    // The exchange lets exactly one caller unregister the key, and later calls succeed without
    // effect. The flag is up before that, so completions racing with it keep quiet.
    return sock->closed.exchange(true) ? XQ_SUCCESS : xq_ioqueue_unregister(sock->key);
}

void *xq_activesock_get_user_data(const xq_activesock *sock)
{
    return sock ? sock->user_data : nullptr;
}

xq_status xq_activesock_start_read(xq_activesock *sock, xq_pool *pool, std::span<const xq::mutable_bytes> buffers,
                                   unsigned flags)
{
    return start_reading(sock, pool, buffers, flags, false);
}

xq_status xq_activesock_start_read_alloc(xq_activesock *sock, xq_pool *pool, std::size_t buffer_size, unsigned flags)
{
    return start_reading_into_pool(sock, pool, buffer_size, flags, false);
}

xq_status xq_activesock_start_recvfrom(xq_activesock *sock, xq_pool *pool, std::size_t buffer_size, unsigned flags)
{
    return start_reading_into_pool(sock, pool, buffer_size, flags, true);
}

xq_status xq_activesock_send(xq_activesock *sock, xq_ioqueue_op_key *op_key, xq::bytes data, std::size_t *sent,
                             unsigned flags)
{
    XQ_TRY(check_open(sock));
    // Without whole_data a send may be partial, and sent tells how much went out.
    if (!sock->whole_data)
        return xq_ioqueue_send(sock->key, op_key, data, sent, flags);

    // Returns early unless everything was sent at once, so sent is written only for a complete
    // send. A pending one reports through on_data_sent.
    XQ_TRY(xq_ioqueue_send_all(sock->key, op_key, data, flags));
    if (sent)
        *sent = data.size();
    return XQ_SUCCESS;
}

xq_status xq_activesock_sendto(xq_activesock *sock, xq_ioqueue_op_key *op_key, xq::bytes data, unsigned flags,
                               const xq_sockaddr &destination)
{
    XQ_TRY(check_open(sock));
    return xq_ioqueue_sendto(sock->key, op_key, data, flags, destination);
}

xq_status xq_activesock_start_accept(xq_activesock *sock, xq_pool *pool)
{
    XQ_TRY(check_open(sock));
    if (!pool)
        return XQ_EINVAL;
    if (std::exchange(sock->accepting, true))
        return XQ_EINVALIDOP;

    for (accept_operation &op : xq::pool_array<accept_operation>(pool, sock->async_count)) {
        // The owner is not ready for a callback yet, so a connection that is already waiting is turned away.
        xq_status status = accept_next(sock, &op);
        // Goes on until nothing is waiting and the accept is pending, which leaves the operation
        // queued for the next connection.
        for (; status == XQ_SUCCESS; status = accept_next(sock, &op))
            xq_sock_close(op.accepted);
        if (status != XQ_EPENDING)
            return status;
    }
    return XQ_SUCCESS;
}

xq_status xq_activesock_start_connect(xq_activesock *sock, const xq_sockaddr &address)
{
    XQ_TRY(check_open(sock));
    return xq_ioqueue_connect(sock->key, address);
}
