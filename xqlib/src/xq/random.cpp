/*
 * Serves numbers from a seedable pseudo-random generator and, apart from it, bytes from the secure
 * source, on which the 32-bit number, the hexadecimal strings and the unique ids are all built.
 */
#include <xq/random.hpp>

#include <xq/platform/random.hpp>
#include <xq/pool.hpp>
#include <xq/text_writer.hpp>

std::int32_t xq_rand()
{
    // With bit 31 cleared the result is never negative, so callers may use a remainder of it as an
    // offset.
    return static_cast<std::int32_t>(xq::platform::pseudo_random() & 0x7fff7fff);
}

void xq_srand(unsigned seed)
{
    xq::platform::seed_pseudo_random(seed);
}

void xq_random_bytes(xq::mutable_bytes out)
{
    xq::platform::secure_random_bytes(out);
}

std::uint32_t xq_random_u32()
{
    std::uint8_t value[4];
    xq_random_bytes(value);
    return xq::byte_reader{value}.be32();
}

xq_str xq_random_string_create(std::span<char> buffer)
{
    xq::text_writer out{buffer};
    // 16 random bytes make 32 digits, so a unique id takes a single round and an empty buffer
    // none.
    while (out.remaining() > 0) {
        std::uint8_t piece[16];
        xq_random_bytes(piece);
        out.hex(piece);
    }
    return out.str();
}

xq_str xq_guid_string_generate(std::span<char, xq_guid_string_length()> buffer)
{
    return xq_random_string_create(buffer);
}

xq_str xq_guid_string_create(xq_pool *pool)
{
    constexpr std::size_t length = xq_guid_string_length();
    return xq_guid_string_generate(xq::pool_buffer<char>(pool, length).first<length>());
}
