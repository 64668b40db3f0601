/*
 * Keeps running statistics without storing the series, and provides the integer square root and
 * the short number text used to show them.
 */
#include <xq/math.hpp>

#include <xq/text_writer.hpp>

#include <algorithm>
#include <bit>
#include <cmath>

void xq_math_stat_update(xq_math_stat *stat, std::int32_t value)
{
    // The first value must replace the initial zeros, or a series of 5 and 7 would report a
    // minimum of 0.
    const bool first = stat->count++ == 0;
    stat->last = value;
    stat->min = first ? value : std::min(stat->min, value);
    stat->max = first ? value : std::max(stat->max, value);

    // The distance from the old mean is later multiplied by that from the new one. For 2 and then
    // 4, the second step adds (4 - 3) * 2 = 2.
    const float deviation = static_cast<float>(value) - stat->exact_mean;
    stat->exact_mean += deviation / static_cast<float>(stat->count);
    // A float can round a mean near the limits to just outside them.
    stat->mean = static_cast<std::int32_t>(std::clamp<double>(stat->exact_mean + 0.5, INT32_MIN, INT32_MAX));
    stat->squared_deviations += std::trunc((static_cast<float>(value) - stat->exact_mean) * deviation);
}

std::uint32_t xq_math_stat_get_stddev(const xq_math_stat *stat)
{
    if (stat->count == 0 || stat->squared_deviations <= 0)
        return 0;
    return xq_isqrt(static_cast<std::uint64_t>(stat->squared_deviations / stat->count));
}

std::uint32_t xq_isqrt(std::uint64_t value)
{
    if (value == 0)
        return 0;

    // Newton's iteration from above falls steadily until it reaches the root.
    std::uint64_t root = std::uint64_t{1} << (std::bit_width(value) + 1) / 2;
    // For 10 the root starts at 4, falls to 3, and stops because (3 + 10 / 3) / 2 is 3 again.
    for (std::uint64_t next = (root + value / root) / 2; next < root; next = (root + value / root) / 2)
        root = next;
    return static_cast<std::uint32_t>(root);
}

const char *xq_format_scaled_number(std::span<char> buffer, std::uint64_t value)
{
    // Digits are cut off, not rounded: 999,999 gives "999.9K".
    xq::text_writer out{buffer};
    if (value < 1000)
        out << value;
    else if (value < 1'000'000)
        out << value / 1000 << '.' << value % 1000 / 100 << 'K';
    else
        (out << value / 1'000'000 << '.').decimal(value % 1'000'000 / 10'000, 2) << 'M';
    return out.c_str();
}
