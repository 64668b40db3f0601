// Running statistics, and the arithmetic for showing them.
#pragma once

#include <cstdint>
#include <span>

/// Count, extremes, mean and spread of a series, by Welford's method.
struct xq_math_stat {
    std::int32_t count = 0;
    std::int32_t max = 0;
    std::int32_t min = 0;
    std::int32_t last = 0;
    /// `exact_mean`, rounded.
    std::int32_t mean = 0;
    float exact_mean = 0;
    double squared_deviations = 0;
};

void xq_math_stat_update(xq_math_stat *stat, std::int32_t value);

/// The standard deviation, rounded down; 0 for an empty series.
std::uint32_t xq_math_stat_get_stddev(const xq_math_stat *stat);

/// The square root, rounded down.
std::uint32_t xq_isqrt(std::uint64_t value);

/// Prints a count as "999", "123.4K" or "1.23M" and returns the buffer's text, NUL-terminated.
const char *xq_format_scaled_number(std::span<char> buffer, std::uint64_t value);

namespace xq {

/// A scaled number for the length of an expression: `xq::scaled_number{bytes}.c_str()`.
class scaled_number {
public:
    explicit scaled_number(std::uint64_t value) { xq_format_scaled_number(text_, value); }

    const char *c_str() const { return text_; }

private:
    char text_[24];
};

} // namespace xq
