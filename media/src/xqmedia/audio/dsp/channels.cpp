/*
 * Both conversions check the sizes first and then make a single pass whose direction allows work
 * in place: spreading mono out runs backwards, gathering channels together runs forwards.
 */
#include <xqmedia/audio/dsp/channels.hpp>

#include <xqmedia/audio/dsp/sample_math.hpp>

#include <algorithm>
#include <numeric>

xq_status xqmedia_convert_channel_1ton(xqmedia::mutable_samples destination, xqmedia::samples source,
                                       unsigned channel_count)
{
    if (source.empty() || channel_count == 0 || destination.size() / channel_count < source.size())
        return XQ_EINVAL;

    // From the end, so that nothing is overwritten before it has been read.
    for (std::size_t i = source.size(); i-- > 0;)
        std::fill_n(&destination[i * channel_count], channel_count, std::int16_t{source[i]});
    return XQ_SUCCESS;
}

xq_status xqmedia_convert_channel_nto1(xqmedia::mutable_samples destination, xqmedia::samples source,
                                       unsigned channel_count, bool mix, unsigned channel)
{
    // A channel_count of zero is caught by the second test, before anything is divided by it. The
    // channel must be valid even when mixing.
    if (source.empty() || channel >= channel_count || destination.size() < source.size() / channel_count)
        return XQ_EINVAL;

    // A group starts at or after index i, so writing there spoils no group still to be read. An
    // incomplete last group is ignored: 7 stereo samples give 3.
    for (std::size_t i = 0; i < source.size() / channel_count; ++i) {
        const auto group = source.subspan(i * channel_count, channel_count);
        destination[i] =
            mix ? xqmedia::saturate(std::accumulate(group.begin(), group.end(), std::int64_t{0})) : group[channel];
    }
    return XQ_SUCCESS;
}
