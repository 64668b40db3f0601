// The queue, and the life of its keys: free, active, closing for half a second, free again.
#include <xq/ioqueue_internal.hpp>

#include <xq/log.hpp>
#include <xq/pool.hpp>

using namespace std::chrono_literals;

namespace {

/// Keeps a late call with a stale key from reaching somebody else's socket.
constexpr auto key_free_delay = 500ms;

/// Under the queue's lock.
void reclaim_closed_keys(xq_ioqueue *queue)
{
    const xq_time_val now = xq_monotonic_time_get();
    while (!queue->closing_keys.empty() && queue->closing_keys.front()->free_time <= now)
        queue->free_keys.push_back(queue->closing_keys.pop_front());
}

xq_ioqueue_key *take_free_key(xq_ioqueue *queue)
{
    const xq::lock_guard guard{queue->lock};
    reclaim_closed_keys(queue);
    return queue->free_keys.pop_front();
}

/// False when the key was closing already.
bool close_key(xq_ioqueue_key *key)
{
    const xq::lock_guard state{&key->state_mutex};
    if (std::exchange(key->closing, true))
        return false;

    key->connecting = false;
    for (auto *list : {&key->reads, &key->writes, &key->accepts})
        while (!list->empty())
            xq::ioqueue::finish(key, list->front());
    xq::ioqueue::update_interest(key);
    xq_sock_close(key->sock);

    // The kernel keeps the socket, and so its port, for as long as a poll waits on it.
    const xq::lock_guard guard{key->queue->lock};
    if (key->queue->sleepers > 0)
        key->queue->wake.raise();
    return true;
}

} // namespace

void xq::ioqueue::update_interest(xq_ioqueue_key *key)
{
    const bool reading = !key->reads.empty() || !key->accepts.empty();
    const bool writing = !key->writes.empty() || key->connecting;
    const auto interest =
        static_cast<short>((reading ? platform::poll_readable : 0) | (writing ? platform::poll_writable : 0));
    if (interest == key->interest)
        return;

    const lock_guard guard{key->queue->lock};
    if ((interest & ~key->interest) && key->queue->sleepers > 0)
        key->queue->wake.raise();
    key->interest = interest;
}

void xq::ioqueue::finish(xq_ioqueue_key *key, operation *op)
{
    xq_list_erase(op);
    op->kind = xq_ioqueue_operation::none;
    update_interest(key);
}

void xq::ioqueue::release_key(xq_ioqueue_key *key)
{
    const lock_guard guard{key->queue->lock};
    if (--key->references > 0)
        return;
    key->free_time = xq_monotonic_time_get() + key_free_delay;
    xq_list_erase(key);
    key->queue->closing_keys.push_back(key);
}

xq_status xq_ioqueue_create(xq_pool *pool, std::size_t max_keys, xq_ioqueue **out)
{
    if (!pool || !out || max_keys == 0 || max_keys > XQ_IOQUEUE_MAX_HANDLES)
        return XQ_EINVAL;

    xq::owned<xq_ioqueue, xq_ioqueue_destroy> queue{xq::pool_new<xq_ioqueue>(pool)};
    queue->keys = xq::pool_array<xq_ioqueue_key>(pool, max_keys);
    for (xq_ioqueue_key &key : queue->keys) {
        key.queue = queue.get();
        XQ_TRY(xq_lock_create_recursive_mutex(pool, nullptr, &key.own_lock));
        queue->free_keys.push_back(&key);
    }
    XQ_TRY(xq_lock_create_simple_mutex(pool, "ioq%p", &queue->lock));
    queue->owns_lock = true;
    XQ_TRY(queue->wake.open());

    XQ_LOG(4, "xqlib", "select() I/O Queue created (%p)", static_cast<void *>(queue.get()));
    *out = queue.release();
    return XQ_SUCCESS;
}

xq_status xq_ioqueue_destroy(xq_ioqueue *queue)
{
    if (!queue)
        return XQ_EINVAL;

    for (xq_ioqueue_key &key : queue->keys) {
        xq_lock_destroy(key.own_lock);
        xq_mutex_destroy(&key.state_mutex);
    }
    queue->wake.close();
    return queue->owns_lock ? xq_lock_destroy(queue->lock) : XQ_SUCCESS;
}

xq_status xq_ioqueue_set_lock(xq_ioqueue *queue, xq_lock *lock, bool owned)
{
    if (!queue || !lock)
        return XQ_EINVAL;
    if (queue->owns_lock)
        xq_lock_destroy(queue->lock);
    queue->lock = lock;
    queue->owns_lock = owned;
    return XQ_SUCCESS;
}

const char *xq_ioqueue_name()
{
    return "select";
}

xq_status xq_ioqueue_register_sock(xq_ioqueue *queue, xq_sock sock, void *user_data,
                                   const xq_ioqueue_callback &callbacks, xq_ioqueue_key **out)
{
    return xq_ioqueue_register_sock_grp_lock(queue, sock, nullptr, user_data, callbacks, out);
}

xq_status xq_ioqueue_register_sock_grp_lock(xq_ioqueue *queue, xq_sock sock, xq_group_lock *group_lock, void *user_data,
                                            const xq_ioqueue_callback &callbacks, xq_ioqueue_key **out)
{
    if (!queue || sock == XQ_INVALID_SOCKET || !out)
        return XQ_EINVAL;

    int type = 0;
    XQ_TRY(xq_sock_getsockopt(sock, XQ_SOL_SOCKET, XQ_SO_TYPE, &type));
    XQ_TRY(xq::platform::make_non_blocking(sock));
    xq_ioqueue_key *key = take_free_key(queue);
    if (!key)
        return XQ_ETOOMANY;

    const xq::lock_guard state{&key->state_mutex};
    key->group_lock = xq::group_ref{group_lock}.release();
    key->sock = sock;
    key->is_stream = type == XQ_SOCK_STREAM;
    key->user_data = user_data;
    key->callbacks = callbacks;
    key->concurrent = true;
    key->closing = false;

    const xq::lock_guard guard{queue->lock};
    ++key->generation;
    key->references = 1;
    queue->active_keys.push_back(key);
    *out = key;
    return XQ_SUCCESS;
}

xq_status xq_ioqueue_unregister(xq_ioqueue_key *key)
{
    if (!key)
        return XQ_EINVAL;

    // The group of a key that is closing may be gone already.
    xq::lock_guard state{&key->state_mutex};
    if (key->closing)
        return XQ_SUCCESS;
    const xq::group_ref group{key->group_lock};
    state.unlock();

    xq::lock_guard no_callback_running{key->concurrent ? nullptr : key->callback_lock()};
    if (!close_key(key))
        return XQ_SUCCESS;
    no_callback_running.unlock();

    if (group)
        xq_group_lock_dec_ref(group.get());
    xq::ioqueue::release_key(key);
    return XQ_SUCCESS;
}

void *xq_ioqueue_get_user_data(const xq_ioqueue_key *key)
{
    return key ? key->user_data : nullptr;
}

xq_status xq_ioqueue_set_concurrency(xq_ioqueue_key *key, bool allow)
{
    if (!key)
        return XQ_EINVAL;
    key->concurrent = allow;
    return XQ_SUCCESS;
}

xq_status xq_ioqueue_lock_key(xq_ioqueue_key *key)
{
    return key ? xq_lock_acquire(key->callback_lock()) : XQ_EINVAL;
}

xq_status xq_ioqueue_unlock_key(xq_ioqueue_key *key)
{
    return key ? xq_lock_release(key->callback_lock()) : XQ_EINVAL;
}

std::size_t xq_ioqueue_get_free_count(xq_ioqueue *queue)
{
    if (!queue)
        return 0;
    const xq::lock_guard guard{queue->lock};
    reclaim_closed_keys(queue);
    return queue->free_keys.size();
}
