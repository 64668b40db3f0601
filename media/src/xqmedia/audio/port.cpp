/*
 * Fills in port descriptions and forwards calls to a port's own operations, covering null
 * arguments and operations that a port lacks.
 */
#include <xqmedia/audio/port.hpp>

#include <xqmedia/errors.hpp>

xq_status xqmedia_port_info_init(xqmedia_port_info *info, xq_str name, std::uint32_t signature, unsigned clock_rate,
                                 unsigned channel_count, unsigned bits_per_sample, unsigned samples_per_frame)
{
    // PCM has a constant rate, so average and maximum are equal: 8000 Hz, mono, 16 bits gives
    // 128000.
    const std::uint32_t bit_rate = clock_rate * channel_count * bits_per_sample;
    // The frame size is kept only as a time and computed back on demand. 1024 mono samples at
    // 44100 Hz become 23219 us, which rounds back to 1024.
    const xqmedia_audio_format_detail audio{
        .clock_rate = clock_rate,
        .channel_count = channel_count,
        .frame_time_usec = xqmedia::frame_time_usec(clock_rate, channel_count, samples_per_frame),
        .bits_per_sample = bits_per_sample,
        .avg_bps = bit_rate,
        .max_bps = bit_rate,
    };
    *info = {
        .name = name,
        .signature = signature,
        .dir = XQMEDIA_DIR_ENCODING_DECODING,
        .format = {XQMEDIA_FORMAT_PCM, XQMEDIA_TYPE_AUDIO, XQMEDIA_FORMAT_DETAIL_AUDIO, audio},
    };
    return XQ_SUCCESS;
}

xq_status xqmedia_port_get_frame(xqmedia_port *port, xqmedia_frame *frame)
{
    if (!port || !frame)
        return XQ_EINVAL;
    if (!port->get_frame) {
        // Keeps a caller that ignores the status from taking old buffer contents for audio.
        frame->type = XQMEDIA_FRAME_TYPE_NONE;
        return XQ_EINVALIDOP;
    }
    return port->get_frame(port, frame);
}

xq_status xqmedia_port_put_frame(xqmedia_port *port, xqmedia_frame *frame)
{
    if (!port || !frame)
        return XQ_EINVAL;
    return port->put_frame ? port->put_frame(port, frame) : XQ_EINVALIDOP;
}

xq_status xqmedia_port_destroy(xqmedia_port *port)
{
    if (!port)
        return XQ_EINVAL;
    return port->on_destroy ? port->on_destroy(port) : XQ_SUCCESS;
}

xq_status xqmedia::check_same_framing(const xqmedia_port_info &a, const xqmedia_port_info &b)
{
    if (a.clock_rate() != b.clock_rate())
        return XQMEDIA_ENCCLOCKRATE;
    // The count covers all channels, so 20 ms at 8000 Hz in mono (160) and in stereo (320) already
    // differ here. The channel check is reached only when the totals agree.
    if (a.samples_per_frame() != b.samples_per_frame())
        return XQMEDIA_ENCSAMPLESPFRAME;
    if (a.channel_count() != b.channel_count())
        return XQMEDIA_ENCCHANNEL;
    return XQ_SUCCESS;
}
