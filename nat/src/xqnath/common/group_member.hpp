// What every object of this library that can be called back has: a pool of its own, and a share in a group lock.
//
// A member's destroy function only stops it and drops its reference. Its memory goes with the lock, so whoever holds
// the lock, as every callback does, can still see that it is being destroyed.
#pragma once

#include <xq/lock_guard.hpp>
#include <xq/pool.hpp>

namespace xqnath {

struct group_member {
    xq_pool *pool = nullptr;
    xq_group_lock *group_lock = nullptr;
    /// The member's own reference, which its destroy function drops. Pools run no destructors.
    xq::group_ref_slot membership;
    bool destroying = false;

    /// The sender of its log lines.
    const char *name() const { return pool->name; }
};

struct pool_sizes {
    std::size_t initial;
    std::size_t increment;
};

/// Makes a `Member` in a new pool, holding a reference to `group_lock`, or to a new lock when that is null. When the
/// lock goes, `Member::on_group_gone()` is called and the pool released.
template <class Member>
[[nodiscard]] xq_status create_member(xq_pool_factory *factory, const char *name, pool_sizes sizes,
                                      xq_group_lock *group_lock, Member **out)
{
    xq::owned_pool pool{xq_pool_create(factory, name, sizes.initial, sizes.increment)};
    if (!pool)
        return XQ_ENOMEM;

    auto *member = xq::pool_new<Member>(pool.get());
    if (!group_lock)
        XQ_TRY(xq_group_lock_create(pool.get(), &group_lock));
    member->pool = pool.release();
    member->group_lock = group_lock;

    member->membership.hold(group_lock);
    xq_group_lock_add_handler(group_lock, member, [](void *argument) {
        auto *gone = static_cast<Member *>(argument);
        gone->on_group_gone();
        xq_pool_release(gone->pool);
    });
    *out = member;
    return XQ_SUCCESS;
}

} // namespace xqnath
