// Acoustic echo cancellation: takes out of the recorded frames what the microphone picked up from the speaker. A state
// has no lock, and expects playback and capture to take turns frame by frame.
#pragma once

#include <xqmedia/audio/frame.hpp>

struct xq_pool;
struct xqmedia_echo_state;

enum xqmedia_echo_option : unsigned {
    XQMEDIA_ECHO_DEFAULT = 0,
    /// The Speex canceller, which is also the default.
    XQMEDIA_ECHO_SPEEX = 1,
    /// The level-based suppressor, as is every other value under the mask.
    XQMEDIA_ECHO_SIMPLE = 2,
    XQMEDIA_ECHO_ALGO_MASK = 15,

    /// Played frames wait in a plain FIFO, which does not even out clock drift.
    XQMEDIA_ECHO_USE_SIMPLE_FIFO = 32,
    /// For the sound port: cancel in software even when the device could do it.
    XQMEDIA_ECHO_USE_SW_ECHO = 64,
};

/// The state lies in a pool of its own from the given pool's factory. `tail_ms` is the longest echo to remove, and
/// `latency_ms` the least time that a played frame takes to come back. XQ_EINVAL for a negative tail.
[[nodiscard]] xq_status xqmedia_echo_create2(xq_pool *pool, unsigned clock_rate, unsigned channel_count,
                                             unsigned samples_per_frame, int tail_ms, unsigned latency_ms,
                                             unsigned options, xqmedia_echo_state **out);
xq_status xqmedia_echo_destroy(xqmedia_echo_state *echo);

/// Tells the canceller of a frame that goes to the speaker.
xq_status xqmedia_echo_playback(xqmedia_echo_state *echo, xqmedia::samples played);

/// Cleans a frame from the microphone in place.
xq_status xqmedia_echo_capture(xqmedia_echo_state *echo, xqmedia::mutable_samples recorded);
