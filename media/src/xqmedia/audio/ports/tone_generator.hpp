// A port that plays a queue of single and dual tones; with an empty queue its frames are of type none. Tones may be
// queued and rewound while another thread takes frames.
#pragma once

#include <xqmedia/audio/port.hpp>

struct xq_pool;

inline constexpr std::size_t XQMEDIA_TONEGEN_MAX_TONES = 32;

enum xqmedia_tonegen_option : unsigned {
    /// The queue starts again after its last tone, instead of emptying itself.
    XQMEDIA_TONEGEN_LOOP = 1,
    /// The caller keeps the operations from overlapping.
    XQMEDIA_TONEGEN_NO_LOCK = 2,
};

struct xqmedia_tone_desc {
    /// In Hz.
    std::int16_t freq1 = 0;
    /// 0 for a single tone.
    std::int16_t freq2 = 0;
    std::int16_t on_msec = 0;
    std::int16_t off_msec = 0;
    /// The peak amplitude; 0 means 12288.
    std::int16_t volume = 0;
    /// The generator's own.
    std::int16_t flags = 0;
};

/// For one or two channels of 16 bits. An empty name means "tonegen"; any other is copied.
[[nodiscard]] xq_status xqmedia_tonegen_create(xq_pool *pool, xq_str name, unsigned clock_rate, unsigned channel_count,
                                               unsigned samples_per_frame, unsigned bits_per_sample, unsigned options,
                                               xqmedia_port **out);

/// Appends all of the tones or none: XQ_ETOOMANY when they do not fit, XQ_EINVAL for one with a negative time or no
/// length at all. `options` (XQMEDIA_TONEGEN_LOOP) replace those of the previous call.
xq_status xqmedia_tonegen_play(xqmedia_port *port, std::span<const xqmedia_tone_desc> tones, unsigned options);

/// Starts again from the first tone of the queue.
xq_status xqmedia_tonegen_rewind(xqmedia_port *port);
