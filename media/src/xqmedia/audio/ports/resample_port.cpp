#include <xqmedia/audio/ports/resample_port.hpp>

#include <xq/pool.hpp>
#include <xqmedia/audio/dsp/resampler.hpp>
#include <xqmedia/errors.hpp>

#include <algorithm>

namespace {

/// The two directions share nothing, so they may run on different threads.
struct resample_port : xqmedia_port {
    xqmedia_port *downstream = nullptr;
    bool destroys_downstream = false;
    xqmedia_resample *get_resampler = nullptr;
    xqmedia_resample *put_resampler = nullptr;
    // Each holds a frame of the downstream port.
    xqmedia::mutable_samples get_buffer;
    xqmedia::mutable_samples put_buffer;
};

xq_status get_frame(xqmedia_port *base, xqmedia_frame *frame)
{
    auto &port = static_cast<resample_port &>(*base);
    if (frame->size < port.info.bytes_per_frame())
        return XQMEDIA_ENCSAMPLESPFRAME;

    xqmedia_frame source = xqmedia::audio_frame(port.get_buffer, frame->timestamp);
    XQ_TRY(xqmedia_port_get_frame(port.downstream, &source));

    frame->type = source.type;
    if (source.type == XQMEDIA_FRAME_TYPE_AUDIO) {
        frame->size = port.info.bytes_per_frame();
        xqmedia_resample_run(port.get_resampler, port.get_buffer, frame->samples());
    } else {
        frame->timestamp = source.timestamp;
        frame->size = std::min(source.samples().size_bytes(), port.info.bytes_per_frame());
        std::copy_n(source.bytes().begin(), frame->size, frame->bytes().begin());
    }
    return XQ_SUCCESS;
}

xq_status put_frame(xqmedia_port *base, xqmedia_frame *frame)
{
    auto &port = static_cast<resample_port &>(*base);
    if (frame->type != XQMEDIA_FRAME_TYPE_AUDIO)
        return xqmedia_port_put_frame(port.downstream, frame);
    if (frame->size != port.info.bytes_per_frame())
        return XQMEDIA_ENCSAMPLESPFRAME;

    xqmedia_resample_run(port.put_resampler, frame->samples(), port.put_buffer);
    xqmedia_frame converted = xqmedia::audio_frame(port.put_buffer, frame->timestamp);
    return xqmedia_port_put_frame(port.downstream, &converted);
}

xq_status on_destroy(xqmedia_port *base)
{
    auto &port = static_cast<resample_port &>(*base);
    xqmedia_resample_destroy(port.get_resampler);
    xqmedia_resample_destroy(port.put_resampler);
    if (port.destroys_downstream)
        xqmedia_port_destroy(std::exchange(port.downstream, nullptr));
    return XQ_SUCCESS;
}

/// The samples of one channel that last as long at the rate as a frame of the format.
unsigned frame_length_at(unsigned clock_rate, const xqmedia_audio_format_detail &format)
{
    // A device is opened with whole milliseconds, of which a frame at 11025 Hz falls a little short.
    const unsigned ms = (format.frame_time_usec + 999) / 1000;
    if (xqmedia::samples_per_frame(format.clock_rate, format.channel_count, ms) == format.samples_per_frame())
        return xqmedia::samples_per_frame(clock_rate, 1, ms);
    return static_cast<unsigned>(std::uint64_t{clock_rate} * format.frame_time_usec / 1'000'000);
}

} // namespace

xq_status xqmedia_resample_port_create(xq_pool *pool, xqmedia_port *downstream, unsigned clock_rate, unsigned options,
                                       xqmedia_port **out)
{
    if (!pool || !downstream || !clock_rate || !out)
        return XQ_EINVAL;
    const xqmedia_audio_format_detail &format = downstream->info.format.audio;
    if (format.bits_per_sample != XQMEDIA_PCM_BITS)
        return XQMEDIA_ENCBITS;

    const xqmedia_resample_side ours{clock_rate, frame_length_at(clock_rate, format) * format.channel_count};
    const xqmedia_resample_side theirs{format.clock_rate, format.samples_per_frame()};
    const xqmedia_resample_method method{.high_quality = !(options & XQMEDIA_RESAMPLE_USE_LINEAR),
                                         .large_filter = !(options & XQMEDIA_RESAMPLE_USE_SMALL_FILTER)};

    xq::owned<resample_port, on_destroy> port{xq::pool_new<resample_port>(pool)};
    xqmedia_port_info_init(&port->info, "resample", XQMEDIA_SIG_PORT_RESAMPLE, clock_rate, format.channel_count,
                           XQMEDIA_PCM_BITS, ours.samples_per_frame);
    port->get_frame = get_frame;
    port->put_frame = put_frame;
    port->on_destroy = on_destroy;
    port->get_buffer = xq::pool_array<std::int16_t>(pool, theirs.samples_per_frame);
    port->put_buffer = xq::pool_array<std::int16_t>(pool, theirs.samples_per_frame);
    XQ_TRY(xqmedia_resample_create(pool, method, format.channel_count, theirs, ours, &port->get_resampler));
    XQ_TRY(xqmedia_resample_create(pool, method, format.channel_count, ours, theirs, &port->put_resampler));

    port->downstream = downstream;
    port->destroys_downstream = !(options & XQMEDIA_RESAMPLE_DONT_DESTROY_DN);
    *out = port.release();
    return XQ_SUCCESS;
}
