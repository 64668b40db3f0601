#include <app/phone/setup.hpp>

#include <app/options/parse.hpp>
#include <app/phone/call_audio.hpp>
#include <app/phone/call_duration.hpp>
#include <app/phone/callbacks.hpp>
#include <app/phone/current_call.hpp>
#include <app/phone/default_handler.hpp>
#include <app/phone/log_sender.hpp>
#include <app/phone/tones.hpp>

using app::phone_sender;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t pool_size = 1000;
constexpr auto first_registration_retry = 60s;

/// Above every codec's own priority.
constexpr unsigned first_added_codec_priority = 137;

xq_status init_library(xqsua_app_config &config)
{
    app::install_call_callbacks(config.ua_config.cb);
    app::install_notice_callbacks(config.ua_config.cb);
    if (config.capture_lat != 0)
        config.media_config.snd_rec_latency_ms = config.capture_lat;
    if (config.playback_lat != 0)
        config.media_config.snd_play_latency_ms = config.playback_lat;

    app::init_duration_timers();
    XQ_TRY(xqsua_init(&config.ua_config, &config.log_config, &config.media_config));
    return app::register_default_handler();
}

xq_status create_sources(const xqsua_app_config &config)
{
    XQ_TRY(app::create_players());
    XQ_TRY(app::create_play_tones());
    XQ_TRY(app::create_recorder());
    XQ_TRY(app::create_ring_tones());
    if (!config.avi_files.empty())
        XQ_LOG(2, phone_sender, "Warning: --play-avi is ignored because AVI is disabled");
    return XQ_SUCCESS;
}

/// With an account of its own, so that the phone can call and be called without any server.
xq_status create_transport(xqsip_transport_type type, const xqsua_transport_config &settings, xqsua_transport_id *id)
{
    const xq::owned_pool scratch{xqsua_pool_create("tmp-xqsua", pool_size, pool_size)};
    if (!scratch)
        return XQ_ENOMEM;

    xqsua_acc_id account = XQSUA_INVALID_ID;
    XQ_TRY(xqsua_transport_create(type, settings, id));
    XQ_TRY(xqsua_acc_add_local(*id, true, &account));

    xqsua_acc_config account_config;
    XQ_TRY(xqsua_acc_get_config(account, scratch.get(), &account_config));
    app_acc_apply_shared_settings(account_config);
    XQ_TRY(xqsua_acc_modify(account, account_config));
    return xqsua_acc_set_online_status(account, true);
}

xq_status create_transports(const xqsua_app_config &config)
{
    xqsua_transport_config settings = config.sip_transport_config;
    xqsua_transport_id id = XQSUA_INVALID_ID;

    if (!config.no_udp) {
        XQ_TRY(create_transport(XQSIP_TRANSPORT_UDP, settings, &id));
        // Where the system has chosen the port, TCP takes the same.
        xqsua_transport_info udp;
        XQ_TRY(xqsua_transport_get_info(id, &udp));
        settings.port = xq_sockaddr_get_port(udp.local_addr);
    }
    return config.no_tcp ? XQ_SUCCESS : create_transport(XQSIP_TRANSPORT_TCP, settings, &id);
}

xq_status add_accounts(const xqsua_app_config &config)
{
    for (xqsua_acc_config account : config.accounts) {
        app_acc_apply_shared_settings(account);
        account.reg_first_retry_interval = first_registration_retry;

        xqsua_acc_id id = XQSUA_INVALID_ID;
        XQ_TRY(xqsua_acc_add(account, true, &id));
        xqsua_acc_set_online_status(id, true);
    }
    return XQ_SUCCESS;
}

xq_status add_buddies(const xqsua_app_config &config)
{
    for (const xqsua_buddy_config &buddy : config.buddies) {
        if (const xq_status status = xqsua_buddy_add(buddy, nullptr)) {
            XQ_PERROR(1, phone_sender, status, "Error adding buddy");
            return status;
        }
    }
    return XQ_SUCCESS;
}

void set_codec_priorities(const xqsua_app_config &config)
{
    for (const xq_str name : config.dis_codecs)
        xqsua_codec_set_priority(name, 0);

    std::uint8_t priority = first_added_codec_priority;
    for (const xq_str name : config.add_codecs)
        xqsua_codec_set_priority(name, priority++);
}

/// Without a choice, the default devices are opened when a call first needs them.
xq_status open_sound_device(const xqsua_app_config &config)
{
    if (config.null_audio)
        XQ_TRY(xqsua_set_null_snd_dev());
    if (config.capture_dev != APP_NO_DEVICE_CHOSEN || config.playback_dev != APP_NO_DEVICE_CHOSEN)
        XQ_TRY(xqsua_set_snd_dev(config.capture_dev, config.playback_dev));
    return XQ_SUCCESS;
}

} // namespace

xq_status app_load_config(std::vector<char *> arguments)
{
    XQ_TRY(xqsua_create());
    xq_pool *pool = xqsua_pool_create("xqsua-app", pool_size, pool_size);
    if (!pool)
        return XQ_ENOMEM;

    app_config() = app_default_config(pool);
    return app_parse_args(std::move(arguments), app_config());
}

xq_status app_init()
{
    xqsua_app_config &config = app_config();
    XQ_TRY(init_library(config));
    XQ_TRY(create_sources(config));

    // A call can arrive as soon as there is a transport, and must find codecs and sound as the user wants them.
    set_codec_priorities(config);
    XQ_TRY(open_sound_device(config));

    XQ_TRY(create_transports(config));
    XQ_TRY(add_accounts(config));
    return add_buddies(config);
}

xq_status app_destroy()
{
    if (app_config().pool) {
        app::destroy_tones();
        xq_pool_release(app_config().pool);
    }
    const xq_status status = xqsua_destroy();

    app::set_current_call(XQSUA_INVALID_ID);
    app_config() = {};
    return status;
}

void app_acc_video_defaults(xqsua_acc_config &account)
{
    constexpr unsigned default_window_flags = 3;
    account.video = app_config().video;
    account.video.window_flags = default_window_flags;
}

void app_acc_apply_shared_settings(xqsua_acc_config &account)
{
    account.rtp_config = app_config().media_transport_config;
    app_acc_video_defaults(account);
}
