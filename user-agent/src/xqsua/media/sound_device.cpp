#include <xqsua/media/sound_device.hpp>

#include <xqmedia/audio/ports/master_port.hpp>
#include <xqmedia/audio/ports/null_port.hpp>
#include <xqmedia/audio/ports/resample_port.hpp>
#include <xqsua/core/library.hpp>
#include <xqsua/core/lock.hpp>
#include <xqsua/media/audio_internal.hpp>

using namespace xqsua;

namespace {

constexpr const char *sender = audio_sender;
constexpr std::size_t pool_size = 4000;
constexpr int idle_timer_armed = 1;

/// Tried in this order when the device refuses the configured rate.
constexpr unsigned fallback_clock_rates[] = {44100, 48000, 32000, 16000, 8000};

constexpr xqmedia_aud_dev_cap kept_settings[] = {XQMEDIA_AUD_DEV_CAP_INPUT_VOLUME, XQMEDIA_AUD_DEV_CAP_OUTPUT_VOLUME,
                                                 XQMEDIA_AUD_DEV_CAP_INPUT_ROUTE, XQMEDIA_AUD_DEV_CAP_OUTPUT_ROUTE};
constexpr unsigned unsettable = XQMEDIA_AUD_DEV_CAP_EXT_FORMAT | XQMEDIA_AUD_DEV_CAP_INPUT_METER |
                                XQMEDIA_AUD_DEV_CAP_OUTPUT_METER | XQMEDIA_AUD_DEV_CAP_EC | XQMEDIA_AUD_DEV_CAP_EC_TAIL;

/// Under the library's lock.
struct sound_state {
    xqmedia_aud_dev_index capture = XQMEDIA_AUD_DEFAULT_CAPTURE_DEV;
    xqmedia_aud_dev_index playback = XQMEDIA_AUD_DEFAULT_PLAYBACK_DEV;
    bool is_on = false;

    /// Holds what is open: a sound port, perhaps with a resampler, or the null device.
    xq_pool *pool = nullptr;
    xqmedia_snd_port *port = nullptr;
    xqmedia_port *resampler = nullptr;
    xqmedia_master_port *null_device = nullptr;
    xqmedia_port *null_port = nullptr;

    /// What outlasts closing the device.
    xqmedia_aud_param settings;
    bool settings_read = false;

    xq_timer_entry idle_timer;
};

sound_state sound;
bool (*calls_need_sound)() = nullptr;

xqmedia_aud_dev_info device_info(xqmedia_aud_dev_index index)
{
    xqmedia_aud_dev_info info;
    return xqmedia_aud_dev_get_info(index, &info) == XQ_SUCCESS ? info : xqmedia_aud_dev_info{};
}

void copy_kept_settings(xqmedia_aud_param from, xqmedia_aud_param &to)
{
    for (const xqmedia_aud_dev_cap cap : kept_settings)
        if (int value = 0; xqmedia_aud_param_get_cap(&from, cap, &value) == XQ_SUCCESS)
            xqmedia_aud_param_set_cap(&to, cap, value);
}

void close_sound_port()
{
    if (xqmedia_aud_param param;
        xqmedia_aud_stream_get_param(xqmedia_snd_port_get_snd_stream(sound.port), &param) == XQ_SUCCESS)
        XQ_LOG(4, sender, "Closing %s sound playback device and %s sound capture device",
               device_info(param.play_id).name.data(), device_info(param.rec_id).name.data());
    xqmedia_snd_port_disconnect(sound.port);
    xqmedia_snd_port_destroy(std::exchange(sound.port, nullptr));
}

void xqsua_snd_close()
{
    const xq::log_indent indent;
    if (std::exchange(sound.is_on, false))
        notify(callbacks().on_snd_dev_operation, XQSUA_SND_DEV_CLOSE);

    if (sound.port)
        close_sound_port();
    if (sound.resampler)
        xqmedia_port_destroy(std::exchange(sound.resampler, nullptr));
    if (sound.null_device) {
        XQ_LOG(4, sender, "Closing null sound device..");
        xqmedia_master_port_destroy(std::exchange(sound.null_device, nullptr), false);
    }
    xq_pool_release(std::exchange(sound.pool, nullptr));
}

/// Closes what is open and runs `open`, after whose failure nothing is left open either.
template <class Open>
xq_status switch_to(xqmedia_aud_dev_index capture, xqmedia_aud_dev_index playback, Open open)
{
    xqsua_snd_close();
    notify(callbacks().on_snd_dev_operation, XQSUA_SND_DEV_OPEN);

    xq::scope_exit undo{xqsua_snd_close};
    sound.pool = xqsua_pool_create("xqsua_snd", pool_size, pool_size);
    XQ_TRY(sound.pool ? open() : XQ_ENOMEM);
    undo.dismiss();

    sound.capture = capture;
    sound.playback = playback;
    sound.is_on = true;
    return XQ_SUCCESS;
}

xq_status xqsua_snd_default_param(xqmedia_aud_param *param, xqmedia_aud_dev_index capture,
                                  xqmedia_aud_dev_index playback, unsigned clock_rate)
{
    XQ_TRY(logged(sender, "Error retrieving default audio device parameters",
                  xqmedia_aud_dev_default_param(capture, param)));

    const xqsua_media_config &config = library().media_config;
    param->dir = XQMEDIA_DIR_CAPTURE_PLAYBACK;
    param->rec_id = capture;
    param->play_id = playback == XQMEDIA_AUD_DEFAULT_CAPTURE_DEV ? XQMEDIA_AUD_DEFAULT_PLAYBACK_DEV : playback;
    param->clock_rate = clock_rate;
    param->channel_count = config.channel_count;
    param->samples_per_frame = samples_per_frame_at(clock_rate);
    param->bits_per_sample = bits_per_sample;

    copy_kept_settings(sound.settings, *param);
    xqmedia_aud_param_set_cap(param, XQMEDIA_AUD_DEV_CAP_INPUT_LATENCY, static_cast<int>(config.snd_rec_latency_ms));
    xqmedia_aud_param_set_cap(param, XQMEDIA_AUD_DEV_CAP_OUTPUT_LATENCY, static_cast<int>(config.snd_play_latency_ms));

    param->flags &= ~(XQMEDIA_AUD_DEV_CAP_EC | XQMEDIA_AUD_DEV_CAP_EC_TAIL);
    if (config.ec_tail_ms != 0) {
        xqmedia_aud_param_set_cap(param, XQMEDIA_AUD_DEV_CAP_EC, true);
        xqmedia_aud_param_set_cap(param, XQMEDIA_AUD_DEV_CAP_EC_TAIL, static_cast<int>(config.ec_tail_ms));
    }
    if (!config.no_vad) {
        param->flags |= XQMEDIA_AUD_DEV_CAP_VAD;
        param->vad_enabled = true;
    }
    return XQ_SUCCESS;
}

xq_status create_resampler(xqmedia_port *bridge_port, unsigned device_rate)
{
    unsigned options = XQMEDIA_RESAMPLE_DONT_DESTROY_DN;
    if (configured_resampling() == resampling::linear)
        options |= XQMEDIA_RESAMPLE_USE_LINEAR;
    else if (configured_resampling() == resampling::small_filter)
        options |= XQMEDIA_RESAMPLE_USE_SMALL_FILTER;

    const xq_status status =
        xqmedia_resample_port_create(sound.pool, bridge_port, device_rate, options, &sound.resampler);
    if (status != XQ_SUCCESS)
        XQ_LOG(4, sender, "Error creating resample port: %s", xq::status_text{status}.c_str());
    return status;
}

void name_bridge_slot(const xqmedia_aud_param &param)
{
    xq::text_buffer<96> name;
    name << device_info(param.rec_id).name.data();
    if (sound.resampler)
        name.printf(" (%uKHz)", param.clock_rate / 1000);
    xqmedia_conf_set_port0_name(bridge(), name.str());
}

void xqsua_snd_save_settings()
{
    xqmedia_aud_param actual;
    const xq_status status = xqmedia_aud_stream_get_param(xqmedia_snd_port_get_snd_stream(sound.port), &actual);
    if (logged(sender, "Error audio stream device parameters", status) == XQ_SUCCESS)
        copy_kept_settings(actual, sound.settings);
}

xq_status xqsua_snd_open(const xqmedia_aud_param &param)
{
    const xqsua_media_config &config = library().media_config;
    XQ_LOG(4, sender, "Opening sound device %s@%u/%u/%ums", "PCM", param.clock_rate, param.channel_count,
           config.audio_frame_ms);
    const xq::log_indent indent;

    const xqmedia_snd_port_param port_param{
        .base = param,
        .ec_options = config.ec_options,
        .on_play_frame = config.on_play_frame,
        .on_rec_frame = config.on_rec_frame,
    };
    XQ_TRY(xqmedia_snd_port_create_with_param(sound.pool, port_param, &sound.port));

    xqmedia_port *bridge_port = xqmedia_conf_get_master_port(bridge());
    if (param.clock_rate != config.clock_rate)
        XQ_TRY(create_resampler(bridge_port, param.clock_rate));
    XQ_TRY(logged(sender, "Unable to connect conference port to sound device",
                  xqmedia_snd_port_connect(sound.port, sound.resampler ? sound.resampler : bridge_port)));

    name_bridge_slot(param);
    if (!std::exchange(sound.settings_read, true))
        xqsua_snd_save_settings();
    return XQ_SUCCESS;
}

xq_status open_null_device()
{
    XQ_LOG(4, sender, "Opening null sound device..");
    XQ_TRY(logged(sender, "Unable to create null sound device",
                  xqmedia_master_port_create(sound.pool, sound.null_port, xqmedia_conf_get_master_port(bridge()), 0,
                                             &sound.null_device)));
    return xqmedia_master_port_start(sound.null_device);
}

void xqsua_snd_idle_timer_cb(xq_timer_heap *, xq_timer_entry *entry)
{
    const library_guard guard;
    if (!xq_timer_entry_claim(entry))
        return;
    XQ_LOG(4, sender, "Closing sound device after idle for %d second(s)",
           static_cast<int>(library().media_config.snd_auto_close_time.count()));
    xqsua_snd_close();
}

} // namespace

xq_status xqsua_set_snd_dev(xqmedia_aud_dev_index capture, xqmedia_aud_dev_index playback)
{
    XQ_LOG(4, sender, "Set sound device: capture=%d, playback=%d", capture, playback);
    const xq::log_indent indent;
    const library_guard guard;
    if (!bridge())
        return XQ_EINVALIDOP;

    if (sound.is_on && capture == sound.capture && playback == sound.playback) {
        XQ_LOG(4, sender, "No changes in capture and playback devices");
        return XQ_SUCCESS;
    }
    if (capture == XQSUA_SND_NULL_DEV || playback == XQSUA_SND_NULL_DEV)
        return xqsua_set_null_snd_dev();

    xq::fixed_vector<unsigned, 1 + std::size(fallback_clock_rates)> rates{library().media_config.snd_clock_rate};
    for (const unsigned rate : fallback_clock_rates)
        rates.push_back(rate);

    xq_status status = XQ_SUCCESS;
    for (const unsigned rate : rates) {
        xqmedia_aud_param param;
        XQ_TRY(xqsua_snd_default_param(&param, capture, playback, rate));
        status = switch_to(capture, playback, [&] { return xqsua_snd_open(param); });
        if (status == XQ_SUCCESS)
            break;
    }
    return logged(sender, "Unable to open sound device", status);
}

xq_status xqsua_set_null_snd_dev()
{
    XQ_LOG(4, sender, "Setting null sound device..");
    const xq::log_indent indent;
    const library_guard guard;
    return bridge() ? switch_to(XQSUA_SND_NULL_DEV, XQSUA_SND_NULL_DEV, open_null_device) : XQ_EINVALIDOP;
}

xq_status xqsua_snd_get_setting(xqmedia_aud_dev_cap cap, int *value)
{
    const library_guard guard;
    // Only a closed device may be opened and closed again for this: an open one may be carrying a call.
    if (!sound.settings_read && !sound.is_on) {
        XQ_LOG(4, sender, "Opening sound device to get initial settings");
        xqsua_set_snd_dev(sound.capture, sound.playback);
        xqsua_snd_close();
    }
    return sound.port ? xqmedia_aud_stream_get_cap(xqmedia_snd_port_get_snd_stream(sound.port), cap, value)
                      : xqmedia_aud_param_get_cap(&sound.settings, cap, value);
}

xq_status xqsua_snd_set_setting(xqmedia_aud_dev_cap cap, int value, bool keep)
{
    if (cap & unsettable)
        return XQMEDIA_EAUD_INVCAP;

    const library_guard guard;
    if (sound.port)
        XQ_TRY(xqmedia_aud_stream_set_cap(xqmedia_snd_port_get_snd_stream(sound.port), cap, value));
    return keep ? xqmedia_aud_param_set_cap(&sound.settings, cap, value) : XQ_SUCCESS;
}

xq_status xqsua::ensure_sound_device()
{
    const library_guard guard;
    if (!bridge())
        return XQ_EINVALIDOP;
    xqsip_endpt_cancel_timer(xqsua_get_endpt(), &sound.idle_timer);
    return sound.is_on ? XQ_SUCCESS
                       : logged(sender, "Error opening sound device", xqsua_set_snd_dev(sound.capture, sound.playback));
}

void xqsua_snd_check_idle()
{
    const library_guard guard;
    const std::chrono::seconds delay = library().media_config.snd_auto_close_time;
    if (delay.count() < 0 || !sound.is_on || sound.idle_timer.id == idle_timer_armed)
        return;
    if ((calls_need_sound && calls_need_sound()) || xqmedia_conf_get_connect_count(bridge()) > 0)
        return;
    xqsip_endpt_schedule_timer(xqsua_get_endpt(), &sound.idle_timer, delay, idle_timer_armed, nullptr);
}

void xqsua::set_call_probe(bool (*probe)())
{
    calls_need_sound = probe;
}

xq_status xqsua::init_sound_device()
{
    const xqsua_media_config &config = library().media_config;
    xq_timer_entry_init(&sound.idle_timer, 0, nullptr, xqsua_snd_idle_timer_cb);
    return xqmedia_null_port_create(library().pool, config.clock_rate, config.channel_count,
                                    samples_per_frame_at(config.clock_rate), bits_per_sample, &sound.null_port);
}

void xqsua::destroy_sound_device()
{
    const library_guard guard;
    xqsip_endpt_cancel_timer(xqsua_get_endpt(), &sound.idle_timer);
    xqsua_snd_close();
    if (sound.null_port)
        xqmedia_port_destroy(sound.null_port);
    sound = {};
}
