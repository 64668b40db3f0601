// Lock objects: a lock behind four operations, so that a container can be given a mutex, a group lock or no lock at all
// without knowing which.
#pragma once

#include <xq/status.hpp>

struct xq_pool;

struct xq_lock {
    void *data = nullptr;
    xq_status (*acquire)(void *data) = nullptr;
    xq_status (*tryacquire)(void *data) = nullptr;
    xq_status (*release)(void *data) = nullptr;
    xq_status (*destroy)(void *data) = nullptr;
};

[[nodiscard]] xq_status xq_lock_create_simple_mutex(xq_pool *pool, const char *name, xq_lock **out);
[[nodiscard]] xq_status xq_lock_create_recursive_mutex(xq_pool *pool, const char *name, xq_lock **out);
/// Hands out the one shared lock whose operations do nothing.
xq_status xq_lock_create_null(xq_pool *pool, const char *name, xq_lock **out);

// Each gives XQ_EINVAL for a missing lock.
xq_status xq_lock_acquire(xq_lock *lock);
[[nodiscard]] xq_status xq_lock_tryacquire(xq_lock *lock);
xq_status xq_lock_release(xq_lock *lock);
xq_status xq_lock_destroy(xq_lock *lock);
