/*
 * Computes a CRC-32 one byte at a time with a table built at compile time. The context holds a
 * finished value between calls, so data may be split over updates at will with the same result.
 */
#include <xqlib-util/crc32.hpp>

#include <array>
#include <utility>

namespace {

constexpr std::uint32_t reflected_polynomial = 0xedb88320;

/// What dividing each byte by the polynomial leaves.
constexpr auto remainders = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t byte = 0; byte < table.size(); ++byte) {
        std::uint32_t value = byte;
        for (int bit = 0; bit < 8; ++bit)
            value = (value >> 1) ^ (value & 1 ? reflected_polynomial : 0);
        table[byte] = value;
    }
    return table;
}();

} // namespace

void xq_crc32_init(xq_crc32_context *context)
{
    *context = {};
}

void xq_crc32_update(xq_crc32_context *context, xq::bytes data)
{
    // Undoes the inversion that ended the last call. A fresh context's 0 becomes the all-ones
    // start value, and an empty update leaves the value as it was.
    std::uint32_t value = ~context->value;
    for (const std::uint8_t byte : data)
        value = (value >> 8) ^ remainders[(value ^ byte) & 0xff];
    context->value = ~value;
}

std::uint32_t xq_crc32_final(xq_crc32_context *context)
{
    return std::exchange(context->value, 0);
}

std::uint32_t xq_crc32_calc(xq::bytes data)
{
    xq_crc32_context context;
    xq_crc32_update(&context, data);
    return xq_crc32_final(&context);
}
