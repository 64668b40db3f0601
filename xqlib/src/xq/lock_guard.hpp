// Guards for mutexes, lock objects and group locks.
#pragma once

#include <xq/group_lock.hpp>
#include <xq/lock.hpp>
#include <xq/mutex.hpp>

#include <type_traits>
#include <utility>

namespace xq {

/// Tags for lock_guard: do not wait for the lock; take over one that is already held.
inline constexpr struct try_lock_tag {
} try_lock;
inline constexpr struct adopt_lock_tag {
} adopt_lock;

/// The operations of a kind of lock. This form serves lock objects and group locks.
template <class Lock>
struct lock_traits {
    static constexpr auto acquire = xq_lock_acquire;
    static constexpr auto try_acquire = xq_lock_tryacquire;
    static constexpr auto release = xq_lock_release;
};

template <>
struct lock_traits<xq_mutex> {
    static constexpr auto acquire = xq_mutex_lock;
    static constexpr auto try_acquire = xq_mutex_trylock;
    static constexpr auto release = xq_mutex_unlock;
};

/// Holds a lock while it lives: `xq::lock_guard guard{session->group_lock};`. A null lock is not locked.
template <class Lock>
class [[nodiscard]] lock_guard {
public:
    explicit lock_guard(Lock *lock) : lock_{lock}
    {
        if (lock_)
            lock_traits<Lock>::acquire(lock_);
    }

    lock_guard(Lock *lock, try_lock_tag)
        : lock_{lock && lock_traits<Lock>::try_acquire(lock) == XQ_SUCCESS ? lock : nullptr}
    {}

    lock_guard(Lock *lock, adopt_lock_tag) : lock_{lock} {}
    lock_guard(lock_guard &&other) noexcept : lock_{std::exchange(other.lock_, nullptr)} {}
    ~lock_guard() { unlock(); }

    lock_guard &operator=(lock_guard &&other) noexcept
    {
        unlock();
        lock_ = std::exchange(other.lock_, nullptr);
        return *this;
    }

    /// Whether the lock is held.
    explicit operator bool() const { return lock_ != nullptr; }

    /// Unlocks early. XQ_EGONE when that dropped a group lock's last reference.
    xq_status unlock()
    {
        Lock *lock = std::exchange(lock_, nullptr);
        return lock ? lock_traits<Lock>::release(lock) : XQ_SUCCESS;
    }

private:
    Lock *lock_;
};

/// Gives up one hold on a lock while it lives, as around a callback. A group stays alive meanwhile.
template <class Lock>
class [[nodiscard]] unlock_guard {
public:
    explicit unlock_guard(Lock *lock) : lock_{lock}
    {
        if constexpr (std::is_same_v<Lock, xq_group_lock>)
            keep_alive_ = group_ref{lock};
        if (lock_)
            lock_traits<Lock>::release(lock_);
    }

    ~unlock_guard()
    {
        if (lock_)
            lock_traits<Lock>::acquire(lock_);
    }

    unlock_guard(const unlock_guard &) = delete;
    unlock_guard &operator=(const unlock_guard &) = delete;

private:
    Lock *lock_;
    group_ref keep_alive_;
};

/// Holds one side of a reader-writer mutex while it lives.
template <auto Acquire, auto Release>
class [[nodiscard]] rwmutex_guard {
public:
    explicit rwmutex_guard(xq_rwmutex *mutex) : held_{mutex} { Acquire(mutex); }

private:
    owned<xq_rwmutex, Release> held_;
};

using read_guard = rwmutex_guard<xq_rwmutex_lock_read, xq_rwmutex_unlock_read>;
using write_guard = rwmutex_guard<xq_rwmutex_lock_write, xq_rwmutex_unlock_write>;

} // namespace xq
