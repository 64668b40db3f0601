#include <xq/caching_pool.hpp>

#include <xq/lock_guard.hpp>
#include <xq/log.hpp>

#include <algorithm>
#include <vector>

namespace {

constexpr const char *log_sender = "cachpool";

constexpr std::array<std::size_t, XQ_CACHING_POOL_CLASS_COUNT> class_sizes{
    256, 512, 1024, 2048, 4096, 8192, 12288, 16384, 20480, 24576, 28672, 32768, 40960, 49152, 57344, 65536};
constexpr std::size_t no_class = class_sizes.size();

xq_caching_pool *cache_of(xq_pool_factory *factory)
{
    return static_cast<xq_caching_pool *>(factory);
}

std::size_t size_class_for(std::size_t size)
{
    return static_cast<std::size_t>(std::lower_bound(class_sizes.begin(), class_sizes.end(), size) -
                                    class_sizes.begin());
}

xq_pool *xq_caching_pool_create_pool(xq_pool_factory *factory, const char *name, std::size_t initial_size,
                                     std::size_t increment, xq_pool_callback on_no_memory)
{
    xq_caching_pool *cache = cache_of(factory);
    const std::size_t size_class = size_class_for(initial_size);

    const xq::lock_guard guard{cache->lock};
    xq_pool *pool = size_class == no_class ? nullptr : cache->free_lists[size_class].pop_front();
    if (pool) {
        cache->capacity -= xq_pool_get_capacity(pool);
        xq_pool_init_int(pool, name, increment, on_no_memory);
    } else {
        const std::size_t size = size_class == no_class ? initial_size : class_sizes[size_class];
        pool = xq_pool_create_int(factory, name, size, increment, on_no_memory);
        if (!pool)
            return nullptr;
    }

    pool->factory_data = size_class;
    cache->used_list.push_back(pool);
    ++cache->used_count;
    return pool;
}

void xq_caching_pool_release_pool(xq_pool_factory *factory, xq_pool *pool)
{
    xq_caching_pool *cache = cache_of(factory);
    const xq::lock_guard guard{cache->lock};
    xq_list_erase(pool);
    --cache->used_count;

    const std::size_t capacity = xq_pool_get_capacity(pool);
    if (capacity > class_sizes.back() || cache->capacity + capacity > cache->max_capacity) {
        xq_pool_destroy_int(pool);
        return;
    }
    xq_pool_reset(pool);
    cache->free_lists[pool->factory_data].push_front(pool);
    cache->capacity += xq_pool_get_capacity(pool);
}

bool xq_caching_pool_on_block_alloc(xq_pool_factory *factory, std::size_t size)
{
    xq_caching_pool *cache = cache_of(factory);
    const std::size_t used = cache->used_size.fetch_add(size, std::memory_order_relaxed) + size;
    std::size_t peak = cache->peak_used_size.load(std::memory_order_relaxed);
    while (peak < used && !cache->peak_used_size.compare_exchange_weak(peak, used, std::memory_order_relaxed)) {
    }
    return true;
}

void xq_caching_pool_on_block_free(xq_pool_factory *factory, std::size_t size)
{
    cache_of(factory)->used_size.fetch_sub(size, std::memory_order_relaxed);
}

struct pool_figures {
    xq::object_name name;
    std::size_t used;
    std::size_t capacity;
};

void dump_pools(const std::vector<pool_figures> &pools)
{
    XQ_LOG(3, log_sender, "  Dumping all active pools:");
    std::size_t used = 0;
    std::size_t capacity = 0;
    for (const pool_figures &pool : pools) {
        XQ_LOG(3, log_sender, "   %16s: %8zu of %8zu (%zu%%) used", pool.name.c_str(), pool.used, pool.capacity,
               pool.used * 100 / pool.capacity);
        used += pool.used;
        capacity += pool.capacity;
    }
    if (capacity > 0)
        XQ_LOG(3, log_sender, "  Total %9zu of %9zu (%zu %%) used!", used, capacity, used * 100 / capacity);
}

} // namespace

xq_status xq_caching_pool_init(xq_caching_pool *cache, const xq_pool_factory_policy *policy, std::size_t max_capacity)
{
    if (!cache)
        return XQ_EINVAL;

    new (cache) xq_caching_pool;
    cache->policy = policy ? *policy : xq_pool_default_policy;
    cache->create_pool = xq_caching_pool_create_pool;
    cache->release_pool = xq_caching_pool_release_pool;
    cache->dump = xq_caching_pool_dump;
    cache->on_block_alloc = xq_caching_pool_on_block_alloc;
    cache->on_block_free = xq_caching_pool_on_block_free;
    cache->max_capacity = max_capacity;

    xq_pool *lock_pool = xq_pool_create_on_buffer("cachingpool", cache->lock_buffer);
    const xq_status status = xq_lock_create_simple_mutex(lock_pool, "cachingpool", &cache->lock);
    xq::platform::unpoison(cache->lock_buffer, sizeof cache->lock_buffer);
    return status;
}

void xq_caching_pool_destroy(xq_caching_pool *cache)
{
    for (xq_list<xq_pool> &free_list : cache->free_lists)
        while (xq_pool *pool = free_list.pop_front())
            xq_pool_destroy_int(pool);
    cache->capacity = 0;

    while (xq_pool *pool = cache->used_list.pop_front()) {
        XQ_LOG(4, pool->name, "Pool is not released by application, releasing now");
        xq_pool_destroy_int(pool);
    }
    cache->used_count = 0;

    xq_lock_destroy(cache->lock);
    xq_lock_create_null(nullptr, "cachingpool", &cache->lock);
}

void xq_caching_pool_dump(xq_pool_factory *factory, bool detail)
{
    xq_caching_pool *cache = cache_of(factory);

    // The factory's lock is a leaf, and a log writer may take locks of its own: collect first, then log.
    xq::lock_guard guard{cache->lock};
    const std::size_t capacity = cache->capacity;
    std::vector<pool_figures> pools;
    for (const xq_pool &pool : cache->used_list)
        pools.push_back({pool.name, xq_pool_get_used_size(&pool), xq_pool_get_capacity(&pool)});
    guard.unlock();

    XQ_LOG(3, log_sender, " Dumping caching pool:");
    XQ_LOG(3, log_sender, "   Capacity=%zu, max_capacity=%zu, used_cnt=%zu", capacity, cache->max_capacity,
           pools.size());
    if (detail)
        dump_pools(pools);
}
