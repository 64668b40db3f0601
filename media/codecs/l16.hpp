// "L16": linear samples in network byte order, at 8000, 16000 and 44100 Hz, mono and stereo (RFC 3551 4.5.11).
#pragma once

#include <xq/status.hpp>

struct xqmedia_endpt;

/// Registers the codec's factory, unless that is registered already.
[[nodiscard]] xq_status xqmedia_codec_l16_init(xqmedia_endpt *endpt);

/// Unregisters it, as destroying the endpoint does. None of its codecs may be in use.
xq_status xqmedia_codec_l16_deinit();
