// Waveform-similarity overlap-add: stretches audio by repeating pitch periods and shrinks it by removing them, joining
// the pieces where they look most alike. Whatever it repeats or removes is whole groups of channels.
//
// It has no lock, allocates nothing after its creation, and goes with its pool. A frame of any length but its samples
// per frame is XQ_EINVAL.
#pragma once

#include <xqmedia/audio/dsp/circular_buffer.hpp>

struct xqmedia_wsola;

enum xqmedia_wsola_option : unsigned {
    /// Joins with a linear cross-fade.
    XQMEDIA_WSOLA_NO_HANNING = 1,
    /// Cannot generate, and so need not delay what is saved.
    XQMEDIA_WSOLA_NO_PLC = 2,
    /// Cannot discard from two short regions.
    XQMEDIA_WSOLA_NO_DISCARD = 4,
    /// What is generated keeps its level, instead of fading to silence over 80 ms.
    XQMEDIA_WSOLA_NO_FADING = 8,
};

/// For frames shorter than a second.
[[nodiscard]] xq_status xqmedia_wsola_create(xq_pool *pool, unsigned clock_rate, unsigned samples_per_frame,
                                             unsigned channel_count, unsigned options, xqmedia_wsola **out);

/// Forgets all that it has heard.
xq_status xqmedia_wsola_reset(xqmedia_wsola *wsola);

/// Remembers a real frame and replaces it by the one to play, which lags by 5 ms. With `previous_lost`, it is blended
/// into what was generated before.
xq_status xqmedia_wsola_save(xqmedia_wsola *wsola, xqmedia::mutable_samples frame, bool previous_lost);

/// Makes up the frame that would have come next.
xq_status xqmedia_wsola_generate(xqmedia_wsola *wsola, xqmedia::mutable_samples frame);

/// Takes at least `*count` samples out of the regions, moving the later ones up, and sets `*count` to how many went.
/// XQ_ETOOSMALL when the regions are too short for that.
[[nodiscard]] xq_status xqmedia_wsola_discard(xqmedia_wsola *wsola, xqmedia_circ_buf_regions regions,
                                              std::size_t *count);
