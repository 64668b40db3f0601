/*
 * Builds a pool at the start of its own first block, adds blocks from the factory's policy as
 * requests need them, and gives them back on reset or destruction. xq_pool_alloc tries the newest
 * block inline and turns to take_from_any_block when the request does not fit. Memory is poisoned
 * when a block is added or rewound and unpoisoned piece by piece as it is taken. The capacity and
 * used counters follow along, block heads included.
 */
#include <xq/pool.hpp>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using xq::pool_detail::round_up;

/// No request above this can be met, and sums of sizes below it do not overflow.
constexpr std::size_t max_size = PTRDIFF_MAX / 4;

/// Pools on a caller's buffer never ask for a block, and have nothing to release.
xq_pool_factory buffer_factory{.policy = {.on_no_memory = xq_pool_policy_on_no_memory}};

// New blocks go to the front, so the block that holds the pool itself stays at the back.
xq_pool_block *first_block(xq_pool *pool)
{
    return pool->blocks.back();
}

std::size_t bytes_between(const void *begin, const void *end)
{
    return static_cast<std::size_t>(static_cast<const std::byte *>(end) - static_cast<const std::byte *>(begin));
}

// The old contents are not cleared, only poisoned, so that a sanitizer build can catch use of
// memory from before the rewind.
void rewind(xq_pool_block *block)
{
    block->cursor = block->start;
    xq::platform::poison(block->start, bytes_between(block->start, block->end));
}

/// Makes the newest block out of `size` bytes, a multiple of the alignment.
xq_pool_block *add_block(xq_pool *pool, void *memory, std::size_t size)
{
    auto *block = new (memory) xq_pool_block;
    // The head's size is a multiple of its alignment, so the memory after it is aligned too.
    block->start = reinterpret_cast<std::byte *>(block + 1);
    block->end = static_cast<std::byte *>(memory) + size;
    rewind(block);
    pool->blocks.push_front(block);
    return block;
}

// Blocks do not record their size, so it is measured from the start of the allocation: the head of
// a further block, but the pool itself for the first. The poison must go before the memory returns
// to its source.
void free_allocation(xq_pool_factory *factory, void *memory, const void *end)
{
    const std::size_t size = bytes_between(memory, end);
    xq::platform::unpoison(memory, size);
    factory->policy.block_free(factory, memory, size);
}

/// The increment, or as many increments as the request needs.
std::size_t next_block_size(const xq_pool *pool, std::size_t request)
{
    // An increment of 1000 and a need of 2500 give 3 increments, 3000, which an alignment of 16
    // rounds to 3008. A need of exactly 2000 also gives 3. The caller has bounded both numbers by
    // max_size, so nothing here overflows.
    const std::size_t needed = round_up(request) + sizeof(xq_pool_block);
    const std::size_t increments = pool->increment < needed ? needed / pool->increment + 1 : 1;
    return round_up(pool->increment * increments);
}

void set_sizes_to_first_block(xq_pool *pool)
{
    // Counted from the pool, not from the block's head, since the pool lies in front of it in the
    // same allocation.
    pool->capacity.store(bytes_between(pool, first_block(pool)->end), std::memory_order_relaxed);
    pool->used.store(XQ_POOL_OVERHEAD, std::memory_order_relaxed);
}

// `size` must be a multiple of the alignment and at least XQ_POOL_OVERHEAD. The factory is set
// here because xq_pool_init_int may read its policy.
xq_pool *construct_pool(xq_pool_factory *factory, void *memory, std::size_t size)
{
    auto *pool = new (memory) xq_pool;
    pool->factory = factory;
    add_block(pool, pool + 1, size - sizeof(xq_pool));
    set_sizes_to_first_block(pool);
    return pool;
}

void *refuse(xq_pool *pool, std::size_t size)
{
    pool->on_no_memory(pool, size);
    return nullptr;
}

} // namespace

void *xq::pool_detail::take_from_any_block(xq_pool *pool, std::size_t size)
{
    // Older blocks can still have room, left when a request too large for them brought in a new
    // one.
    for (xq_pool_block &block : pool->blocks)
        if (fits(block, size))
            return take(pool, block, size);

    // An increment of 0 must stop here: buffer_factory has no block_alloc to call. The other
    // limits keep next_block_size from overflowing.
    if (pool->increment == 0 || pool->increment > max_size || size > max_size)
        return refuse(pool, size);

    const std::size_t block_size = next_block_size(pool, size);
    void *memory = pool->factory->policy.block_alloc(pool->factory, block_size);
    if (!memory)
        return refuse(pool, block_size);

    pool->capacity.fetch_add(block_size, std::memory_order_relaxed);
    // Only the new head is added; take counts the request itself.
    pool->used.fetch_add(sizeof(xq_pool_block), std::memory_order_relaxed);
    return take(pool, *add_block(pool, memory, block_size), size);
}

void *xq_pool_calloc(xq_pool *pool, std::size_t count, std::size_t element_size)
{
    // A product that overflows arrives as SIZE_MAX, which fits no block, so it ends in the
    // no-memory callback.
    const std::size_t size = xq::pool_detail::array_size(count, element_size);
    void *memory = xq_pool_alloc(pool, size);
    return memory && size <= max_size ? std::memset(memory, 0, size) : nullptr;
}

xq_pool *xq_pool_create(xq_pool_factory *factory, const char *name, std::size_t initial_size, std::size_t increment,
                        xq_pool_callback on_no_memory)
{
    if (!factory || !factory->create_pool)
        return nullptr;
    return factory->create_pool(factory, name, initial_size, increment, on_no_memory);
}

xq_pool *xq_pool_create_on_buffer(const char *name, std::span<std::byte> buffer)
{
    void *memory = buffer.data();
    std::size_t size = buffer.size();
    // std::align moves `memory` up to the alignment and takes the skipped bytes off `size`: a
    // buffer that starts 8 bytes past a multiple of 16 loses 8. It fails when less than the
    // overhead remains.
    if (!memory || !std::align(XQ_POOL_ALIGNMENT, XQ_POOL_OVERHEAD, memory, size))
        return nullptr;

    // Rounded down, since the end must stay inside the buffer; fits relies on a block's room being
    // a multiple of the alignment.
    xq_pool *pool = construct_pool(&buffer_factory, memory, size - size % XQ_POOL_ALIGNMENT);
    // The null callback selects buffer_factory's, which throws.
    xq_pool_init_int(pool, name, 0, nullptr);
    return pool;
}

void xq_pool_release(xq_pool *pool)
{
    if (pool && pool->factory->release_pool)
        pool->factory->release_pool(pool->factory, pool);
}

void xq_pool_reset(xq_pool *pool)
{
    // Each block is unlinked before it is freed, because its link lies inside it. The first is
    // kept, as the pool lives there.
    while (pool->blocks.front() != first_block(pool)) {
        xq_pool_block *block = pool->blocks.pop_front();
        free_allocation(pool->factory, block, block->end);
    }
    rewind(first_block(pool));
    set_sizes_to_first_block(pool);
}

std::size_t xq_pool_get_capacity(const xq_pool *pool)
{
    return pool->capacity.load(std::memory_order_relaxed);
}

std::size_t xq_pool_get_used_size(const xq_pool *pool)
{
    return pool->used.load(std::memory_order_relaxed);
}

xq_pool *xq_pool_create_int(xq_pool_factory *factory, const char *name, std::size_t initial_size, std::size_t increment,
                            xq_pool_callback on_no_memory)
{
    // Failures here give null without calling on_no_memory, as there is no pool yet to pass to it.
    if (initial_size < XQ_POOL_OVERHEAD || initial_size > max_size)
        return nullptr;

    void *memory = factory->policy.block_alloc(factory, round_up(initial_size));
    if (!memory)
        return nullptr;

    // The same rounded size as was allocated, because free_allocation later derives from it the
    // size it gives to block_free.
    xq_pool *pool = construct_pool(factory, memory, round_up(initial_size));
    xq_pool_init_int(pool, name, increment, on_no_memory);
    return pool;
}

void xq_pool_init_int(xq_pool *pool, const char *name, std::size_t increment, xq_pool_callback on_no_memory)
{
    pool->name = {name, pool};
    pool->increment = increment;
    pool->on_no_memory = on_no_memory ? on_no_memory : pool->factory->policy.on_no_memory;
}

void xq_pool_destroy_int(xq_pool *pool)
{
    // Further blocks must go first: their list is in the pool, whose memory the next line frees
    // along with the first block.
    xq_pool_reset(pool);
    free_allocation(pool->factory, pool, first_block(pool)->end);
}

void *xq_pool_policy_block_alloc(xq_pool_factory *factory, std::size_t size)
{
    if (factory->on_block_alloc && !factory->on_block_alloc(factory, size))
        return nullptr;

    void *memory = std::malloc(size);
    // on_block_alloc has already accepted this size, so on_block_free is told of it again when
    // malloc fails, to keep the two in balance.
    if (!memory && factory->on_block_free)
        factory->on_block_free(factory, size);
    return memory;
}

void xq_pool_policy_block_free(xq_pool_factory *factory, void *memory, std::size_t size)
{
    if (factory->on_block_free)
        factory->on_block_free(factory, size);
    std::free(memory);
}

void xq_pool_policy_on_no_memory(xq_pool *, std::size_t)
{
    // This does not return, so under the default policy refuse never gets to give null.
    xq_exception_throw(xq_no_memory_exception_id());
}
