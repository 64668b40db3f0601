// Joins a sound-device stream to one media port, with echo cancellation in between: each recorded frame is put into the
// media port, and each frame to be played is taken from it, on the device's thread.
//
// Connect, disconnect and set_ec may be called from any thread. They wait for a frame that is under way, so the caller
// must hold no lock that the media port takes.
#pragma once

#include <audiodev/stream.hpp>
#include <xqmedia/audio/port.hpp>

struct xq_pool;
struct xqmedia_snd_port;

enum xqmedia_snd_port_option : unsigned {
    XQMEDIA_SND_PORT_NO_AUTO_START = 1,
};

struct xqmedia_snd_port_param {
    xqmedia_aud_param base;
    unsigned options = 0;
    /// xqmedia_echo_option values.
    unsigned ec_options = 0;

    void *user_data = nullptr;
    // These see every frame next to the device, on its thread. Their results are ignored.
    xqmedia_aud_play_cb on_play_frame = nullptr;
    xqmedia_aud_rec_cb on_rec_frame = nullptr;
};

void xqmedia_snd_port_param_default(xqmedia_snd_port_param *param);

/// Opens the device, and starts it unless the options say otherwise.
[[nodiscard]] xq_status xqmedia_snd_port_create_with_param(xq_pool *pool, const xqmedia_snd_port_param &param,
                                                           xqmedia_snd_port **out);

/// Full duplex, with the capture device's default latencies and no echo cancellation.
[[nodiscard]] xq_status xqmedia_snd_port_create(xq_pool *pool, xqmedia_aud_dev_index rec_id,
                                                xqmedia_aud_dev_index play_id, unsigned clock_rate,
                                                unsigned channel_count, unsigned samples_per_frame,
                                                unsigned bits_per_sample, unsigned options, xqmedia_snd_port **out);

/// Playback only.
[[nodiscard]] xq_status xqmedia_snd_port_create_player(xq_pool *pool, xqmedia_aud_dev_index play_id,
                                                       unsigned clock_rate, unsigned channel_count,
                                                       unsigned samples_per_frame, unsigned bits_per_sample,
                                                       unsigned options, xqmedia_snd_port **out);

/// Waits for the device's thread. The media port is left alone.
xq_status xqmedia_snd_port_destroy(xqmedia_snd_port *snd_port);

/// The port must have the device's clock rate, samples per frame, channels and bits; the status names the first that
/// differs.
[[nodiscard]] xq_status xqmedia_snd_port_connect(xqmedia_snd_port *snd_port, xqmedia_port *port);

/// Once this has returned, the media port is not called any more.
xq_status xqmedia_snd_port_disconnect(xqmedia_snd_port *snd_port);

xqmedia_aud_stream *xqmedia_snd_port_get_snd_stream(xqmedia_snd_port *snd_port);

/// Makes, replaces or, with a tail of 0, drops the echo canceller. XQ_EINVALIDOP unless the port is full duplex PCM.
[[nodiscard]] xq_status xqmedia_snd_port_set_ec(xqmedia_snd_port *snd_port, xq_pool *pool, int tail_ms,
                                                unsigned ec_options);
