#include <app/actions/numbers.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace app {

std::optional<std::int32_t> parse_whole_number(xq_str text, number_range range)
{
    // More digits than this are outside every 32-bit range; refusing them also keeps the sum below from overflowing.
    constexpr std::size_t max_digits = 10;

    text = xq_str_trim(text);
    const bool negative = text.view().starts_with('-');
    const xq_str digits = text.substr(negative ? 1 : 0);
    if (digits.empty() || digits.size() > max_digits || !std::all_of(digits.begin(), digits.end(), xq::is_digit))
        return std::nullopt;

    std::int64_t value = 0;
    for (const char digit : digits)
        value = value * 10 + (digit - '0');
    value = negative ? -value : value;
    if (value < range.lowest || value > range.highest)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<float> parse_decimal(xq_str text)
{
    const std::string number{xq_str_trim(text)};
    char *end = nullptr;
    const float value = std::strtof(number.c_str(), &end);
    if (number.empty() || end != number.c_str() + number.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace app
