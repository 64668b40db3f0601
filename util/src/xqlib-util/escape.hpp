// Percent escaping (RFC 3986 2.1).
#pragma once

#include <xq/text_writer.hpp>
#include <xqlib-util/char_spec.hpp>

/// Turns each "%" with two hexadecimal digits into its byte; any other "%" stays. A text without "%" is returned as it
/// is, any other as a copy in the pool.
[[nodiscard]] xq_str xq_str_unescape(xq_pool *pool, xq_str text);

/// Appends the text with every character outside `unescaped` as "%" and two lower-case hexadecimal digits.
void xq_str_escape(xq::text_writer &out, xq_str text, const xq_char_spec &unescaped);

/// The same into a buffer, without a NUL. Returns the length, or -1 when it does not fit.
[[nodiscard]] int xq_str_escape(std::span<char> buffer, xq_str text, const xq_char_spec &unescaped);
