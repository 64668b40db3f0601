// The pool factory of the process. It keeps released pools by size class and hands them out again, and counts the
// memory in use. Pools may be made and released from any thread.
#pragma once

#include <xq/lock.hpp>
#include <xq/mutex.hpp>
#include <xq/pool.hpp>

#include <array>
#include <atomic>

inline constexpr std::size_t XQ_CACHING_POOL_CLASS_COUNT = 16;

struct xq_caching_pool : xq_pool_factory {
    /// What the free lists hold, and the most that they may.
    std::size_t capacity = 0;
    std::size_t max_capacity = 0;
    /// Pools handed out and not yet released.
    std::atomic<std::size_t> used_count = 0;
    /// Bytes taken from the policy and not yet given back.
    std::atomic<std::size_t> used_size = 0;
    std::atomic<std::size_t> peak_used_size = 0;

    std::array<xq_list<xq_pool>, XQ_CACHING_POOL_CLASS_COUNT> free_lists;
    xq_list<xq_pool> used_list;

    alignas(XQ_POOL_ALIGNMENT) std::byte
        lock_buffer[XQ_POOL_OVERHEAD + sizeof(xq_lock) + sizeof(xq_mutex) + 2 * XQ_POOL_ALIGNMENT];
    xq_lock *lock = nullptr;
};

/// A null policy means the default one.
xq_status xq_caching_pool_init(xq_caching_pool *cache, const xq_pool_factory_policy *policy, std::size_t max_capacity);

/// Frees every pool, those still in use with a line in the log.
void xq_caching_pool_destroy(xq_caching_pool *cache);

/// Logs the factory's figures at level 3; with `detail`, those of every pool in use too.
void xq_caching_pool_dump(xq_pool_factory *factory, bool detail);
