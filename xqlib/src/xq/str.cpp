#include <xq/str.hpp>

#include <xq/pool.hpp>
#include <xq/text_writer.hpp>

#include <algorithm>
#include <cstring>

xq_str xq_str_copy(std::span<char> buffer, xq_str source)
{
    const std::size_t count = std::min(buffer.size(), source.size());
    if (count)
        std::memmove(buffer.data(), source.ptr, count);
    return {buffer.data(), count};
}

xq_str xq_str_ncopy(std::span<char> buffer, xq_str source, std::size_t max)
{
    return xq_str_copy(buffer, source.substr(0, max));
}

xq_str xq_str_ncopy_nul(std::span<char> buffer, xq_str source)
{
    if (buffer.empty())
        return {};
    const xq_str copy = xq_str_ncopy(buffer, source, buffer.size() - 1);
    buffer[copy.size()] = '\0';
    return copy;
}

xq_str xq_str_append(std::span<char> buffer, xq_str text, xq_str suffix)
{
    const std::size_t kept = std::min(text.size(), buffer.size());
    return {buffer.data(), kept + xq_str_copy(buffer.subspan(kept), suffix).size()};
}

xq_str xq_str_dup(xq_pool *pool, xq_str source)
{
    return source.empty() ? xq_str{} : xq_str_copy(xq::pool_buffer<char>(pool, source.size()), source);
}

xq_str xq_str_dup_nul(xq_pool *pool, xq_str source)
{
    return xq_str_ncopy_nul(xq::pool_buffer<char>(pool, source.size() + 1), source);
}

int xq_str_compare(xq_str a, xq_str b)
{
    return a.view().compare(b);
}

int xq_str_ncompare(xq_str a, xq_str b, std::size_t count)
{
    return xq_str_compare(a.substr(0, count), b.substr(0, count));
}

int xq_str_icompare(xq_str a, xq_str b)
{
    const auto folded = [](char c) { return static_cast<unsigned char>(xq::to_lower(c)); };
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (const int difference = folded(a[i]) - folded(b[i]))
            return difference;
    return a.len - b.len;
}

int xq_str_nicompare(xq_str a, xq_str b, std::size_t count)
{
    return xq_str_icompare(a.substr(0, count), b.substr(0, count));
}

const char *xq_str_find(xq_str haystack, xq_str needle)
{
    const std::size_t position = haystack.view().find(needle);
    return position == std::string_view::npos ? nullptr : haystack.data() + position;
}

const char *xq_str_ifind(xq_str haystack, xq_str needle)
{
    for (std::size_t position = 0; position + needle.size() <= haystack.size(); ++position)
        if (xq::istarts_with(haystack.substr(position), needle))
            return haystack.data() + position;
    return nullptr;
}

xq_str xq_str_ltrim(xq_str text)
{
    while (!text.empty() && xq::is_space(text[0]))
        text = text.substr(1);
    return text;
}

xq_str xq_str_rtrim(xq_str text)
{
    while (!text.empty() && xq::is_space(text[text.size() - 1]))
        --text.len;
    return text;
}

xq_str xq_str_trim(xq_str text)
{
    return xq_str_rtrim(xq_str_ltrim(text));
}

std::uint32_t xq_str_to_ulong(xq_str text)
{
    std::uint64_t value = 0;
    for (const char c : text) {
        if (!xq::is_digit(c))
            break;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > UINT32_MAX)
            return UINT32_MAX;
    }
    return static_cast<std::uint32_t>(value);
}

std::int32_t xq_str_to_long(xq_str text)
{
    const bool negative = text.view().starts_with('-');
    const bool has_sign = negative || text.view().starts_with('+');
    const std::int64_t magnitude = xq_str_to_ulong(text.substr(has_sign ? 1 : 0));
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(negative ? -magnitude : magnitude, INT32_MIN, INT32_MAX));
}

std::uint32_t xq_str_to_ulong_base(xq_str text, xq_str *rest, unsigned base)
{
    const bool supported = base <= 10 || base == 16;
    std::uint64_t value = supported ? 0 : UINT32_MAX;
    for (; supported && !text.empty(); text = text.substr(1)) {
        const auto digit = static_cast<unsigned>(xq::hex_value(text[0]));
        if (digit >= base)
            break;
        value = std::min<std::uint64_t>(value * base + digit, UINT32_MAX);
    }
    if (rest)
        *rest = text;
    return static_cast<std::uint32_t>(value);
}

std::size_t xq_uint_to_decimal(std::uint32_t value, std::span<char> buffer)
{
    return xq_uint_to_decimal_pad(value, buffer, 0, ' ');
}

std::size_t xq_uint_to_decimal_pad(std::uint32_t value, std::span<char> buffer, unsigned min_width, char fill)
{
    xq::text_writer out{buffer};
    return xq_str{out.decimal(value, min_width, fill).c_str()}.size();
}
