// The media clock: a thread that calls back once per frame time. Ticks that are late are caught up back to back, but
// after a stall of more than 500 ms the missed ones are dropped.
#pragma once

#include <xq/status.hpp>
#include <xq/time.hpp>

struct xq_pool;
struct xqmedia_clock;

enum xqmedia_clock_option : unsigned {
    /// Starting the clock starts no thread.
    XQMEDIA_CLOCK_NO_ASYNC = 1,
    XQMEDIA_CLOCK_NO_HIGHEST_PRIO = 2,
};

struct xqmedia_clock_param {
    unsigned frame_time_usec = 0;
    unsigned clock_rate = 0;
};

/// Runs on the clock's thread, under no lock. The timestamp starts at 0 and counts the samples of one channel.
using xqmedia_clock_callback = void (*)(xq_timestamp timestamp, void *user_data);

/// A clock that is not running yet, in a pool of its own from the given pool's factory.
[[nodiscard]] xq_status xqmedia_clock_create(xq_pool *pool, unsigned clock_rate, unsigned channel_count,
                                             unsigned samples_per_frame, unsigned options,
                                             xqmedia_clock_callback callback, void *user_data, xqmedia_clock **out);
[[nodiscard]] xq_status xqmedia_clock_create2(xq_pool *pool, const xqmedia_clock_param &param, unsigned options,
                                              xqmedia_clock_callback callback, void *user_data, xqmedia_clock **out);

[[nodiscard]] xq_status xqmedia_clock_start(xqmedia_clock *clock);

/// Waits for the thread, so it is not for the callback to call, nor for anyone holding a lock that the callback takes.
xq_status xqmedia_clock_destroy(xqmedia_clock *clock);
