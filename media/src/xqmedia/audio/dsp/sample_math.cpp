/*
 * Measures how loud a block of samples is, linearly or on a logarithmic scale, and applies gain.
 */
#include <xqmedia/audio/dsp/sample_math.hpp>

#include <xqmedia/audio/dsp/companding.hpp>

#include <cstdlib>

unsigned xqmedia_calc_avg_signal(xqmedia::samples block)
{
    if (block.empty())
        return 0;

    std::uint64_t sum = 0;
    xqmedia::for_each_index(block.size(), [&](std::size_t i) { sum += static_cast<unsigned>(std::abs(block[i])); });
    return static_cast<unsigned>(sum / block.size());
}

unsigned xqmedia::signal_level(unsigned average)
{
    // Mu-law codes have inverted bits: 0 compresses to 0xFF, and the exclusive-or turns that back
    // into 0.
    return ulaw.compress(static_cast<std::int16_t>(average)) ^ 0xFFu;
}

void xqmedia::amplify(mutable_samples block, float gain)
{
    for (std::int16_t &sample : block)
        sample = saturate(sample * gain);
}
