/*
 * Carries audio between a port and the bridge when their rates, channels or frame times differ.
 * read collects whole port frames in one queue until they cover a tick, then resamples that much;
 * write resamples a tick into the other queue and passes on each port frame that is complete.
 * Channels are converted on the port's side of the resamplers, so both of those run with the
 * bridge's channel count. Equal shapes bypass queues and resamplers. attach must have succeeded
 * before a tick.
 */
#include <xqmedia/audio/bridge/port_adapter_internal.hpp>

#include <xq/pool.hpp>
#include <xqmedia/audio/dsp/channels.hpp>

#include <algorithm>

namespace xqmedia {

namespace {

/// Converts `length` samples of each channel at the start of the buffer, and returns how many samples that makes. Where
/// the channel counts differ, one of them is 1.
std::size_t convert_channels(mutable_samples buffer, std::size_t length, unsigned from, unsigned to)
{
    // The source is the start of the same buffer, so the buffer needs room for the larger of the
    // two channel counts.
    const samples source = buffer.first(length * from);
    if (from < to)
        xqmedia_convert_channel_1ton(buffer, source, to);
    else if (from > to)
        xqmedia_convert_channel_nto1(buffer, source, from, true, 0);
    return length * to;
}

void resample_or_copy(xqmedia_resample *resampler, samples input, mutable_samples output)
{
    if (resampler)
        xqmedia_resample_run(resampler, input, output);
    else
        std::copy(input.begin(), input.end(), output.begin());
}

} // namespace

void port_adapter::sample_queue::drop_front(std::size_t dropped)
{
    std::copy(storage.begin() + dropped, storage.begin() + count, storage.begin());
    count -= dropped;
}

xq_status port_adapter::attach(xq_pool *pool, xqmedia_port *port, frame_shape bridge, xqmedia_resample_method method)
{
    own_ = frame_shape::of(port->info);
    bridge_ = bridge;
    if (!own_.usable())
        return XQ_EINVAL;
    // Rounded to the nearest sample: 160 samples at 8000 Hz last 220.5 samples at 11025 Hz, which
    // gives 221. At equal rates this is exactly the bridge's length, which lets resample_or_copy
    // copy.
    tick_length_ = static_cast<unsigned>((std::uint64_t{own_.clock_rate} * bridge.length() + bridge.clock_rate / 2) /
                                         bridge.clock_rate);

    if (own_ != bridge) {
        // Room for the most that either queue holds: less than a tick left over plus a port frame
        // when receiving, less than a port frame left over plus a tick when sending. The larger
        // channel count leaves space to convert in place.
        const std::size_t capacity =
            std::size_t{own_.length() + tick_length_} * std::max(own_.channel_count, bridge.channel_count);
        received_.storage = xq::pool_array<std::int16_t>(pool, capacity);
        to_send_.storage = xq::pool_array<std::int16_t>(pool, capacity);
    }

    // If the second resampler cannot be made, this frees the first. port_ is set only once nothing
    // can fail any more.
    xq::scope_exit undo{[this] { detach(); }};
    if (own_.clock_rate != bridge.clock_rate) {
        const xqmedia_resample_side port_side{own_.clock_rate, tick_length_ * bridge.channel_count};
        const xqmedia_resample_side bridge_side{bridge.clock_rate, bridge.samples_per_frame};
        XQ_TRY(xqmedia_resample_create(pool, method, bridge.channel_count, port_side, bridge_side, &rx_resampler_));
        XQ_TRY(xqmedia_resample_create(pool, method, bridge.channel_count, bridge_side, port_side, &tx_resampler_));
    }
    undo.dismiss();
    port_ = port;
    return XQ_SUCCESS;
}

void port_adapter::detach()
{
    port_ = nullptr;
    // The exchange leaves null behind, so a second detach does not free a resampler twice.
    xqmedia_resample_destroy(std::exchange(rx_resampler_, nullptr));
    xqmedia_resample_destroy(std::exchange(tx_resampler_, nullptr));
}

/// Whatever of the buffer the port does not fill with audio becomes silence.
xq_status port_adapter::fetch(mutable_samples buffer, bool *is_audio)
{
    xqmedia_frame frame = audio_frame(buffer);
    XQ_TRY(xqmedia_port_get_frame(port_, &frame));
    // The port may have been detached during its own get_frame, and the caller must then stop
    // asking it.
    if (!port_)
        return XQ_EGONE;

    const std::size_t filled = frame.type == XQMEDIA_FRAME_TYPE_AUDIO ? frame.samples().size() : 0;
    // A frame of another type counts as zero samples, so the whole buffer is silenced. The min
    // keeps the start of the fill inside the buffer if the port reports more than it was given
    // room for.
    std::fill(buffer.begin() + std::min(filled, buffer.size()), buffer.end(), 0);
    *is_audio |= filled > 0;
    return XQ_SUCCESS;
}

bool port_adapter::read(mutable_samples frame)
{
    // Samples left over from an earlier tick count as audio, since a tick may be served from them
    // without calling the port.
    bool is_audio = received_.count > 0;
    if (own_ == bridge_)
        return fetch(frame, &is_audio) == XQ_SUCCESS && is_audio;

    const std::size_t needed = std::size_t{tick_length_} * bridge_.channel_count;
    // With a mono port of 240 samples and ticks of 160 at its rate, the first tick fetches one
    // frame and keeps 80, the second fetches another and keeps 160, and the third fetches none.
    while (received_.count < needed) {
        if (fetch(received_.room().first(own_.samples_per_frame), &is_audio) != XQ_SUCCESS)
            return false;
        received_.count += convert_channels(received_.room(), own_.length(), own_.channel_count, bridge_.channel_count);
    }
    resample_or_copy(rx_resampler_, received_.storage.first(needed), frame);
    received_.drop_front(needed);
    return is_audio;
}

xq_timestamp port_adapter::port_time(xq_timestamp bridge_time) const
{
    // Multiplying first keeps the precision: bridge time 640 at 16000 Hz is 320 at 8000 Hz.
    return bridge_time * own_.clock_rate / bridge_.clock_rate;
}

void port_adapter::write(mutable_samples frame, xq_timestamp timestamp)
{
    heartbeat_ = 0;
    if (own_ == bridge_) {
        xqmedia_frame whole = audio_frame(frame, timestamp);
        xqmedia_port_put_frame(port_, &whole);
        return;
    }

    // The resampler's output goes behind what the last tick left over, and is converted there to
    // the port's channels.
    resample_or_copy(tx_resampler_, frame, to_send_.room().first(std::size_t{tick_length_} * bridge_.channel_count));
    to_send_.count += convert_channels(to_send_.room(), tick_length_, bridge_.channel_count, own_.channel_count);

    // A frame that the port refuses is dropped like the others, or the queue would outgrow its storage.
    for (xq_timestamp time = port_time(timestamp); to_send_.count >= own_.samples_per_frame; time += own_.length()) {
        xqmedia_frame piece = audio_frame(to_send_.storage.first(own_.samples_per_frame), time);
        xqmedia_port_put_frame(port_, &piece);
        to_send_.drop_front(own_.samples_per_frame);
    }
}

void port_adapter::write_nothing(xq_timestamp timestamp)
{
    // An incomplete frame from before the pause is dropped, or it would be joined to the audio
    // that follows the pause.
    to_send_.count = 0;
    heartbeat_ += tick_length_;
    // For ticks of 160 and port frames of 240, the first silent tick sends nothing and leaves 160,
    // the second sends one frame and leaves 80, and the third sends one and leaves 0.
    for (xq_timestamp time = port_time(timestamp); heartbeat_ >= own_.length(); time += own_.length()) {
        xqmedia_frame nothing{.timestamp = time};
        xqmedia_port_put_frame(port_, &nothing);
        heartbeat_ -= own_.length();
    }
}

} // namespace xqmedia
