#include <xq/group_lock.hpp>

#include <xq/lock_guard.hpp>
#include <xq/pool.hpp>

#include <atomic>

namespace {

constexpr std::size_t pool_size = 512;

struct destroy_handler : xq_list_node {
    void *member = nullptr;
    xq_group_lock_handler function = nullptr;
};

struct group : xq_group_lock {
    xq_pool *pool = nullptr;
    std::atomic<int> references = 0;
    /// The handlers may lock and unlock once more, which must not destroy the group a second time.
    bool destroying = false;
    xq_mutex mutex;
    xq_list<destroy_handler> handlers;
};

group *group_of(void *data)
{
    return static_cast<group *>(data);
}

xq_status xq_group_lock_destroy_op(void *data)
{
    group *self = group_of(data);
    if (std::exchange(self->destroying, true))
        return XQ_EINVAL;

    for (const destroy_handler &handler : self->handlers)
        handler.function(handler.member);
    xq_mutex_destroy(&self->mutex);
    xq_pool_release(self->pool);
    return XQ_SUCCESS;
}

xq_status xq_group_lock_acquire_op(void *data)
{
    // The reference comes first, so that the group cannot go while this thread waits for it.
    xq_group_lock_add_ref(group_of(data));
    return xq_mutex_lock(&group_of(data)->mutex);
}

xq_status xq_group_lock_tryacquire_op(void *data)
{
    XQ_TRY(xq_mutex_trylock(&group_of(data)->mutex));
    return xq_group_lock_add_ref(group_of(data));
}

xq_status xq_group_lock_release_op(void *data)
{
    xq_mutex_unlock(&group_of(data)->mutex);
    return xq_group_lock_dec_ref(group_of(data));
}

} // namespace

xq_status xq_group_lock_create(xq_pool *pool, xq_group_lock **out)
{
    if (!pool || !out)
        return XQ_EINVAL;

    xq::owned_pool own_pool{xq_pool_create(pool->factory, "glck%p", pool_size, pool_size)};
    if (!own_pool)
        return XQ_ENOMEM;

    auto *self = xq::pool_new<group>(own_pool.get());
    self->data = self;
    self->acquire = xq_group_lock_acquire_op;
    self->tryacquire = xq_group_lock_tryacquire_op;
    self->release = xq_group_lock_release_op;
    self->destroy = xq_group_lock_destroy_op;
    self->mutex.name = own_pool->name;
    self->pool = own_pool.release();
    *out = self;
    return XQ_SUCCESS;
}

xq_status xq_group_lock_create_with_handler(xq_pool *pool, void *member, xq_group_lock_handler handler,
                                            xq_group_lock **out)
{
    if (!handler)
        return XQ_EINVAL;
    XQ_TRY(xq_group_lock_create(pool, out));

    // Nobody else knows the lock yet. Leaving it untouched also leaves it out of the caller's lock order.
    group *self = group_of((*out)->data);
    self->handlers.push_back(xq::pool_new<destroy_handler>(self->pool, xq_list_node{}, member, handler));
    return XQ_SUCCESS;
}

xq_status xq_group_lock_add_handler(xq_group_lock *lock, void *member, xq_group_lock_handler handler)
{
    if (!lock || !handler)
        return XQ_EINVAL;

    // The item is the group's own, since a handler often releases its member's pool.
    group *self = group_of(lock->data);
    const xq::lock_guard guard{&self->mutex};
    self->handlers.push_back(xq::pool_new<destroy_handler>(self->pool, xq_list_node{}, member, handler));
    return XQ_SUCCESS;
}

xq_status xq_group_lock_acquire(xq_group_lock *lock)
{
    return xq_lock_acquire(lock);
}

xq_status xq_group_lock_tryacquire(xq_group_lock *lock)
{
    return xq_lock_tryacquire(lock);
}

xq_status xq_group_lock_release(xq_group_lock *lock)
{
    return xq_lock_release(lock);
}

xq_status xq_group_lock_add_ref(xq_group_lock *lock)
{
    if (!lock)
        return XQ_EINVAL;
    group_of(lock->data)->references.fetch_add(1, std::memory_order_relaxed);
    return XQ_SUCCESS;
}

xq_status xq_group_lock_dec_ref(xq_group_lock *lock)
{
    if (!lock)
        return XQ_EINVAL;
    if (group_of(lock->data)->references.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return XQ_SUCCESS;
    xq_group_lock_destroy_op(lock->data);
    return XQ_EGONE;
}

int xq_group_lock_get_ref(const xq_group_lock *lock)
{
    return lock ? group_of(lock->data)->references.load() : 0;
}
