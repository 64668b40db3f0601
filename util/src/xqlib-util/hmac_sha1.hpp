// HMAC (RFC 2104) over SHA-1, for STUN's MESSAGE-INTEGRITY.
#pragma once

#include <xqlib-util/sha1.hpp>

struct xq_hmac_sha1_context {
    xq_sha1_context sha1;
    std::array<std::uint8_t, xq::hash_block_size> outer_pad{};
};

/// The key may have any length.
void xq_hmac_sha1_init(xq_hmac_sha1_context *context, xq::bytes key);
void xq_hmac_sha1_update(xq_hmac_sha1_context *context, xq::bytes data);
/// Also zeroes the context.
[[nodiscard]] xq_sha1_digest xq_hmac_sha1_final(xq_hmac_sha1_context *context);
