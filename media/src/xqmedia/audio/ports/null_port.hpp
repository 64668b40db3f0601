// A port that gives silence and swallows whatever it is handed.
#pragma once

#include <xqmedia/audio/port.hpp>

struct xq_pool;

[[nodiscard]] xq_status xqmedia_null_port_create(xq_pool *pool, unsigned clock_rate, unsigned channel_count,
                                                 unsigned samples_per_frame, unsigned bits_per_sample,
                                                 xqmedia_port **out);
