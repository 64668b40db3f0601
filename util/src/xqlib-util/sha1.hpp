// SHA-1 (FIPS 180-1, RFC 3174).
#pragma once

#include <xqlib-util/block_hash.hpp>

using xq_sha1_digest = std::array<std::uint8_t, 20>;

struct xq_sha1_context : xq::block_hash<5> {};

void xq_sha1_init(xq_sha1_context *context);
void xq_sha1_update(xq_sha1_context *context, xq::bytes data);
/// Also zeroes the context.
[[nodiscard]] xq_sha1_digest xq_sha1_final(xq_sha1_context *context);
