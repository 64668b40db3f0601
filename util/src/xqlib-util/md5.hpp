// MD5 (RFC 1321), for digest authentication and STUN's long-term keys.
#pragma once

#include <xqlib-util/block_hash.hpp>

using xq_md5_digest = std::array<std::uint8_t, 16>;

struct xq_md5_context : xq::block_hash<4> {};

void xq_md5_init(xq_md5_context *context);
void xq_md5_update(xq_md5_context *context, xq::bytes data);
/// Also zeroes the context.
[[nodiscard]] xq_md5_digest xq_md5_final(xq_md5_context *context);
