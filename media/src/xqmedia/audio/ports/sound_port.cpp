#include <xqmedia/audio/ports/sound_port.hpp>

#include <xq/lock_guard.hpp>
#include <xq/log.hpp>
#include <xq/pool.hpp>
#include <xqmedia/audio/echo/echo.hpp>
#include <xqmedia/errors.hpp>

#include <algorithm>

struct xqmedia_snd_port {
    xqmedia_snd_port_param param;
    /// The capture device's; 0 when there is none.
    unsigned device_caps = 0;
    xqmedia_aud_stream *stream = nullptr;

    /// Guards all that follows, and is held while the media port is called.
    xq_mutex *mutex = nullptr;
    xqmedia_port *port = nullptr;
    xqmedia_echo_state *echo = nullptr;
    int echo_tail_ms = 0;
    unsigned echo_options = 0;
    /// With nothing played there is no echo, so the canceller rests.
    bool echo_suspended = false;
    unsigned silent_frames = 0;
};

namespace {

constexpr char sender[] = "sound_port";

constexpr int default_echo_tail_ms = 128;
constexpr unsigned silent_seconds_before_suspension = 5;

using owned_echo = xq::owned<xqmedia_echo_state, xqmedia_echo_destroy>;

// The device's thread.

void note_silent_frame(xqmedia_snd_port &snd)
{
    const xqmedia_aud_param &format = snd.param.base;
    if (++snd.silent_frames > format.clock_rate / format.samples_per_frame * silent_seconds_before_suspension) {
        snd.echo_suspended = true;
        XQ_LOG(4, sender, "EC suspended because of inactivity");
    }
}

void note_audible_frame(xqmedia_snd_port &snd)
{
    if (std::exchange(snd.echo_suspended, false))
        XQ_LOG(4, sender, "EC activated");
    snd.silent_frames = 0;
}

void fetch_pcm(xqmedia_snd_port &snd, xqmedia_frame *frame)
{
    const xqmedia::mutable_samples buffer = frame->samples();
    xq::lock_guard guard{snd.mutex};
    const bool audible =
        xqmedia_port_get_frame(snd.port, frame) == XQ_SUCCESS && frame->type == XQMEDIA_FRAME_TYPE_AUDIO;
    if (!audible) {
        std::fill(buffer.begin(), buffer.end(), 0);
        *frame = xqmedia::audio_frame(buffer, frame->timestamp);
    }

    if (!snd.echo || (snd.echo_suspended && !audible))
        return;
    if (audible)
        note_audible_frame(snd);
    else
        note_silent_frame(snd);
    xqmedia_echo_playback(snd.echo, buffer);
}

/// False when no media port is attached.
bool fetch_extended(xqmedia_snd_port &snd, xqmedia_frame *frame)
{
    xq::lock_guard guard{snd.mutex};
    if (xqmedia_port_get_frame(snd.port, frame) != XQ_SUCCESS)
        frame->type = XQMEDIA_FRAME_TYPE_NONE;
    return snd.port != nullptr;
}

xq_status play_pcm(void *user_data, xqmedia_frame *frame)
{
    auto &snd = *static_cast<xqmedia_snd_port *>(user_data);
    fetch_pcm(snd, frame);
    if (snd.param.on_play_frame)
        snd.param.on_play_frame(snd.param.user_data, frame);
    return XQ_SUCCESS;
}

xq_status play_extended(void *user_data, xqmedia_frame *frame)
{
    auto &snd = *static_cast<xqmedia_snd_port *>(user_data);
    if (fetch_extended(snd, frame) && snd.param.on_play_frame)
        snd.param.on_play_frame(snd.param.user_data, frame);
    return XQ_SUCCESS;
}

/// For every format, since only a PCM stream ever has a canceller.
xq_status record(void *user_data, xqmedia_frame *frame)
{
    auto &snd = *static_cast<xqmedia_snd_port *>(user_data);
    if (snd.param.on_rec_frame)
        snd.param.on_rec_frame(snd.param.user_data, frame);

    xq::lock_guard guard{snd.mutex};
    if (!snd.port)
        return XQ_SUCCESS;
    if (snd.echo && !snd.echo_suspended)
        xqmedia_echo_capture(snd.echo, frame->samples());
    xqmedia_port_put_frame(snd.port, frame);
    return XQ_SUCCESS;
}

// Echo cancellation, in the device or in software.

bool device_cancels_echo(const xqmedia_snd_port &snd, unsigned options)
{
    return snd.device_caps & XQMEDIA_AUD_DEV_CAP_EC && !(options & XQMEDIA_ECHO_USE_SW_ECHO);
}

xq_status set_device_canceller(xqmedia_snd_port &snd, int tail_ms)
{
    const bool wanted = tail_ms != 0;
    int enabled = 0;
    XQ_TRY(xqmedia_aud_stream_get_cap(snd.stream, XQMEDIA_AUD_DEV_CAP_EC, &enabled));
    if (wanted != (enabled != 0))
        XQ_TRY(xqmedia_aud_stream_set_cap(snd.stream, XQMEDIA_AUD_DEV_CAP_EC, wanted));
    if (!wanted)
        return XQ_SUCCESS;
    if (!(snd.device_caps & XQMEDIA_AUD_DEV_CAP_EC_TAIL))
        return XQMEDIA_EAUD_INVCAP;
    return xqmedia_aud_stream_set_cap(snd.stream, XQMEDIA_AUD_DEV_CAP_EC_TAIL, tail_ms);
}

bool has_canceller(xqmedia_snd_port &snd, int tail_ms, unsigned options)
{
    xq::lock_guard guard{snd.mutex};
    return snd.echo_tail_ms == tail_ms && snd.echo_options == options;
}

/// Returns the previous one, to be destroyed once the device's thread can run again.
owned_echo install_canceller(xqmedia_snd_port &snd, xqmedia_echo_state *echo, int tail_ms, unsigned options)
{
    xq::lock_guard guard{snd.mutex};
    snd.echo_tail_ms = echo ? tail_ms : 0;
    snd.echo_options = options;
    snd.echo_suspended = false;
    snd.silent_frames = 0;
    return owned_echo{std::exchange(snd.echo, echo)};
}

xq_status set_software_canceller(xqmedia_snd_port &snd, xq_pool *pool, int tail_ms, unsigned options)
{
    if (has_canceller(snd, tail_ms, options)) {
        XQ_LOG(5, sender, "xqmedia_snd_port_set_ec() ignored, no change in settings");
        return XQ_SUCCESS;
    }

    xqmedia_aud_param format;
    XQ_TRY(xqmedia_aud_stream_get_param(snd.stream, &format));
    if (format.ext_format.id != XQMEDIA_FORMAT_PCM)
        return XQ_EINVALIDOP;

    xqmedia_echo_state *echo = nullptr;
    xq_status status = XQ_SUCCESS;
    if (tail_ms) {
        // An estimate on the short side: echo that comes later still falls within the tail, but none may come earlier.
        const auto latency_ms = static_cast<unsigned>(std::int64_t{format.output_latency_ms} * 3 / 4);
        status = xqmedia_echo_create2(pool, format.clock_rate, format.channel_count, format.samples_per_frame, tail_ms,
                                      latency_ms, options, &echo);
    } else {
        XQ_LOG(4, sender, "Echo canceller is now disabled in the sound port");
    }
    install_canceller(snd, echo, tail_ms, options);
    return status;
}

// Opening.

xq_status start_software_canceller(xqmedia_snd_port &snd, xq_pool *pool)
{
    xqmedia_aud_param &wanted = snd.param.base;
    if (!(wanted.flags & XQMEDIA_AUD_DEV_CAP_EC_TAIL)) {
        xqmedia_aud_param_set_cap(&wanted, XQMEDIA_AUD_DEV_CAP_EC_TAIL, default_echo_tail_ms);
        XQ_LOG(4, sender, "AEC tail is set to default %u ms", wanted.ec_tail_ms);
    }
    return xqmedia_snd_port_set_ec(&snd, pool, wanted.ec_tail_ms, snd.param.ec_options);
}

xq_status open_device(xqmedia_snd_port &snd, xq_pool *pool)
{
    xqmedia_aud_param for_device = snd.param.base;
    if (for_device.dir == XQMEDIA_DIR_NONE || for_device.dir > XQMEDIA_DIR_CAPTURE_PLAYBACK)
        return XQ_EBUG;
    if (for_device.dir & XQMEDIA_DIR_CAPTURE) {
        xqmedia_aud_dev_info info;
        XQ_TRY(xqmedia_aud_dev_get_info(for_device.rec_id, &info));
        snd.device_caps = info.caps;
    }

    const bool pcm = for_device.ext_format.id == XQMEDIA_FORMAT_PCM;
    const bool software_cancels =
        for_device.flags & XQMEDIA_AUD_DEV_CAP_EC && !device_cancels_echo(snd, snd.param.ec_options);
    if (software_cancels)
        for_device.flags &= ~(XQMEDIA_AUD_DEV_CAP_EC | XQMEDIA_AUD_DEV_CAP_EC_TAIL);

    XQ_TRY(xqmedia_aud_stream_create(for_device, record, pcm ? play_pcm : play_extended, &snd, &snd.stream));
    if (software_cancels && pcm)
        XQ_TRY(start_software_canceller(snd, pool));
    return snd.param.options & XQMEDIA_SND_PORT_NO_AUTO_START ? XQ_SUCCESS : xqmedia_aud_stream_start(snd.stream);
}

/// Takes the devices and the format from `wanted`, and all else from the defaults of the first of those devices.
xq_status create_from_defaults(xq_pool *pool, const xqmedia_aud_param &wanted, unsigned options, xqmedia_snd_port **out)
{
    xqmedia_snd_port_param param{.options = options};
    xqmedia_aud_param &base = param.base;
    XQ_TRY(xqmedia_aud_dev_default_param(wanted.dir & XQMEDIA_DIR_CAPTURE ? wanted.rec_id : wanted.play_id, &base));
    base.dir = wanted.dir;
    base.rec_id = wanted.rec_id;
    base.play_id = wanted.play_id;
    base.clock_rate = wanted.clock_rate;
    base.channel_count = wanted.channel_count;
    base.samples_per_frame = wanted.samples_per_frame;
    base.bits_per_sample = wanted.bits_per_sample;
    return xqmedia_snd_port_create_with_param(pool, param, out);
}

void attach(xqmedia_snd_port &snd, xqmedia_port *port)
{
    xq::lock_guard guard{snd.mutex};
    snd.port = port;
}

} // namespace

void xqmedia_snd_port_param_default(xqmedia_snd_port_param *param)
{
    *param = {};
}

xq_status xqmedia_snd_port_create_with_param(xq_pool *pool, const xqmedia_snd_port_param &param, xqmedia_snd_port **out)
{
    if (!pool || !out)
        return XQ_EINVAL;

    xq::owned<xqmedia_snd_port, xqmedia_snd_port_destroy> snd{xq::pool_new<xqmedia_snd_port>(pool, param)};
    XQ_TRY(xq_mutex_create_simple(pool, "snd_port", &snd->mutex));
    XQ_TRY(open_device(*snd, pool));
    *out = snd.release();
    return XQ_SUCCESS;
}

xq_status xqmedia_snd_port_create(xq_pool *pool, xqmedia_aud_dev_index rec_id, xqmedia_aud_dev_index play_id,
                                  unsigned clock_rate, unsigned channel_count, unsigned samples_per_frame,
                                  unsigned bits_per_sample, unsigned options, xqmedia_snd_port **out)
{
    const xqmedia_aud_param wanted{
        XQMEDIA_DIR_CAPTURE_PLAYBACK, rec_id, play_id, clock_rate, channel_count, samples_per_frame, bits_per_sample};
    return create_from_defaults(pool, wanted, options, out);
}

xq_status xqmedia_snd_port_create_player(xq_pool *pool, xqmedia_aud_dev_index play_id, unsigned clock_rate,
                                         unsigned channel_count, unsigned samples_per_frame, unsigned bits_per_sample,
                                         unsigned options, xqmedia_snd_port **out)
{
    if (play_id == XQMEDIA_AUD_DEFAULT_CAPTURE_DEV)
        play_id = XQMEDIA_AUD_DEFAULT_PLAYBACK_DEV;
    const xqmedia_aud_param wanted{XQMEDIA_DIR_PLAYBACK, XQMEDIA_AUD_INVALID_DEV, play_id,        clock_rate,
                                   channel_count,        samples_per_frame,       bits_per_sample};
    return create_from_defaults(pool, wanted, options, out);
}

xq_status xqmedia_snd_port_destroy(xqmedia_snd_port *snd_port)
{
    if (!snd_port)
        return XQ_EINVAL;

    xqmedia_aud_stream_destroy(snd_port->stream);
    xqmedia_echo_destroy(snd_port->echo);
    xq_mutex_destroy(snd_port->mutex);
    *snd_port = {};
    return XQ_SUCCESS;
}

xq_status xqmedia_snd_port_connect(xqmedia_snd_port *snd_port, xqmedia_port *port)
{
    if (!snd_port || !port)
        return XQ_EINVAL;

    const xqmedia_aud_param &format = snd_port->param.base;
    xqmedia_port_info device;
    xqmedia_port_info_init(&device, {}, 0, format.clock_rate, format.channel_count, format.bits_per_sample,
                           format.samples_per_frame);
    XQ_TRY(xqmedia::check_same_framing(device, port->info));
    if (port->info.bits_per_sample() != device.bits_per_sample())
        return XQMEDIA_ENCBITS;

    attach(*snd_port, port);
    return XQ_SUCCESS;
}

xq_status xqmedia_snd_port_disconnect(xqmedia_snd_port *snd_port)
{
    if (!snd_port)
        return XQ_EINVAL;
    attach(*snd_port, nullptr);
    return XQ_SUCCESS;
}

xqmedia_aud_stream *xqmedia_snd_port_get_snd_stream(xqmedia_snd_port *snd_port)
{
    return snd_port ? snd_port->stream : nullptr;
}

xq_status xqmedia_snd_port_set_ec(xqmedia_snd_port *snd_port, xq_pool *pool, int tail_ms, unsigned ec_options)
{
    if (!snd_port || tail_ms < 0)
        return XQ_EINVAL;
    if (snd_port->param.base.dir != XQMEDIA_DIR_CAPTURE_PLAYBACK)
        return XQ_EINVALIDOP;
    if (device_cancels_echo(*snd_port, ec_options))
        return set_device_canceller(*snd_port, tail_ms);
    return set_software_canceller(*snd_port, pool, tail_ms, ec_options);
}
