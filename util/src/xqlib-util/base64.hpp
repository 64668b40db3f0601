// Base64 (RFC 4648), for the keys in SDP's crypto attributes.
#pragma once

#include <xq/bytes.hpp>
#include <xq/status.hpp>

/// The room that xq_base64_encode demands for `length` bytes.
constexpr std::size_t xq_base64_encode_size(std::size_t length)
{
    return length * 4 / 3 + 3;
}

/// The room that xq_base64_decode demands for `length` characters, trailing "=" not counted.
constexpr std::size_t xq_base64_decode_size(std::size_t length)
{
    return length * 3 / 4;
}

/// Writes padded text without a NUL, and tells its length. XQ_ETOOSMALL for less than the room above.
[[nodiscard]] xq_status xq_base64_encode(xq::bytes data, std::span<char> buffer, std::size_t *length);

/// Characters outside the alphabet are skipped, and padding is optional. XQ_ETOOSMALL for less than the room above.
[[nodiscard]] xq_status xq_base64_decode(xq_str text, xq::mutable_bytes buffer, std::size_t *length);
