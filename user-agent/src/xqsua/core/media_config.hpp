// The settings of audio and its transport. xqsua_init copies them, texts included.
#pragma once

#include <audiodev/stream.hpp>
#include <xqnath/ice/session.hpp>
#include <xqnath/stun/auth.hpp>
#include <xqnath/turn/session.hpp>

struct xqsua_ice_config {
    bool enabled = false;
    /// Negative for no limit.
    int max_host_candidates = -1;
    xq_ice_sess_options options;
    /// Leaves out the RTCP component.
    bool no_rtcp = false;
    /// The controlling side makes a new offer after the checks even when the default address has won.
    bool always_update = true;
};

struct xqsua_turn_config {
    bool enabled = false;
    /// "host" or "host:port".
    xq_str server;
    xq_turn_tp_type connection_type = XQ_TURN_TP_UDP;
    xq_stun_auth_cred credential;
};

/// The bridge's default size.
inline constexpr unsigned XQSUA_MAX_CONF_PORTS = 254;

struct xqsua_media_config {
    /// Of the conference bridge.
    unsigned clock_rate = 16000;
    /// 0 for the bridge's.
    unsigned snd_clock_rate = 0;
    unsigned channel_count = 1;
    unsigned audio_frame_ms = 20;
    /// Raised when it is below the number of calls.
    unsigned max_media_ports = XQSUA_MAX_CONF_PORTS;

    /// Without a queue of its own, media arrives on the SIP worker threads.
    bool has_ioqueue = true;
    /// At least 1 with a queue of its own.
    unsigned thread_count = 1;

    /// From 1 to 10: the effort of codecs and resampling.
    unsigned quality = 8;
    /// The audio in one packet; 0 for each codec's own.
    unsigned ptime_ms = 0;
    bool no_vad = false;
    /// 20 or 30.
    unsigned ilbc_mode = 30;
    // Simulated packet loss.
    unsigned tx_drop_percent = 0;
    unsigned rx_drop_percent = 0;

    /// Of xqmedia_echo_option.
    unsigned ec_options = 0;
    /// 0 for no echo canceller.
    unsigned ec_tail_ms = 200;
    unsigned snd_rec_latency_ms = XQMEDIA_SND_DEFAULT_REC_LATENCY;
    unsigned snd_play_latency_ms = XQMEDIA_SND_DEFAULT_PLAY_LATENCY;

    // The jitter buffer, in milliseconds; -1 for the stream's default.
    int jb_init = -1;
    int jb_min_prefetch = -1;
    int jb_max_prefetch = -1;
    int jb_max = -1;

    xqsua_ice_config ice;
    xqsua_turn_config turn;

    /// How long the sound device stays open unused; negative for ever.
    std::chrono::seconds snd_auto_close_time{1};
    /// Makes every negotiation start the streams anew, changed or not.
    bool always_recreate_streams = false;
    bool no_rtcp_sdes_bye = false;

    // These see every frame next to the sound device, on its thread, and must not call the library.
    xqmedia_aud_play_cb on_play_frame = nullptr;
    xqmedia_aud_rec_cb on_rec_frame = nullptr;
};

void xqsua_media_config_default(xqsua_media_config *config);

// Copies whose texts lie in the pool.
void xqsua_media_config_dup(xq_pool *pool, xqsua_media_config *copy, const xqsua_media_config &source);
void xqsua_turn_config_dup(xq_pool *pool, xqsua_turn_config *copy, const xqsua_turn_config &source);
