#include <app/phone/tones.hpp>

#include <app/options/config.hpp>
#include <app/phone/log_sender.hpp>
#include <xqsua/core/lock.hpp>

#include <bitset>

namespace {

constexpr unsigned bits_per_sample = 16;

constexpr xqmedia_tone_desc ringback_pattern[] = {{440, 480, 2000, 4000}};
constexpr xqmedia_tone_desc ring_pattern[] = {{800, 640, 200, 100}, {800, 640, 200, 100}, {800, 640, 200, 3000}};

struct generator {
    xqmedia_port *port = nullptr;
    xqsua_conf_port_id slot = XQSUA_INVALID_ID;
};

struct ring_tone : generator {
    std::bitset<XQSUA_MAX_CALLS> wanted_by;
};

// Under the library's lock, which connecting takes anyway, so that counting and connecting are one step.
ring_tone ringback;
ring_tone ring;
xq::fixed_vector<generator, decltype(xqsua_app_config::play_tones)::capacity()> play_tones;

struct tone_format {
    unsigned clock_rate;
    unsigned channel_count;
    unsigned frame_ms;
};

xq_status create_generator(generator &made, xq_str name, tone_format format, std::span<const xqmedia_tone_desc> tones,
                           unsigned play_options)
{
    xq_pool *pool = app_config().pool;
    const unsigned frame_samples = xqmedia::samples_per_frame(format.clock_rate, format.channel_count, format.frame_ms);
    xq_status status = xqmedia_tonegen_create(pool, name, format.clock_rate, format.channel_count, frame_samples,
                                              bits_per_sample, XQMEDIA_TONEGEN_LOOP, &made.port);
    if (status == XQ_SUCCESS)
        status = xqmedia_tonegen_play(made.port, tones, play_options);
    if (status == XQ_SUCCESS)
        status = xqsua_conf_add_port(pool, made.port, &made.slot);
    return xqsua::logged(app::phone_sender, "Unable to create tone generator", status);
}

void destroy_generator(const generator &made)
{
    if (made.slot != XQSUA_INVALID_ID)
        xqsua_conf_remove_port(made.slot);
    if (made.port)
        xqmedia_port_destroy(made.port);
}

void start(ring_tone &tone, xqsua_call_id call)
{
    const xqsua::library_guard guard;
    if (tone.slot == XQSUA_INVALID_ID)
        return;
    const bool silent = tone.wanted_by.none();
    tone.wanted_by.set(call);
    if (silent)
        xqsua_conf_connect(tone.slot, XQSUA_SOUND_DEVICE_SLOT);
}

void stop(ring_tone &tone, xqsua_call_id call)
{
    const xqsua::library_guard guard;
    if (tone.wanted_by.test(call) && tone.wanted_by.reset(call).none()) {
        xqsua_conf_disconnect(tone.slot, XQSUA_SOUND_DEVICE_SLOT);
        xqmedia_tonegen_rewind(tone.port);
    }
}

} // namespace

xq_status app::create_play_tones()
{
    for (const xqmedia_tone_desc &tone : app_config().play_tones) {
        xq::text_buffer<32> name;
        name.printf("tone-%d,%d", tone.freq1, tone.freq2);
        play_tones.push_back({});
        XQ_TRY(create_generator(play_tones.back(), name.str(), {8000, 1, 20}, {&tone, 1}, 0));
    }
    return XQ_SUCCESS;
}

xq_status app::create_ring_tones()
{
    if (app_config().no_tones)
        return XQ_SUCCESS;

    const xqsua_media_config &media = app_config().media_config;
    const tone_format format{media.clock_rate, media.channel_count, media.audio_frame_ms};
    const xqsua::library_guard guard;
    XQ_TRY(create_generator(ringback, "ringback", format, ringback_pattern, XQMEDIA_TONEGEN_LOOP));
    return create_generator(ring, "ring", format, ring_pattern, XQMEDIA_TONEGEN_LOOP);
}

void app::destroy_tones()
{
    const xqsua::library_guard guard;
    destroy_generator(std::exchange(ringback, {}));
    destroy_generator(std::exchange(ring, {}));
    for (const generator &tone : std::exchange(play_tones, {}))
        destroy_generator(tone);
}

void app_ring_start(xqsua_call_id call)
{
    start(ring, call);
}

void app_ringback_start(xqsua_call_id call)
{
    start(ringback, call);
}

void app_ring_stop(xqsua_call_id call)
{
    stop(ringback, call);
    stop(ring, call);
}
