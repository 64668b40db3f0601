// "GSM": GSM 06.10 full rate at 8000 Hz (RFC 3551 4.5.8), on libgsm.
#pragma once

#include <xq/status.hpp>

struct xqmedia_endpt;

/// Registers the codec's factory, unless that is registered already.
[[nodiscard]] xq_status xqmedia_codec_gsm_init(xqmedia_endpt *endpt);

/// Unregisters it, as destroying the endpoint does. None of its codecs may be in use.
xq_status xqmedia_codec_gsm_deinit();
