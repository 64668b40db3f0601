#include <xqsua/media/subsystem.hpp>

#include <xqmedia/transport/srtp_transport.hpp>
#include <xqsua/core/library.hpp>
#include <xqsua/core/nat_type.hpp>
#include <xqsua/media/audio_internal.hpp>

using namespace xqsua;

namespace {

constexpr const char *sender = "xqsua_media";

xqmedia_endpt *endpoint = nullptr;
xqmedia_conf *conference = nullptr;

void adopt_config(const xqsua_media_config &given)
{
    xqsua_media_config &config = library().media_config;
    xqsua_media_config_dup(library().pool, &config, given);
    if (config.snd_clock_rate == 0)
        config.snd_clock_rate = config.clock_rate;
    if (config.has_ioqueue && config.thread_count == 0)
        config.thread_count = 1;
    if (config.max_media_ports < library().config.max_calls)
        config.max_media_ports = library().config.max_calls + 2;
}

unsigned bridge_options()
{
    switch (configured_resampling()) {
    case resampling::linear:
        return XQMEDIA_CONF_NO_DEVICE | XQMEDIA_CONF_USE_LINEAR;
    case resampling::small_filter:
        return XQMEDIA_CONF_NO_DEVICE | XQMEDIA_CONF_SMALL_FILTER;
    case resampling::large_filter:
        break;
    }
    return XQMEDIA_CONF_NO_DEVICE;
}

xq_status xqsua_aud_subsys_init()
{
    const xqsua_media_config &config = library().media_config;
    XQ_TRY(init_codecs());
    XQ_TRY(logged(audio_sender, "Error creating conference bridge",
                  xqmedia_conf_create(library().pool, config.max_media_ports, config.clock_rate, config.channel_count,
                                      samples_per_frame_at(config.clock_rate), bits_per_sample, bridge_options(),
                                      &conference)));
    return init_sound_device();
}

void xqsua_aud_subsys_destroy()
{
    destroy_sound_device();
    if (conference)
        xqmedia_conf_destroy(std::exchange(conference, nullptr));
    destroy_files();
}

} // namespace

xqmedia_endpt *xqsua::media_endpoint()
{
    return endpoint;
}

xqmedia_conf *xqsua::bridge()
{
    return conference;
}

resampling xqsua::configured_resampling()
{
    const unsigned quality = library().media_config.quality;
    return quality < 3 ? resampling::linear : quality > 4 ? resampling::large_filter : resampling::small_filter;
}

unsigned xqsua::samples_per_frame_at(unsigned clock_rate)
{
    const xqsua_media_config &config = library().media_config;
    return xqmedia::samples_per_frame(clock_rate, config.channel_count, config.audio_frame_ms);
}

xq_status xqsua_media_subsys_init(const xqsua_media_config &given)
{
    const xq::log_indent indent;
    adopt_config(given);

    const xqsua_media_config &config = library().media_config;
    xq_ioqueue *shared_queue = config.has_ioqueue ? nullptr : xqsip_endpt_get_ioqueue(xqsua_get_endpt());
    XQ_TRY(logged(sender, "Media stack initialization has returned error",
                  xqmedia_endpt_create(&library().factory, shared_queue, config.thread_count, &endpoint)));
    XQ_TRY(xqsua_aud_subsys_init());
    return logged(sender, "Error initializing SRTP library", xqmedia_srtp_init_lib(endpoint));
}

xq_status xqsua_media_subsys_start()
{
    const xq::log_indent indent;
    xqsua_snd_check_idle();
    if (!library().config.stun_servers.empty())
        if (const xq_status status = xqsua_detect_nat_type())
            XQ_PERROR(1, sender, status, "NAT type detection failed");
    return XQ_SUCCESS;
}

void xqsua_media_subsys_destroy()
{
    XQ_LOG(4, sender, "Shutting down media..");
    if (!endpoint)
        return;

    const xq::log_indent indent;
    xqmedia_endpt_stop_threads(endpoint);
    xqsua_aud_subsys_destroy();
    xqmedia_endpt_destroy(std::exchange(endpoint, nullptr));
}

xqmedia_endpt *xqsua_get_media_endpt()
{
    return endpoint;
}
