// Tells AddressSanitizer which parts of a pool's blocks are in use; to it a block is one live allocation.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define XQ_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#define XQ_ADDRESS_SANITIZER __has_feature(address_sanitizer)
#else
#define XQ_ADDRESS_SANITIZER 0
#endif

#if XQ_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace xq::platform {

inline void poison([[maybe_unused]] const void *memory, [[maybe_unused]] std::size_t size)
{
#if XQ_ADDRESS_SANITIZER
    __asan_poison_memory_region(memory, size);
#endif
}

inline void unpoison([[maybe_unused]] const void *memory, [[maybe_unused]] std::size_t size)
{
#if XQ_ADDRESS_SANITIZER
    __asan_unpoison_memory_region(memory, size);
#endif
}

} // namespace xq::platform
