/*
 * Backs the lock API with objects placed in a pool: a named mutex and a named semaphore over the
 * platform's primitives, and a counter over std::atomic. The reader-writer lock is put together
 * from the first two: its mutex guards the count of readers, while a semaphore with a single unit
 * decides who has access. Creating checks the arguments, takes memory from the pool and stores the
 * object through the out pointer; destroying gives up the native parts and leaves the memory to
 * the pool.
 */
#include <xq/mutex.hpp>

#include <xq/lock_guard.hpp>
#include <xq/pool.hpp>

#include <atomic>

struct xq_semaphore {
    xq::platform::semaphore native;
    xq::object_name name;
};

/// The readers hold the semaphore as a group: the first takes it and the last gives it back. A writer holds it alone.
struct xq_rwmutex {
    xq_mutex *readers_mutex = nullptr;
    // Has to be a semaphore: the last reader to leave may be another thread than the first that
    // came, while a mutex must be unlocked by the thread that holds it.
    xq_semaphore *access = nullptr;
    // Changed only with readers_mutex held.
    unsigned readers = 0;
};

struct xq_atomic {
    std::atomic<std::int32_t> value;
};

xq_status xq_mutex_create(xq_pool *pool, const char *name, xq_mutex_type, xq_mutex **out)
{
    if (!pool || !out)
        return XQ_EINVAL;
    *out = xq::pool_new<xq_mutex>(pool);
    return xq_mutex_init(*out, name);
}

xq_status xq_mutex_create_simple(xq_pool *pool, const char *name, xq_mutex **out)
{
    return xq_mutex_create(pool, name, XQ_MUTEX_SIMPLE, out);
}

xq_status xq_mutex_init(xq_mutex *mutex, const char *name)
{
    if (!mutex)
        return XQ_EINVAL;
    // The mutex's own address fills the placeholder, which tells apart mutexes that share a
    // pattern.
    mutex->name = {name ? name : "mtx%p", mutex};
    return XQ_SUCCESS;
}

xq_status xq_mutex_lock(xq_mutex *mutex)
{
    return mutex ? mutex->native.lock() : XQ_EINVAL;
}

xq_status xq_mutex_trylock(xq_mutex *mutex)
{
    if (!mutex)
        return XQ_EINVAL;
    return mutex->native.try_lock() ? XQ_SUCCESS : XQ_EUNKNOWN;
}

xq_status xq_mutex_unlock(xq_mutex *mutex)
{
    return mutex ? mutex->native.unlock() : XQ_EINVAL;
}

xq_status xq_mutex_destroy(xq_mutex *mutex)
{
    if (!mutex)
        return XQ_EINVAL;
    mutex->native.destroy();
    return XQ_SUCCESS;
}

xq_status xq_sem_create(xq_pool *pool, const char *name, unsigned initial, unsigned maximum, xq_semaphore **out)
{
    // A maximum of 0 is refused, as is a count that starts above the maximum: 1 of 1 passes, 2 of
    // 1 does not.
    if (!pool || !out || maximum == 0 || initial > maximum)
        return XQ_EINVAL;
    void *memory = xq_pool_alloc(pool, sizeof(xq_semaphore));
    if (!memory)
        return XQ_ENOMEM;
    *out = new (memory) xq_semaphore{.native{initial, maximum}, .name{name ? name : "sem%p", memory}};
    return XQ_SUCCESS;
}

xq_status xq_sem_wait(xq_semaphore *semaphore)
{
    if (!semaphore)
        return XQ_EINVAL;
    semaphore->native.wait();
    return XQ_SUCCESS;
}

xq_status xq_sem_wait_for(xq_semaphore *semaphore, std::chrono::milliseconds limit)
{
    if (!semaphore)
        return XQ_EINVAL;
    return semaphore->native.wait_for(limit) ? XQ_SUCCESS : XQ_ETIMEDOUT;
}

xq_status xq_sem_trywait(xq_semaphore *semaphore)
{
    // The empty braces are a limit of 0 ms, so the wait becomes a single look at the count.
    return xq_sem_wait_for(semaphore, {});
}

xq_status xq_sem_post(xq_semaphore *semaphore)
{
    return semaphore ? semaphore->native.post() : XQ_EINVAL;
}

xq_status xq_sem_destroy(xq_semaphore *semaphore)
{
    if (!semaphore)
        return XQ_EINVAL;
    semaphore->native.destroy();
    return XQ_SUCCESS;
}

xq_status xq_rwmutex_create(xq_pool *pool, const char *name, xq_rwmutex **out)
{
    if (!pool || !out)
        return XQ_EINVAL;

    // Owns the mutex until release(), so a failure to create the semaphore destroys it again.
    xq::owned<xq_mutex, xq_mutex_destroy> readers_mutex;
    xq_semaphore *access = nullptr;
    XQ_TRY(xq_mutex_create_simple(pool, name, readers_mutex.out()));
    XQ_TRY(xq_sem_create(pool, name, 1, 1, &access));
    *out = xq::pool_new<xq_rwmutex>(pool, readers_mutex.release(), access);
    return XQ_SUCCESS;
}

xq_status xq_rwmutex_lock_read(xq_rwmutex *mutex)
{
    if (!mutex)
        return XQ_EINVAL;
    const xq::lock_guard guard{mutex->readers_mutex};
    // The wait happens with readers_mutex held. While a writer is in, the first reader sleeps here
    // and later ones queue at the guard; the writer's post lets the first through, and the rest
    // follow. A reader that raises the count from 1 to 2 does not touch the semaphore.
    return ++mutex->readers == 1 ? xq_sem_wait(mutex->access) : XQ_SUCCESS;
}

xq_status xq_rwmutex_unlock_read(xq_rwmutex *mutex)
{
    if (!mutex)
        return XQ_EINVAL;
    const xq::lock_guard guard{mutex->readers_mutex};
    // Going from 2 to 1 keeps writers out, going from 1 to 0 lets one in. Each call must match an
    // earlier read lock, since the unsigned count would wrap below 0.
    return --mutex->readers == 0 ? xq_sem_post(mutex->access) : XQ_SUCCESS;
}

xq_status xq_rwmutex_lock_write(xq_rwmutex *mutex)
{
    return mutex ? xq_sem_wait(mutex->access) : XQ_EINVAL;
}

xq_status xq_rwmutex_unlock_write(xq_rwmutex *mutex)
{
    return mutex ? xq_sem_post(mutex->access) : XQ_EINVAL;
}

xq_status xq_rwmutex_destroy(xq_rwmutex *mutex)
{
    if (!mutex)
        return XQ_EINVAL;
    xq_mutex_destroy(mutex->readers_mutex);
    return xq_sem_destroy(mutex->access);
}

xq_status xq_atomic_create(xq_pool *pool, std::int32_t initial, xq_atomic **out)
{
    if (!pool || !out)
        return XQ_EINVAL;
    *out = xq::pool_new<xq_atomic>(pool, initial);
    return XQ_SUCCESS;
}

std::int32_t xq_atomic_inc_and_get(xq_atomic *counter)
{
    // Gives the new value, so the result has no room for a status and the counter must not be
    // null.
    return ++counter->value;
}

std::int32_t xq_atomic_dec_and_get(xq_atomic *counter)
{
    return --counter->value;
}

std::int32_t xq_atomic_get(const xq_atomic *counter)
{
    return counter ? counter->value.load() : 0;
}

void xq_atomic_set(xq_atomic *counter, std::int32_t value)
{
    counter->value = value;
}

xq_status xq_atomic_destroy(xq_atomic *counter)
{
    // The atomic holds no system resource, so there is nothing to give up.
    return counter ? XQ_SUCCESS : XQ_EINVAL;
}
