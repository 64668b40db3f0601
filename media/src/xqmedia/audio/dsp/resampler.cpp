/*
 * Converts interleaved frames of one fixed length into frames of another, one channel at a time.
 * Each run gathers a channel into a shared float buffer, converts it with libresample or by linear
 * interpolation, and writes the rounded result back to that channel's places. State is carried
 * from frame to frame for each channel, so frames must be passed in order, and one resampler must
 * not be run from two threads at once.
 */
#include <xqmedia/audio/dsp/resampler.hpp>

#include <xq/log.hpp>
#include <xq/pool.hpp>
#include <xqmedia/audio/dsp/sample_math.hpp>

#include <libresample.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr char sender[] = "resample";

/// Rounding inside libresample can move an output sample from one run into its neighbour.
constexpr std::size_t count_jitter = 2;

struct channel_state {
    /// libresample's; null for linear interpolation.
    void *filter = nullptr;
    /// The converted samples that have not been handed out yet.
    std::span<float> converted;
    // Also the index at which filter() appends its next output.
    std::size_t converted_count = 0;
    /// The previous frame's last sample, from which linear interpolation starts.
    float last_input = 0;
};

} // namespace

struct xqmedia_resample {
    // Output length over input length, taken from the frame sizes and not from the clock rates:
    // 160 samples to 320 gives 2.
    double factor = 1;
    /// One channel of the frame in hand.
    std::span<float> input;
    std::size_t output_length = 0;
    std::span<channel_state> channels;
};

namespace {

/// The filter holds back half its width of input for good. The queue starts with as much silence, and so never runs
/// short of a frame.
xq_status open_filters(xq_pool *pool, xqmedia_resample &resampler, bool large_filter)
{
    const void *first = nullptr;
    for (channel_state &channel : resampler.channels) {
        // The first channel opens a filter and the others duplicate it. This happens before any
        // audio is processed, so all channels start from the same state.
        channel.filter = first ? resample_dup(first) : resample_open(large_filter, resampler.factor, resampler.factor);
        if (!channel.filter)
            return XQ_ENOMEM;
        first = resampler.channels[0].filter;

        // If the width were 10 and the factor 2, 20 output samples would be held back. The queue
        // would then start with 22 silent samples and have room for 44 more than one output frame.
        const double held_back = std::ceil(resample_get_filter_width(channel.filter) * resampler.factor);
        channel.converted_count = static_cast<std::size_t>(held_back) + count_jitter;
        channel.converted = xq::pool_array<float>(pool, 2 * channel.converted_count + resampler.output_length);
    }
    return XQ_SUCCESS;
}

void filter(const xqmedia_resample &resampler, channel_state &channel)
{
    const std::span<float> room = channel.converted.subspan(channel.converted_count);
    int used = 0;
    // The zero after the input length says that more input will follow, so the library keeps the
    // tail it cannot convert yet instead of flushing it.
    const int made = resample_process(channel.filter, resampler.factor, resampler.input.data(),
                                      static_cast<int>(resampler.input.size()), 0, &used, room.data(),
                                      static_cast<int>(room.size()));
    // A negative result signals an error and must not reduce the count.
    channel.converted_count += static_cast<std::size_t>(std::max(made, 0));
}

void interpolate(const xqmedia_resample &resampler, channel_state &channel)
{
    const std::span<const float> input = resampler.input;
    const std::size_t length = resampler.output_length;
    for (std::size_t i = 0; i < length; ++i) {
        // Output i lies at i * input / length on the input scale, split into a whole part and a
        // remainder. From 80 to 160 samples, i = 3 gives 240 / 160: next is 1 and the fraction
        // 0.5, halfway between input[0] and input[1]. As i is below length, next stays within the
        // input.
        const std::size_t next = i * input.size() / length;
        const float fraction = static_cast<float>(i * input.size() % length) / static_cast<float>(length);
        // Interpolating towards input[next] from the sample before it delays the signal by one
        // input sample, but needs no look into the next frame.
        const float previous = next ? input[next - 1] : channel.last_input;
        channel.converted[i] = previous + (input[next] - previous) * fraction;
    }
    // Each call fills the queue from its beginning with exactly one frame, so nothing is left over
    // after the run drops it.
    channel.converted_count = length;
    channel.last_input = input.back();
}

void drop_converted(channel_state &channel, std::size_t count)
{
    // Without this limit the subtraction below would wrap when less than a frame is queued.
    count = std::min(count, channel.converted_count);
    std::copy(channel.converted.begin() + count, channel.converted.begin() + channel.converted_count,
              channel.converted.begin());
    channel.converted_count -= count;
}

} // namespace

xq_status xqmedia_resample_create(xq_pool *pool, xqmedia_resample_method method, unsigned channel_count,
                                  xqmedia_resample_side input, xqmedia_resample_side output, xqmedia_resample **out)
{
    const auto usable = [channel_count](xqmedia_resample_side side) {
        return side.clock_rate && side.samples_per_frame && side.samples_per_frame % channel_count == 0;
    };
    // The channel count is tested before usable() takes a remainder by it. A valid side has at
    // least one sample for each channel, which interpolate() needs for its division and for
    // input.back().
    if (!pool || !out || !channel_count || !usable(input) || !usable(output))
        return XQ_EINVAL;

    // The owner closes the filters opened so far if a later step returns early; channels not
    // reached yet have a null filter and are skipped.
    xq::owned<xqmedia_resample, xqmedia_resample_destroy> resampler{xq::pool_new<xqmedia_resample>(pool)};
    resampler->factor = static_cast<double>(output.samples_per_frame) / input.samples_per_frame;
    resampler->input = xq::pool_buffer<float>(pool, input.samples_per_frame / channel_count);
    resampler->output_length = output.samples_per_frame / channel_count;
    resampler->channels = xq::pool_array<channel_state>(pool, channel_count);

    if (method.high_quality) {
        XQ_TRY(open_filters(pool, *resampler, method.large_filter));
    } else {
        for (channel_state &channel : resampler->channels)
            channel.converted = xq::pool_buffer<float>(pool, resampler->output_length);
    }

    XQ_LOG(5, sender, "resample created: %s qualiy, %s filter, in/out rate=%d/%d", method.high_quality ? "high" : "low",
           method.large_filter ? "large" : "small", input.clock_rate, output.clock_rate);
    *out = resampler.release();
    return XQ_SUCCESS;
}

void xqmedia_resample_run(xqmedia_resample *resampler, xqmedia::samples input, xqmedia::mutable_samples output)
{
    if (!resampler)
        return;

    // The input must hold a full input frame of all channels, and the output must have room for a
    // full output frame. Sample i of a channel is at offset + i * stride, so in stereo the second
    // channel uses 1, 3, 5 and so on.
    const std::size_t stride = resampler->channels.size();
    for (std::size_t offset = 0; offset < stride; ++offset) {
        channel_state &channel = resampler->channels[offset];
        // The channel is gathered completely before its results are written, and these go only to
        // its own places. Input and output may therefore start at the same address.
        for (std::size_t i = 0; i < resampler->input.size(); ++i)
            resampler->input[i] = input[offset + i * stride];

        if (channel.filter)
            filter(*resampler, channel);
        else
            interpolate(*resampler, channel);

        for (std::size_t i = 0; i < resampler->output_length; ++i)
            output[offset + i * stride] = xqmedia::saturate(std::rint(channel.converted[i]));
        // Must follow the output loop, as it moves the samples left over to the front for the next
        // run.
        drop_converted(channel, resampler->output_length);
    }
}

void xqmedia_resample_destroy(xqmedia_resample *resampler)
{
    if (!resampler)
        return;
    // Only the filters are closed, since the remaining storage came from the pool. Clearing each
    // pointer keeps a filter from being closed twice.
    for (channel_state &channel : resampler->channels)
        if (channel.filter)
            resample_close(std::exchange(channel.filter, nullptr));
}
