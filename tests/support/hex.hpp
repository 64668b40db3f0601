// Bytes written as hexadecimal digits, for packets that a test spells out by hand.
#pragma once

#include <xq/ascii.hpp>

#include <string>
#include <string_view>

namespace xq::test {

/// Into a string or a vector of bytes. Blanks between the digits are skipped, and a last odd digit is dropped.
template <class Bytes = std::string>
Bytes from_hex(std::string_view digits)
{
    Bytes bytes;
    int high = -1;
    for (const char c : digits) {
        if (c == ' ')
            continue;
        if (high >= 0)
            bytes.push_back(static_cast<typename Bytes::value_type>(high << 4 | hex_value(c)));
        high = high < 0 ? hex_value(c) : -1;
    }
    return bytes;
}

} // namespace xq::test
