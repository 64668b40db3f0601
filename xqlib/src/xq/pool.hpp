// Memory pools. A pool hands out memory by moving a cursor through large blocks and takes it all back at once.
// It has no lock: it is used by the thread that owns its object, or under that object's lock.
#pragma once

#include <xq/exception.hpp>
#include <xq/list.hpp>
#include <xq/object_name.hpp>
#include <xq/platform/sanitizer.hpp>
#include <xq/scope.hpp>
#include <xq/status.hpp>

#include <atomic>
#include <cstddef>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

struct xq_pool;
struct xq_pool_factory;

inline constexpr std::size_t XQ_POOL_ALIGNMENT = alignof(std::max_align_t);

/// Called when a request of `size` bytes cannot be met. The default one throws "XQLIB/No memory"; only where a callback
/// returns does xq_pool_alloc give null.
using xq_pool_callback = void (*)(xq_pool *pool, std::size_t size);

/// The head of each block; the block's memory follows it.
struct alignas(XQ_POOL_ALIGNMENT) xq_pool_block : xq_list_node {
    std::byte *start = nullptr;
    std::byte *cursor = nullptr;
    std::byte *end = nullptr;
};

/// Lies at the start of its own first block. The links are its factory's.
struct alignas(XQ_POOL_ALIGNMENT) xq_pool : xq_list_node {
    xq::object_name name;
    xq_pool_factory *factory = nullptr;
    std::size_t factory_data = 0;
    /// The size of all blocks and what is used of them, heads included. Atomic only so that the factory's dump can
    /// read them from another thread.
    std::atomic<std::size_t> capacity = 0;
    std::atomic<std::size_t> used = 0;
    /// The size of each further block; 0 for a pool that never grows.
    std::size_t increment = 0;
    /// Newest first, and never empty.
    xq_list<xq_pool_block> blocks;
    xq_pool_callback on_no_memory = nullptr;
};

/// What a pool's own bookkeeping takes of its initial size.
inline constexpr std::size_t XQ_POOL_OVERHEAD = sizeof(xq_pool) + sizeof(xq_pool_block);

/// Where a factory's blocks come from.
struct xq_pool_factory_policy {
    void *(*block_alloc)(xq_pool_factory *factory, std::size_t size) = nullptr;
    void (*block_free)(xq_pool_factory *factory, void *memory, std::size_t size) = nullptr;
    xq_pool_callback on_no_memory = nullptr;
};

struct xq_pool_factory {
    xq_pool_factory_policy policy;
    xq_pool *(*create_pool)(xq_pool_factory *factory, const char *name, std::size_t initial_size, std::size_t increment,
                            xq_pool_callback on_no_memory) = nullptr;
    void (*release_pool)(xq_pool_factory *factory, xq_pool *pool) = nullptr;
    void (*dump)(xq_pool_factory *factory, bool detail) = nullptr;
    /// May refuse the block.
    bool (*on_block_alloc)(xq_pool_factory *factory, std::size_t size) = nullptr;
    void (*on_block_free)(xq_pool_factory *factory, std::size_t size) = nullptr;
};

/// Null when there is no memory. The name is a pattern for xq::object_name; a null callback means the policy's.
[[nodiscard]] xq_pool *xq_pool_create(xq_pool_factory *factory, const char *name, std::size_t initial_size,
                                      std::size_t increment, xq_pool_callback on_no_memory = nullptr);

/// A pool inside the caller's buffer that never grows and needs no release; XQ_POOL_OVERHEAD of the buffer is its own.
/// Null when the buffer is too small. xq::stack_pool is the easy way to one.
[[nodiscard]] xq_pool *xq_pool_create_on_buffer(const char *name, std::span<std::byte> buffer);

/// Does nothing for null.
void xq_pool_release(xq_pool *pool);
/// Takes back all allocations, and frees every block but the first.
void xq_pool_reset(xq_pool *pool);

std::size_t xq_pool_get_capacity(const xq_pool *pool);
std::size_t xq_pool_get_used_size(const xq_pool *pool);

// For factories.
xq_pool *xq_pool_create_int(xq_pool_factory *factory, const char *name, std::size_t initial_size, std::size_t increment,
                            xq_pool_callback on_no_memory);
void xq_pool_init_int(xq_pool *pool, const char *name, std::size_t increment, xq_pool_callback on_no_memory);
void xq_pool_destroy_int(xq_pool *pool);

// The default policy: blocks from the heap.
void *xq_pool_policy_block_alloc(xq_pool_factory *factory, std::size_t size);
void xq_pool_policy_block_free(xq_pool_factory *factory, void *memory, std::size_t size);
[[noreturn]] void xq_pool_policy_on_no_memory(xq_pool *pool, std::size_t size);

inline constexpr xq_pool_factory_policy xq_pool_default_policy{
    .block_alloc = xq_pool_policy_block_alloc,
    .block_free = xq_pool_policy_block_free,
    .on_no_memory = xq_pool_policy_on_no_memory,
};

namespace xq::pool_detail {

/// A block's room is a multiple of the alignment, so a size that fits still does when rounded up.
inline bool fits(const xq_pool_block &block, std::size_t size)
{
    return size <= static_cast<std::size_t>(block.end - block.cursor);
}

constexpr std::size_t round_up(std::size_t size)
{
    return (size + XQ_POOL_ALIGNMENT - 1) & ~(XQ_POOL_ALIGNMENT - 1);
}

inline void *take(xq_pool *pool, xq_pool_block &block, std::size_t size)
{
    std::byte *memory = block.cursor;
    block.cursor += round_up(size);
    pool->used.store(pool->used.load(std::memory_order_relaxed) + round_up(size), std::memory_order_relaxed);
    platform::unpoison(memory, size);
    return memory;
}

void *take_from_any_block(xq_pool *pool, std::size_t size);

/// A product that overflows becomes a size that no pool can meet.
constexpr std::size_t array_size(std::size_t count, std::size_t element_size)
{
    std::size_t total = 0;
    return __builtin_mul_overflow(count, element_size, &total) ? SIZE_MAX : total;
}

} // namespace xq::pool_detail

/// Uninitialised memory, aligned for any type, valid until the pool is reset or released.
[[nodiscard]] inline void *xq_pool_alloc(xq_pool *pool, std::size_t size)
{
    xq_pool_block &newest = *pool->blocks.begin();
    return xq::pool_detail::fits(newest, size) ? xq::pool_detail::take(pool, newest, size)
                                               : xq::pool_detail::take_from_any_block(pool, size);
}

/// The same, zero-filled.
[[nodiscard]] void *xq_pool_calloc(xq_pool *pool, std::size_t count, std::size_t element_size);

namespace xq {

namespace pool_detail {

/// For typed allocation, which has no null to return.
inline void *take_or_throw(xq_pool *pool, std::size_t count, std::size_t element_size)
{
    const std::size_t size = array_size(count, element_size);
    void *memory = xq_pool_alloc(pool, size);
    if (!memory)
        xq_pool_policy_on_no_memory(pool, size);
    return memory;
}

} // namespace pool_detail

/// Releases its pool unless that is handed on.
using owned_pool = owned<xq_pool, xq_pool_release>;

/// An object that has a destructor, which its destroy function must run (std::destroy_at) before the pool goes.
template <class Object, class... Arguments>
[[nodiscard]] Object *pool_new_with_destructor(xq_pool *pool, Arguments &&...arguments)
{
    static_assert(alignof(Object) <= XQ_POOL_ALIGNMENT);
    void *memory = pool_detail::take_or_throw(pool, 1, sizeof(Object));
    if constexpr (sizeof...(Arguments) == 0)
        return new (memory) Object();
    else
        return new (memory) Object{std::forward<Arguments>(arguments)...};
}

/// An object in the pool, initialised from the arguments as by braces. Never null: running out of memory throws.
template <class Object, class... Arguments>
[[nodiscard]] Object *pool_new(xq_pool *pool, Arguments &&...arguments)
{
    static_assert(std::is_trivially_destructible_v<Object>, "pools run no destructors");
    return pool_new_with_destructor<Object>(pool, std::forward<Arguments>(arguments)...);
}

/// `count` numbers or characters that are left uninitialised, for a buffer that is written before it is read.
template <class Element>
[[nodiscard]] std::span<Element> pool_buffer(xq_pool *pool, std::size_t count)
{
    static_assert(std::is_trivial_v<Element>);
    return {static_cast<Element *>(pool_detail::take_or_throw(pool, count, sizeof(Element))), count};
}

/// `count` value-initialised elements.
template <class Element>
[[nodiscard]] std::span<Element> pool_array(xq_pool *pool, std::size_t count)
{
    static_assert(std::is_trivially_destructible_v<Element>, "pools run no destructors");
    auto *elements = static_cast<Element *>(pool_detail::take_or_throw(pool, count, sizeof(Element)));
    for (std::size_t i = 0; i < count; ++i)
        new (elements + i) Element();
    return {elements, count};
}

/// A shallow copy of the elements.
template <class Element, std::size_t Extent>
[[nodiscard]] auto pool_copy(xq_pool *pool, std::span<Element, Extent> source)
{
    const auto copy = pool_array<std::remove_const_t<Element>>(pool, source.size());
    for (std::size_t i = 0; i < source.size(); ++i)
        copy[i] = source[i];
    return copy;
}

/// A pool with `Size` bytes of room inside this object, for scratch work.
template <std::size_t Size>
class stack_pool {
public:
    explicit stack_pool(const char *name) : pool_{xq_pool_create_on_buffer(name, buffer_)} {}
    ~stack_pool() { platform::unpoison(buffer_, sizeof buffer_); }
    stack_pool(const stack_pool &) = delete;
    stack_pool &operator=(const stack_pool &) = delete;

    xq_pool *get() const { return pool_; }

private:
    alignas(XQ_POOL_ALIGNMENT) std::byte buffer_[XQ_POOL_OVERHEAD + Size];
    xq_pool *pool_;
};

} // namespace xq
