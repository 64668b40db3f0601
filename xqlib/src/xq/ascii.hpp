// Character classes and case folding for protocol text: ASCII only, whatever the locale.
#pragma once

namespace xq {

constexpr bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

constexpr bool is_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool is_alnum(char c)
{
    return is_alpha(c) || is_digit(c);
}

/// Blank, tab, LF, vertical tab, form feed or CR.
constexpr bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

constexpr char to_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

constexpr char to_upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

/// The value of a hexadecimal digit of either case, or -1.
constexpr int hex_value(char c)
{
    if (is_digit(c))
        return c - '0';
    const char lower = to_lower(c);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

constexpr bool is_xdigit(char c)
{
    return hex_value(c) >= 0;
}

/// The lower-case hexadecimal digit of the low four bits.
constexpr char hex_digit(unsigned value)
{
    return "0123456789abcdef"[value & 0xf];
}

} // namespace xq
