// The counted string that all libraries pass around, and its helpers.
#pragma once

#include <xq/ascii.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

struct xq_pool;

namespace xq {

/// std::string_view, std::string and their like.
template <class Text>
concept string_like = std::is_class_v<Text> && std::is_convertible_v<const Text &, std::string_view>;

} // namespace xq

/// A view of text that someone else owns, usually a pool or a received packet. It is not NUL-terminated unless its
/// maker says so. Pass it by value; it converts to and from std::string_view, and from literals.
struct xq_str {
    const char *ptr = nullptr;
    std::int32_t len = 0;

    constexpr xq_str() = default;
    constexpr xq_str(const char *text, std::size_t length) : ptr{text}, len{static_cast<std::int32_t>(length)} {}
    constexpr xq_str(const char *text) : xq_str{text, text ? std::char_traits<char>::length(text) : 0} {}

    template <xq::string_like Text>
    constexpr xq_str(const Text &text) : xq_str{std::string_view(text).data(), std::string_view(text).size()}
    {}

    constexpr std::string_view view() const { return {data(), size()}; }
    constexpr operator std::string_view() const { return view(); }

    /// Never null.
    constexpr const char *data() const { return ptr ? ptr : ""; }
    constexpr std::size_t size() const { return static_cast<std::size_t>(len); }
    constexpr bool empty() const { return len == 0; }
    constexpr const char *begin() const { return ptr; }
    constexpr const char *end() const { return ptr + len; }
    constexpr char operator[](std::size_t index) const { return ptr[index]; }

    /// At most `count` characters from `start`; empty when `start` is past the end.
    constexpr xq_str substr(std::size_t start, std::size_t count = std::string_view::npos) const
    {
        const std::size_t skipped = start < size() ? start : size();
        const std::size_t rest = size() - skipped;
        return {ptr + skipped, count < rest ? count : rest};
    }

    template <class Text, class = std::enable_if_t<std::is_convertible_v<const Text &, xq_str>>>
    constexpr bool operator==(const Text &other) const
    {
        return view() == xq_str(other).view();
    }
};

/// The two arguments of a "%.*s".
#define XQ_STR_ARG(text) xq_str(text).len, xq_str(text).data()

/// Wraps a NUL-terminated text; null gives the empty string.
constexpr xq_str xq_str_from_cstr(const char *text)
{
    return {text};
}

// Copies into the caller's buffer, cut to fit it. Each returns the copy.
xq_str xq_str_copy(std::span<char> buffer, xq_str source);
xq_str xq_str_ncopy(std::span<char> buffer, xq_str source, std::size_t max);
/// Leaves room for a NUL and writes it.
xq_str xq_str_ncopy_nul(std::span<char> buffer, xq_str source);
/// Appends to `text`, which starts the buffer.
xq_str xq_str_append(std::span<char> buffer, xq_str text, xq_str suffix);

/// A copy in the pool; an empty string takes no memory.
[[nodiscard]] xq_str xq_str_dup(xq_pool *pool, xq_str source);
/// A copy in the pool with a NUL behind it.
[[nodiscard]] xq_str xq_str_dup_nul(xq_pool *pool, xq_str source);

// Ordering: negative, 0 or positive; a prefix sorts first. The "i" forms ignore ASCII letter case, the "n" forms look
// at no more than `count` characters.
int xq_str_compare(xq_str a, xq_str b);
int xq_str_ncompare(xq_str a, xq_str b, std::size_t count);
int xq_str_icompare(xq_str a, xq_str b);
int xq_str_nicompare(xq_str a, xq_str b, std::size_t count);

/// The first occurrence of the needle, or null; an empty needle is found at the start.
const char *xq_str_find(xq_str haystack, xq_str needle);
const char *xq_str_ifind(xq_str haystack, xq_str needle);

// The text without its leading and/or trailing white space.
[[nodiscard]] xq_str xq_str_ltrim(xq_str text);
[[nodiscard]] xq_str xq_str_rtrim(xq_str text);
[[nodiscard]] xq_str xq_str_trim(xq_str text);

// Digits up to the first non-digit. A value that does not fit saturates, so range-check before narrowing.
std::uint32_t xq_str_to_ulong(xq_str text);
/// Takes an optional sign.
std::int32_t xq_str_to_long(xq_str text);
/// Bases up to 10, and 16; any other gives 0xFFFFFFFF and consumes nothing. `rest` may be null.
std::uint32_t xq_str_to_ulong_base(xq_str text, xq_str *rest, unsigned base);

// Decimal text with a NUL, cut to fit the buffer. Each returns its length.
std::size_t xq_uint_to_decimal(std::uint32_t value, std::span<char> buffer);
std::size_t xq_uint_to_decimal_pad(std::uint32_t value, std::span<char> buffer, unsigned min_width, char fill);

namespace xq {

/// Equality without regard to ASCII letter case.
constexpr bool iequals(xq_str a, xq_str b)
{
    if (a.len != b.len)
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && to_lower(a[i]) != to_lower(b[i]))
            return false;
    return true;
}

constexpr bool istarts_with(xq_str text, xq_str prefix)
{
    return iequals(text.substr(0, prefix.size()), prefix);
}

} // namespace xq
