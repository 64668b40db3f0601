// Tells speech from silence by a level threshold that follows the background. It has no lock, and goes with its pool.
#pragma once

#include <xqmedia/audio/frame.hpp>

struct xq_pool;
struct xqmedia_silence_det;

/// `samples_per_frame`, of one channel, gives the time that each call of xqmedia_silence_det_detect stands for.
[[nodiscard]] xq_status xqmedia_silence_det_create(xq_pool *pool, unsigned clock_rate, unsigned samples_per_frame,
                                                   xqmedia_silence_det **out);

/// Whether the frame counts as silence: from the start until the first loud frame, and from 400 ms after the last one.
/// `level`, which may be null, gets the frame's average absolute value.
bool xqmedia_silence_det_detect(xqmedia_silence_det *detector, xqmedia::samples frame, unsigned *level = nullptr);

/// Forgets all that it has heard.
void xqmedia_silence_det_reset(xqmedia_silence_det *detector);
