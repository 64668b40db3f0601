// All that the options say.
#pragma once

#include <xqmedia/audio/ports/tone_generator.hpp>
#include <xqsua/xqsua.hpp>

#include <vector>

inline constexpr std::uint32_t APP_NO_DURATION_LIMIT = INT32_MAX;
inline constexpr xqmedia_aud_dev_index APP_NO_DEVICE_CHOSEN = -1;
inline constexpr std::uint16_t APP_DEFAULT_SIP_PORT = 5060;
inline constexpr std::uint16_t APP_DEFAULT_RTP_PORT = 4000;
/// The value of --use-srtp that has no xqmedia_srtp_use of its own.
inline constexpr int APP_SRTP_OPTIONAL_DUPLICATED = 3;

enum app_cli_front_end : unsigned {
    APP_CLI_CONSOLE = 1,
    APP_CLI_TELNET = 2,
};

/// These outlast a restart, so that whoever asked for it can still reach the phone.
struct app_cli_choice {
    bool use_cli = false;
    /// Of app_cli_front_end.
    unsigned cli_front_ends = APP_CLI_CONSOLE;
    std::uint16_t telnet_port = 0;
};

/// Its texts point into the command line or into `pool`, and are NUL-terminated.
struct xqsua_app_config {
    using name_list = xq::fixed_vector<xq_str, 32>;

    /// Lasts for one run of the phone.
    xq_pool *pool = nullptr;
    /// The options asked only for --help or --version, which has been given.
    bool inquiry_answered = false;
    xq_str url_to_call;

    xqsua_config ua_config;
    xqsua_logging_config log_config;
    xqsua_media_config media_config;

    bool set_qos = false;
    bool no_tcp = false;
    bool no_udp = false;
    xqsua_transport_config sip_transport_config{.port = APP_DEFAULT_SIP_PORT};
    xqsua_transport_config media_transport_config{.port = APP_DEFAULT_RTP_PORT};

    std::vector<xqsua_acc_config> accounts;
    std::vector<xqsua_buddy_config> buddies;

    /// 0 leaves the answer to the user.
    int auto_answer = 0;
    /// In seconds.
    std::uint32_t duration = APP_NO_DURATION_LIMIT;
    xqsip_redirect_op redirect_answer = XQSIP_REDIRECT_ACCEPT_REPLACE;
    bool no_refer_sub = false;
    unsigned audio_count = 1;

    name_list add_codecs;
    name_list dis_codecs;

    bool null_audio = false;
    xqmedia_aud_dev_index capture_dev = APP_NO_DEVICE_CHOSEN;
    xqmedia_aud_dev_index playback_dev = APP_NO_DEVICE_CHOSEN;
    unsigned capture_lat = XQMEDIA_SND_DEFAULT_REC_LATENCY;
    unsigned playback_lat = XQMEDIA_SND_DEFAULT_PLAY_LATENCY;
    bool no_tones = false;

    name_list play_files;
    xq::fixed_vector<xqmedia_tone_desc, 32> play_tones;
    xq_str rec_file;
    bool auto_play = false;
    bool auto_play_hangup = false;
    bool auto_loop = false;
    bool auto_conf = false;
    bool auto_rec = false;

    // The phone has no video; these are kept, handed to the accounts and saved.
    unsigned video_count = 0;
    xqsua_video_config video;
    xq::fixed_vector<xq_str, 4> avi_files;
    bool auto_play_avi = false;

    /// 0 for no refresh line; negative when the option was not given.
    int stdout_refresh = -1;
    xq_str stdout_refresh_text;

    app_cli_choice cli;
};

/// The configuration of this run. It is filled before any other thread starts, and only read from then on.
xqsua_app_config &app_config();

/// The defaults, around a pool. The library must have been created.
xqsua_app_config app_default_config(xq_pool *pool);
