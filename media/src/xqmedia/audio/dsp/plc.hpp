// Packet-loss concealment for codecs that have none of their own. It has no lock, and goes with its pool.
#pragma once

#include <xqmedia/audio/frame.hpp>

struct xq_pool;
struct xqmedia_plc;

[[nodiscard]] xq_status xqmedia_plc_create(xq_pool *pool, unsigned clock_rate, unsigned channel_count,
                                           unsigned samples_per_frame, xqmedia_plc **out);

/// Remembers a decoded frame, and replaces it by the one to play, which lags by 5 ms.
xq_status xqmedia_plc_save(xqmedia_plc *plc, xqmedia::mutable_samples frame);

/// Makes up a frame in place of a lost one. Several in a row fade to silence within 80 ms.
xq_status xqmedia_plc_generate(xqmedia_plc *plc, xqmedia::mutable_samples frame);

/// Forgets all that it has heard.
xq_status xqmedia_plc_reset(xqmedia_plc *plc);
