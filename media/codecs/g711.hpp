// ITU-T G.711 at 8000 Hz: "PCMU" and "PCMA".
#pragma once

#include <xq/status.hpp>

struct xqmedia_endpt;

/// Registers the codec's factory, unless that is registered already.
[[nodiscard]] xq_status xqmedia_codec_g711_init(xqmedia_endpt *endpt);

/// Unregisters it, as destroying the endpoint does. None of its codecs may be in use.
xq_status xqmedia_codec_g711_deinit();
