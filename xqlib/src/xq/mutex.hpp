// Mutexes, semaphores, the reader-writer mutex and atomic counters. Each lies in its creator's pool and is destroyed
// before that pool goes. Every operation gives XQ_EINVAL for a missing object. <xq/lock_guard.hpp> has their guards.
#pragma once

#include <xq/object_name.hpp>
#include <xq/platform/threads.hpp>
#include <xq/status.hpp>

#include <chrono>

struct xq_pool;

/// Always recursive: its holder may lock it again, and unlocks as often.
struct xq_mutex {
    xq::platform::recursive_mutex native;
    xq::object_name name;
};

/// Both kinds are the same object; the kind tells the reader whether the owner relies on recursion.
enum xq_mutex_type { XQ_MUTEX_SIMPLE, XQ_MUTEX_RECURSE };

/// A null name means "mtx%p".
[[nodiscard]] xq_status xq_mutex_create(xq_pool *pool, const char *name, xq_mutex_type type, xq_mutex **out);
[[nodiscard]] xq_status xq_mutex_create_simple(xq_pool *pool, const char *name, xq_mutex **out);
/// Names a mutex that is a member of some record, or static.
xq_status xq_mutex_init(xq_mutex *mutex, const char *name);
xq_status xq_mutex_lock(xq_mutex *mutex);
/// XQ_EUNKNOWN while another thread holds it.
[[nodiscard]] xq_status xq_mutex_trylock(xq_mutex *mutex);
xq_status xq_mutex_unlock(xq_mutex *mutex);
xq_status xq_mutex_destroy(xq_mutex *mutex);

struct xq_semaphore;

/// A null name means "sem%p".
[[nodiscard]] xq_status xq_sem_create(xq_pool *pool, const char *name, unsigned initial, unsigned maximum,
                                      xq_semaphore **out);
xq_status xq_sem_wait(xq_semaphore *semaphore);
/// XQ_ETIMEDOUT when the limit passes, in real time.
[[nodiscard]] xq_status xq_sem_wait_for(xq_semaphore *semaphore, std::chrono::milliseconds limit);
/// XQ_ETIMEDOUT when the count is 0.
[[nodiscard]] xq_status xq_sem_trywait(xq_semaphore *semaphore);
/// A post beyond the maximum fails and changes nothing.
xq_status xq_sem_post(xq_semaphore *semaphore);
xq_status xq_sem_destroy(xq_semaphore *semaphore);

/// New readers pass a waiting writer, so a reader may take the read lock again. The write lock is not recursive.
struct xq_rwmutex;

[[nodiscard]] xq_status xq_rwmutex_create(xq_pool *pool, const char *name, xq_rwmutex **out);
xq_status xq_rwmutex_lock_read(xq_rwmutex *mutex);
xq_status xq_rwmutex_unlock_read(xq_rwmutex *mutex);
xq_status xq_rwmutex_lock_write(xq_rwmutex *mutex);
xq_status xq_rwmutex_unlock_write(xq_rwmutex *mutex);
xq_status xq_rwmutex_destroy(xq_rwmutex *mutex);

/// A counter in a pool. A record that embeds its counter uses std::atomic directly.
struct xq_atomic;

[[nodiscard]] xq_status xq_atomic_create(xq_pool *pool, std::int32_t initial, xq_atomic **out);
std::int32_t xq_atomic_inc_and_get(xq_atomic *counter);
std::int32_t xq_atomic_dec_and_get(xq_atomic *counter);
/// 0 for a missing counter.
std::int32_t xq_atomic_get(const xq_atomic *counter);
void xq_atomic_set(xq_atomic *counter, std::int32_t value);
xq_status xq_atomic_destroy(xq_atomic *counter);
