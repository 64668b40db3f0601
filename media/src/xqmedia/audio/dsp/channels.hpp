// Between mono and interleaved channels. Source and destination may start at the same address; XQ_EINVAL when the
// source is empty or the destination too small.
#pragma once

#include <xqmedia/audio/frame.hpp>

/// Repeats each mono sample for every channel.
xq_status xqmedia_convert_channel_1ton(xqmedia::mutable_samples destination, xqmedia::samples source,
                                       unsigned channel_count);

/// With `mix`, the saturated sum of the channels; without, the one channel that is named.
xq_status xqmedia_convert_channel_nto1(xqmedia::mutable_samples destination, xqmedia::samples source,
                                       unsigned channel_count, bool mix, unsigned channel);
