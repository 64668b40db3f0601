// The adaptive jitter buffer between a stream's network side and its decoder.
//
// It puts frames back in order, learns how many of them arrive in one burst, and keeps its delay near that level: it
// can prefetch after an underrun, and it sheds frames one by one while it holds more than it needs. The frames are
// opaque. All memory is taken at creation. There is no lock.
#pragma once

#include <xq/bytes.hpp>
#include <xq/status.hpp>

struct xq_pool;
struct xqmedia_jbuf;

enum xqmedia_jb_frame_type {
    /// A frame should have been there, and is for the decoder to conceal.
    XQMEDIA_JB_MISSING_FRAME = 0,
    XQMEDIA_JB_NORMAL_FRAME = 1,
    /// Nothing, until enough frames have gathered.
    XQMEDIA_JB_PREFETCHING = 2,
    XQMEDIA_JB_EMPTY = 3,
};

struct xqmedia_jb_frame {
    xqmedia_jb_frame_type type = XQMEDIA_JB_EMPTY;
    /// Inside the buffer, valid until the next put. Empty for all but a normal frame.
    xq::bytes content;
    /// The codec's own, such as where in its first byte the frame starts.
    std::uint32_t bit_info = 0;
};

struct xqmedia_jb_state {
    std::size_t frame_size = 0;

    // In frames.
    int min_prefetch = 0;
    int max_prefetch = 0;
    /// The burst level that has been learned.
    int burst = 0;
    int prefetch = 0;
    int size = 0;

    // In milliseconds.
    int avg_delay = 0;
    int min_delay = 0;
    int max_delay = 0;
    int dev_delay = 0;

    int avg_burst = 0;
    unsigned lost = 0;
    unsigned discarded = 0;
    unsigned empty = 0;
};

/// For `max_count` frames of up to `frame_size` bytes and `frame_ms` milliseconds each; XQ_EINVAL when one is 0.
[[nodiscard]] xq_status xqmedia_jbuf_create(xq_pool *pool, xq_str name, std::size_t frame_size, int frame_ms,
                                            int max_count, xqmedia_jbuf **out);
/// Logs a summary; the memory goes with the pool.
void xqmedia_jbuf_destroy(xqmedia_jbuf *buffer);

/// A prefetch of 0 turns prefetching off; any other adapts to the burst level between the limits. XQ_EINVAL unless
/// `max_prefetch` is at least each of the others and at most the buffer's count.
xq_status xqmedia_jbuf_set_adaptive(xqmedia_jbuf *buffer, int prefetch, int min_prefetch, int max_prefetch);

/// Drops all frames and starts learning again. The statistics stay.
void xqmedia_jbuf_reset(xqmedia_jbuf *buffer);

// Consecutive frames have consecutive numbers. A frame is cut to the frame size. Each returns false for one that is
// refused as late or as a duplicate.
bool xqmedia_jbuf_put_frame2(xqmedia_jbuf *buffer, xq::bytes frame, std::uint32_t bit_info, int seq);
bool xqmedia_jbuf_put_frame3(xqmedia_jbuf *buffer, xq::bytes frame, std::uint32_t bit_info, int seq,
                             std::uint32_t timestamp);

// To be called once per frame time. `timestamp` is set for a normal frame, `seq` also for a missing one; each may be
// null.
xqmedia_jb_frame xqmedia_jbuf_get_frame2(xqmedia_jbuf *buffer);
xqmedia_jb_frame xqmedia_jbuf_get_frame3(xqmedia_jbuf *buffer, std::uint32_t *timestamp, int *seq);

/// For a decoder that must see every frame, as a predictive one that never finds its way back after a gap: the oldest
/// frame, when the buffer has shed it to shorten its delay, as a normal frame to be decoded and not played. Then the
/// next get gives the frame after it as normal, not as missing. Empty when the oldest frame is not shed. Frames that
/// are refused or pushed out as too old are gone all the same.
xqmedia_jb_frame xqmedia_jbuf_get_discarded(xqmedia_jbuf *buffer);

xq_status xqmedia_jbuf_get_state(const xqmedia_jbuf *buffer, xqmedia_jb_state *state);
