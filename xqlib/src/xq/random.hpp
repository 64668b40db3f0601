// Random numbers and unique strings. Any thread may call.
#pragma once

#include <xq/bytes.hpp>
#include <xq/str.hpp>

/// A number from 0 to 0x7FFF7FFF (bits 15 and 31 are always 0) from the process's one generator. It is predictable and
/// tests steer it: for jitter and choices, never for secrets.
std::int32_t xq_rand();
void xq_srand(unsigned seed);

// From the operating system's random source: fit for keys, passwords and ids that must not be guessed.
void xq_random_bytes(xq::mutable_bytes out);
std::uint32_t xq_random_u32();
/// Fills the buffer with lower-case hexadecimal digits, without a NUL, and returns them.
xq_str xq_random_string_create(std::span<char> buffer);

constexpr std::size_t xq_guid_string_length()
{
    return 32;
}

/// A new unique string of 32 lower-case hexadecimal digits, in the buffer or in the pool.
xq_str xq_guid_string_generate(std::span<char, xq_guid_string_length()> buffer);
[[nodiscard]] xq_str xq_guid_string_create(xq_pool *pool);
