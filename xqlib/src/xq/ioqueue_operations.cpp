// Starting operations: each is tried at once where that keeps the order, and queued when the socket would block.
#include <xq/ioqueue_internal.hpp>

#include <xq/random.hpp>

namespace {

/// Runs `attempt` under the key's state mutex, unless the key or the op key rules the operation out.
template <class Attempt>
xq_status start(xq_ioqueue_key *key, xq_ioqueue_op_key *op_key, Attempt attempt)
{
    if (!key || !op_key)
        return XQ_EINVAL;

    const xq::lock_guard state{&key->state_mutex};
    if (key->closing)
        return XQ_ECANCELLED;
    if (op_key->pending.kind != xq_ioqueue_operation::none)
        return XQ_EBUSY;
    return attempt();
}

xq_status enqueue(xq_ioqueue_key *key, xq_ioqueue_key::operation_list &list, const xq_ioqueue_request &op)
{
    static_cast<xq_ioqueue_request &>(op.op_key->pending) = op;
    list.push_back(&op.op_key->pending);
    xq::ioqueue::update_interest(key);
    return XQ_EPENDING;
}

unsigned socket_flags(unsigned flags)
{
    return flags & ~XQ_IOQUEUE_ALWAYS_ASYNC;
}

xq_status start_send(xq_ioqueue_key *key, xq_ioqueue_request op, std::size_t *sent)
{
    return start(key, op.op_key, [&] {
        if (key->writes.empty()) {
            const xq_status status = xq_sock_send(key->sock, op.data, &op.sent, op.flags);
            if (sent)
                *sent = op.sent;
            const bool rest_is_ours = op.kind == xq_ioqueue_operation::send_all && op.sent < op.data.size();
            if (status == XQ_SUCCESS ? !rest_is_ours : status != XQ_OS_EWOULDBLOCK)
                return status;
        }
        return enqueue(key, key->writes, op);
    });
}

} // namespace

xq_status xq::ioqueue::try_accept(xq_ioqueue_key *key, const xq_ioqueue_request &op)
{
    owned_sock accepted;
    *op.accepted = XQ_INVALID_SOCKET;
    XQ_TRY(xq_sock_accept(key->sock, accepted.out(), op.remote));
    if (op.local)
        XQ_TRY(xq_sock_getsockname(accepted.get(), op.local));
    *op.accepted = accepted.release();
    return XQ_SUCCESS;
}

void xq_ioqueue_op_key_init(xq_ioqueue_op_key *op_key)
{
    new (op_key) xq_ioqueue_op_key;
}

bool xq_ioqueue_is_pending(xq_ioqueue_key *key, const xq_ioqueue_op_key *op_key)
{
    const xq::lock_guard state{key ? &key->state_mutex : nullptr};
    return op_key && op_key->pending.kind != xq_ioqueue_operation::none;
}

xq_status xq_ioqueue_recv(xq_ioqueue_key *key, xq_ioqueue_op_key *op_key, xq::mutable_bytes buffer,
                          std::size_t *received, unsigned flags)
{
    return xq_ioqueue_recvfrom(key, op_key, buffer, received, flags, nullptr);
}

xq_status xq_ioqueue_recvfrom(xq_ioqueue_key *key, xq_ioqueue_op_key *op_key, xq::mutable_bytes buffer,
                              std::size_t *received, unsigned flags, xq_sockaddr *source)
{
    if (!buffer.data())
        return XQ_EINVAL;

    return start(key, op_key, [&] {
        if (!(flags & XQ_IOQUEUE_ALWAYS_ASYNC)) {
            std::size_t ignored = 0;
            const xq_status status = xq_sock_recvfrom(key->sock, buffer, received ? received : &ignored, flags, source);
            if (status != XQ_OS_EWOULDBLOCK)
                return status;
        }
        return enqueue(key, key->reads,
                       {.op_key = op_key,
                        .kind = xq_ioqueue_operation::recv,
                        .flags = socket_flags(flags),
                        .buffer = buffer,
                        .remote = source});
    });
}

xq_status xq_ioqueue_send(xq_ioqueue_key *key, xq_ioqueue_op_key *op_key, xq::bytes data, std::size_t *sent,
                          unsigned flags)
{
    return start_send(
        key, {.op_key = op_key, .kind = xq_ioqueue_operation::send, .flags = socket_flags(flags), .data = data}, sent);
}

xq_status xq_ioqueue_send_all(xq_ioqueue_key *key, xq_ioqueue_op_key *op_key, xq::bytes data, unsigned flags)
{
    return start_send(
        key, {.op_key = op_key, .kind = xq_ioqueue_operation::send_all, .flags = socket_flags(flags), .data = data},
        nullptr);
}

xq_status xq_ioqueue_sendto(xq_ioqueue_key *key, xq_ioqueue_op_key *op_key, xq::bytes data, unsigned flags,
                            const xq_sockaddr &destination)
{
    flags = socket_flags(flags);
    return start(key, op_key, [&] {
        if (key->writes.empty()) {
            // The extra copy is on purpose, and the caller never learns how it fared.
            if (xq_rand() % XQ_IOQUEUE_DUPLICATE_ONE_IN == 0)
                xq_sock_sendto(key->sock, data, nullptr, flags, destination);
            const xq_status status = xq_sock_sendto(key->sock, data, nullptr, flags, destination);
            if (status != XQ_OS_EWOULDBLOCK)
                return status;
        }
        return enqueue(key, key->writes,
                       {.op_key = op_key,
                        .kind = xq_ioqueue_operation::sendto,
                        .flags = flags,
                        .data = data,
                        .destination = destination});
    });
}

xq_status xq_ioqueue_accept(xq_ioqueue_key *key, xq_ioqueue_op_key *op_key, xq_sock *accepted, xq_sockaddr *local,
                            xq_sockaddr *remote)
{
    if (!accepted)
        return XQ_EINVAL;

    const xq_ioqueue_request op{
        .op_key = op_key, .kind = xq_ioqueue_operation::accept, .remote = remote, .local = local, .accepted = accepted};
    return start(key, op_key, [&] {
        if (key->accepts.empty())
            if (const xq_status status = xq::ioqueue::try_accept(key, op); status != XQ_OS_EWOULDBLOCK)
                return status;
        return enqueue(key, key->accepts, op);
    });
}

xq_status xq_ioqueue_connect(xq_ioqueue_key *key, const xq_sockaddr &address)
{
    if (!key)
        return XQ_EINVAL;

    const xq::lock_guard state{&key->state_mutex};
    if (key->closing)
        return XQ_ECANCELLED;
    if (!key->connecting) {
        if (const xq_status status = xq_sock_connect(key->sock, address); status != XQ_OS_EINPROGRESS)
            return status;
        key->connecting = true;
        xq::ioqueue::update_interest(key);
    }
    return XQ_EPENDING;
}
