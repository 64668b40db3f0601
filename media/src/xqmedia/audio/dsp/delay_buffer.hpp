// A queue of frames between two clocks. It learns how bursty the two sides are and holds no more than that calls for,
// stretching or shrinking the audio when the clocks drift apart. Put and get may come from different threads; neither
// allocates, and neither fails for want of data or room.
#pragma once

#include <xqmedia/audio/frame.hpp>

struct xq_pool;
struct xqmedia_delay_buf;

enum xqmedia_delay_buf_option : unsigned {
    /// Pads with silence and drops the eldest samples, instead of stretching and shrinking.
    XQMEDIA_DELAY_BUF_SIMPLE_FIFO = 1,
};

/// A null name means "delaybuf", and a maximum delay below one frame time 400 ms.
[[nodiscard]] xq_status xqmedia_delay_buf_create(xq_pool *pool, const char *name, unsigned clock_rate,
                                                 unsigned samples_per_frame, unsigned channel_count,
                                                 unsigned max_delay_ms, unsigned options, xqmedia_delay_buf **out);

/// May change the caller's frame.
xq_status xqmedia_delay_buf_put(xqmedia_delay_buf *buffer, xqmedia::mutable_samples frame);
xq_status xqmedia_delay_buf_get(xqmedia_delay_buf *buffer, xqmedia::mutable_samples frame);

xq_status xqmedia_delay_buf_reset(xqmedia_delay_buf *buffer);
xq_status xqmedia_delay_buf_destroy(xqmedia_delay_buf *buffer);
