/*
 * Builds lock objects by filling a table of function pointers, either with thin adapters over a
 * mutex or with functions that do nothing. The calls at the end check for a null lock, then pass
 * its data pointer through the table, so a caller need not know which kind it holds.
 */
#include <xq/lock.hpp>

#include <xq/mutex.hpp>
#include <xq/pool.hpp>

namespace {

// The operation is a template argument, so each instance is a plain function with the signature
// that xq_lock's pointers need.
template <xq_status (*Operation)(xq_mutex *)>
xq_status on_mutex(void *data)
{
    return Operation(static_cast<xq_mutex *>(data));
}

xq_status do_nothing(void *)
{
    return XQ_SUCCESS;
}

// Static and shared by all callers, so its destroy must leave it usable for the others.
xq_lock null_lock{.acquire = do_nothing, .tryacquire = do_nothing, .release = do_nothing, .destroy = do_nothing};

xq_status create_mutex_lock(xq_pool *pool, const char *name, xq_mutex_type type, xq_lock **out)
{
    // Checked first, so that a bad call creates no mutex.
    if (!out)
        return XQ_EINVAL;

    xq_mutex *mutex = nullptr;
    XQ_TRY(xq_mutex_create(pool, name, type, &mutex));
    *out = xq::pool_new<xq_lock>(pool, xq_lock{
                                           .data = mutex,
                                           .acquire = on_mutex<xq_mutex_lock>,
                                           .tryacquire = on_mutex<xq_mutex_trylock>,
                                           .release = on_mutex<xq_mutex_unlock>,
                                           .destroy = on_mutex<xq_mutex_destroy>,
                                       });
    return XQ_SUCCESS;
}

} // namespace

xq_status xq_lock_create_simple_mutex(xq_pool *pool, const char *name, xq_lock **out)
{
    return create_mutex_lock(pool, name, XQ_MUTEX_SIMPLE, out);
}

xq_status xq_lock_create_recursive_mutex(xq_pool *pool, const char *name, xq_lock **out)
{
    return create_mutex_lock(pool, name, XQ_MUTEX_RECURSE, out);
}

xq_status xq_lock_create_null(xq_pool *, const char *, xq_lock **out)
{
    if (!out)
        return XQ_EINVAL;
    *out = &null_lock;
    return XQ_SUCCESS;
}

xq_status xq_lock_acquire(xq_lock *lock)
{
    return lock ? lock->acquire(lock->data) : XQ_EINVAL;
}

xq_status xq_lock_tryacquire(xq_lock *lock)
{
    return lock ? lock->tryacquire(lock->data) : XQ_EINVAL;
}

xq_status xq_lock_release(xq_lock *lock)
{
    return lock ? lock->release(lock->data) : XQ_EINVAL;
}

xq_status xq_lock_destroy(xq_lock *lock)
{
    return lock ? lock->destroy(lock->data) : XQ_EINVAL;
}
