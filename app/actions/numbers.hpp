// Numbers as a user types them, at a prompt or on a command's line.
//
// A slip of the finger must not read as 0, which names the first account, call and conference port: anything that is
// not wholly a number is none.
#pragma once

#include <xq/str.hpp>

#include <cstdint>
#include <limits>
#include <optional>

namespace app {

struct number_range {
    std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
    std::int32_t highest = std::numeric_limits<std::int32_t>::max();
};

/// Decimal digits after an optional "-", with white space around them. "x", "2x", "1.5", "" and a number outside the
/// range are none.
std::optional<std::int32_t> parse_whole_number(xq_str text, number_range range = {});

/// A finite decimal number, whole or not, with white space around it; none for anything else.
std::optional<float> parse_decimal(xq_str text);

} // namespace app
