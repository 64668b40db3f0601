// Arithmetic on blocks of samples.
#pragma once

#include <xqmedia/audio/frame.hpp>

#include <limits>

/// The average of the absolute values, rounded down; 0 for no samples.
unsigned xqmedia_calc_avg_signal(xqmedia::samples block);

namespace xqmedia {

/// The nearest value that 16 bits can hold. A fraction is cut off.
template <class Number>
constexpr std::int16_t saturate(Number value)
{
    constexpr Number lowest = std::numeric_limits<std::int16_t>::min();
    constexpr Number highest = std::numeric_limits<std::int16_t>::max();
    return static_cast<std::int16_t>(value < lowest ? lowest : value > highest ? highest : value);
}

/// An average absolute value on a logarithmic scale: 0 for silence, 127 for the loudest ordinary signal.
unsigned signal_level(unsigned average);

inline unsigned signal_level(samples block)
{
    return signal_level(xqmedia_calc_avg_signal(block));
}

/// Multiplies each sample, saturating.
void amplify(mutable_samples block, float gain);

/// Calls `operation(index)` for each index below `count`, in runs of a fixed length and then the rest: the shape of
/// loop that compilers turn into vector instructions at their usual level of optimisation.
template <class Operation>
[[gnu::always_inline]] inline void for_each_index(std::size_t count, Operation &&operation)
{
    constexpr std::size_t run = 32;
    std::size_t start = 0;
    for (; start + run <= count; start += run)
        for (std::size_t i = 0; i < run; ++i)
            operation(start + i);
    for (; start < count; ++start)
        operation(start);
}

} // namespace xqmedia
