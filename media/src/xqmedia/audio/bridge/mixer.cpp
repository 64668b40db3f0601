/*
 * Adds up in 32 bits the frames that one slot hears in a tick, and hands the sum out in 16. Each
 * add that pushes the sum out of range lowers the gain that the sum can bear; take applies that
 * gain, smoothed from tick to tick, and clears the sum. allocate has to come first.
 */
#include <xqmedia/audio/bridge/mixer_internal.hpp>

#include <xq/pool.hpp>
#include <xqmedia/audio/dsp/sample_math.hpp>

#include <algorithm>

namespace xqmedia {

namespace {

constexpr std::int32_t largest_sample = std::numeric_limits<std::int16_t>::max();

template <class Value>
void scale(std::span<const Value> values, bridge_gain gain, mutable_samples out)
{
    if (gain == unity_gain)
        for_each_index(out.size(), [&](std::size_t i) { out[i] = saturate(values[i]); });
    else
        for_each_index(out.size(), [&](std::size_t i) { out[i] = saturate(values[i] * gain >> bridge_gain_bits); });
}

} // namespace

void apply_gain(mutable_samples frame, bridge_gain gain)
{
    if (gain != unity_gain)
        scale<std::int16_t>(frame, gain, frame);
}

void mixer::allocate(xq_pool *pool, std::size_t samples_per_frame, unsigned ticks_per_second)
{
    sum_ = xq::pool_array<std::int32_t>(pool, samples_per_frame);
    ticks_per_second_ = ticks_per_second;
}

void mixer::add(samples frame)
{
    // Moved up by half the range, a value that fits in 16 bits has none of the higher bits set.
    std::uint32_t all_bits = 0;
    for_each_index(frame.size(), [&, sum = sum_](std::size_t i) {
        sum[i] += frame[i];
        all_bits |= static_cast<std::uint32_t>(sum[i] + largest_sample + 1);
    });
    empty_ = false;
    // With the shift, -32768 becomes 0 and 32767 becomes 65535, while 32768 or -32769 sets a
    // higher bit.
    if (all_bits > std::numeric_limits<std::uint16_t>::max())
        lower_gain_to_fit();
}

void mixer::lower_gain_to_fit()
{
    std::int32_t peak = largest_sample;
    for_each_index(sum_.size(), [&](std::size_t i) { peak = std::max(peak, std::abs(sum_[i])); });
    // A peak of 65534, two full-scale samples, gives 64, half of unity. As the peak starts at the
    // largest sample, the gain cannot pass unity.
    fitting_gain_ = std::min(fitting_gain_, largest_sample * unity_gain / peak);
}

// The + 1 offsets the division's rounding down: at 50 ticks a second, a gain of 64 on its way back
// to 128 goes to 66 next, but without the + 1 the climb would stall at 78.
void mixer::take(mutable_samples frame, bridge_gain level)
{
    // The gain falls at once, and takes about a second to come back.
    if (fitting_gain_ < last_gain_)
        last_gain_ = fitting_gain_;
    else
        last_gain_ = (fitting_gain_ + ticks_per_second_ * (last_gain_ + 1)) / (ticks_per_second_ + 1);

    scale<std::int32_t>(sum_, last_gain_ * level >> bridge_gain_bits, frame);
    clear();
}

void mixer::clear()
{
    if (!std::exchange(empty_, true))
        std::fill(sum_.begin(), sum_.end(), 0);
    fitting_gain_ = unity_gain;
}

} // namespace xqmedia
