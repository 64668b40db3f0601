// The CRC-32 of ITU-T V.42, as in STUN's FINGERPRINT (RFC 5389 15.5).
#pragma once

#include <xq/bytes.hpp>

struct xq_crc32_context {
    /// The CRC of everything so far.
    std::uint32_t value = 0;
};

void xq_crc32_init(xq_crc32_context *context);
void xq_crc32_update(xq_crc32_context *context, xq::bytes data);
/// Also zeroes the context.
[[nodiscard]] std::uint32_t xq_crc32_final(xq_crc32_context *context);

/// The CRC of one buffer.
[[nodiscard]] std::uint32_t xq_crc32_calc(xq::bytes data);
