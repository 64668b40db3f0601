// Sums what one slot should hear in a tick, and turns the sum down when 16 bits cannot hold it.
#pragma once

#include <xqmedia/audio/frame.hpp>

struct xq_pool;

namespace xqmedia {

/// A gain in 128ths. It has 64 bits because a level may be any number.
using bridge_gain = std::int64_t;

inline constexpr int bridge_gain_bits = 7;
inline constexpr bridge_gain unity_gain = 1 << bridge_gain_bits;

/// Multiplies each sample, saturating.
void apply_gain(mutable_samples frame, bridge_gain gain);

class mixer {
public:
    void allocate(xq_pool *pool, std::size_t samples_per_frame, unsigned ticks_per_second);

    void add(samples frame);

    /// Hands out the sum, multiplied by `level`, and starts the next one.
    void take(mutable_samples frame, bridge_gain level);
    /// Drops the sum.
    void clear();

private:
    void lower_gain_to_fit();

    std::span<std::int32_t> sum_;
    bool empty_ = true;
    unsigned ticks_per_second_ = 0;
    /// What the sum in hand can bear, and what the previous one got.
    bridge_gain fitting_gain_ = unity_gain;
    bridge_gain last_gain_ = unity_gain;
};

} // namespace xqmedia
