// "G722": wideband speech at 16000 Hz and 64 kbit/s (RFC 3551 4.5.2).
#pragma once

#include <xq/status.hpp>

struct xqmedia_endpt;

/// Registers the codec's factory, unless that is registered already.
[[nodiscard]] xq_status xqmedia_codec_g722_init(xqmedia_endpt *endpt);

/// Unregisters it, as destroying the endpoint does. None of its codecs may be in use.
xq_status xqmedia_codec_g722_deinit();
