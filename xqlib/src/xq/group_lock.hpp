// Group locks: one recursive lock and one reference count for objects that work together and go together.
//
// The creator, every armed timer, every registered socket and every acquire holds a reference. When the last one goes
// the destroy handlers run, on that thread and with the lock not held, and free the members' memory.
#pragma once

#include <xq/lock.hpp>
#include <xq/scope.hpp>

/// Stands wherever a lock object is expected. Made only by the functions below.
struct xq_group_lock : xq_lock {};

using xq_group_lock_handler = void (*)(void *member);

/// A lock with no references yet, in a pool of its own from the same factory as `pool`.
[[nodiscard]] xq_status xq_group_lock_create(xq_pool *pool, xq_group_lock **out);
[[nodiscard]] xq_status xq_group_lock_create_with_handler(xq_pool *pool, void *member, xq_group_lock_handler handler,
                                                          xq_group_lock **out);

/// Handlers run in the order in which they were added. Adding one leaves the reference count alone.
xq_status xq_group_lock_add_handler(xq_group_lock *lock, void *member, xq_group_lock_handler handler);

/// Locks and adds a reference.
xq_status xq_group_lock_acquire(xq_group_lock *lock);
/// XQ_EUNKNOWN while another thread holds it.
[[nodiscard]] xq_status xq_group_lock_tryacquire(xq_group_lock *lock);
/// Unlocks and drops a reference; XQ_EGONE when that was the last.
xq_status xq_group_lock_release(xq_group_lock *lock);

xq_status xq_group_lock_add_ref(xq_group_lock *lock);
/// XQ_EGONE when that was the last.
xq_status xq_group_lock_dec_ref(xq_group_lock *lock);
int xq_group_lock_get_ref(const xq_group_lock *lock);

namespace xq {

/// Keeps a group alive, without locking it, while it lives. The lock may be null.
class [[nodiscard]] group_ref : public owned<xq_group_lock, xq_group_lock_dec_ref> {
public:
    group_ref() = default;

    explicit group_ref(xq_group_lock *lock) : owned{lock}
    {
        if (lock)
            xq_group_lock_add_ref(lock);
    }
};

} // namespace xq
