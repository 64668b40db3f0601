// Group locks: one recursive lock and one reference count for objects that work together and go together.
//
// The creator, every armed timer, every registered socket and every acquire holds a reference. When the last one goes
// the destroy handlers run, on that thread and with the lock not held, and free the members' memory.
#pragma once

#include <xq/lock.hpp>
#include <xq/scope.hpp>

#include <type_traits>
#include <utility>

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

    /// Takes over a reference that was added before, such as the one that a callback's registration handed on.
    static group_ref adopt(xq_group_lock *lock)
    {
        group_ref adopted;
        *adopted.out() = lock;
        return adopted;
    }
};

/// One reference that a record in a pool keeps. Pools run no destructors, so this has none either: whoever ends the
/// record drops it, and dropping an empty slot does nothing.
class group_ref_slot {
public:
    group_ref_slot() = default;
    group_ref_slot(const group_ref_slot &) = delete;
    group_ref_slot &operator=(const group_ref_slot &) = delete;

    /// Adds a reference, or takes over a guard's, and drops the one held before.
    void hold(xq_group_lock *lock) { hold(group_ref{lock}); }
    void hold(group_ref reference) { static_cast<void>(group_ref::adopt(std::exchange(lock_, reference.release()))); }

    /// To drop it later, such as after the memory that the lock guards.
    [[nodiscard]] group_ref take() { return group_ref::adopt(std::exchange(lock_, nullptr)); }
    void drop() { static_cast<void>(take()); }

    xq_group_lock *get() const { return lock_; }
    explicit operator bool() const { return lock_ != nullptr; }

private:
    xq_group_lock *lock_ = nullptr;
};

static_assert(std::is_trivially_destructible_v<group_ref_slot>);

} // namespace xq
