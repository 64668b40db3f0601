// Character and entity references (XML 1.0, 4.1 and 4.6).
#pragma once

#include <xq/str.hpp>

namespace xqsip::xml {

/// A pool copy that can stand as an element's text or between an attribute's quotes. Bytes that XML cannot carry,
/// control characters and malformed UTF-8, become U+FFFD.
[[nodiscard]] xq_str escape(xq_pool *pool, xq_str text);

/// Resolves the five predefined entities and character references; anything else stays as it is. A text without "&" is
/// returned itself, any other as a pool copy.
[[nodiscard]] xq_str unescape(xq_pool *pool, xq_str text);

} // namespace xqsip::xml
