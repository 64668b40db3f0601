#include <tests/support/allocation_counter.hpp>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZER_OWNS_HEAP 1
#elif defined(__has_feature)
#define SANITIZER_OWNS_HEAP (__has_feature(address_sanitizer) || __has_feature(thread_sanitizer))
#else
#define SANITIZER_OWNS_HEAP 0
#endif

namespace {

thread_local std::size_t allocations = 0;

} // namespace

extern "C" {

#if SANITIZER_OWNS_HEAP

// The sanitizers call this after each allocation.
void __sanitizer_malloc_hook(const volatile void *, std::size_t)
{
    ++allocations;
}

#else

// Functions of these names in the executable take the place of the C library's, for every library.

void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *memory, std::size_t size);

void *malloc(std::size_t size) noexcept
{
    ++allocations;
    return __libc_malloc(size);
}

void *calloc(std::size_t count, std::size_t size) noexcept
{
    ++allocations;
    return __libc_calloc(count, size);
}

void *realloc(void *memory, std::size_t size) noexcept
{
    ++allocations;
    return __libc_realloc(memory, size);
}

#endif

} // extern "C"

namespace xq::test {

allocation_counter::allocation_counter() : start_{allocations} {}

std::size_t allocation_counter::count() const
{
    return allocations - start_;
}

} // namespace xq::test
