// The echo algorithms behind the front end. All frames have the length given at creation.
#pragma once

#include <xqmedia/audio/frame.hpp>

struct xq_pool;

struct xqmedia_echo_setting {
    unsigned clock_rate = 0;
    unsigned channel_count = 0;
    unsigned samples_per_frame = 0;
    unsigned tail_ms = 0;
};

/// An algorithm's own state derives from this.
struct xqmedia_echo_algorithm {};

struct xqmedia_echo_op {
    const char *name;
    xq_status (*create)(xq_pool *pool, const xqmedia_echo_setting &setting, xqmedia_echo_algorithm **out);
    void (*destroy)(xqmedia_echo_algorithm *state);
    void (*reset)(xqmedia_echo_algorithm *state);
    /// Cleans a recorded frame, given the frame that was played when its echo set out.
    xq_status (*cancel)(xqmedia_echo_algorithm *state, xqmedia::mutable_samples recorded, xqmedia::samples played);

    // Only an algorithm that keeps the played frames itself has these.
    xq_status (*playback)(xqmedia_echo_algorithm *state, xqmedia::samples played);
    xq_status (*capture)(xqmedia_echo_algorithm *state, xqmedia::mutable_samples recorded);
};

/// Subtracts an estimate of the echo, by the adaptive filter of SpeexDSP.
extern const xqmedia_echo_op xqmedia_speex_echo_op;
/// Turns the microphone down while it seems to carry only echo.
extern const xqmedia_echo_op xqmedia_echo_suppressor_op;
