// "iLBC" at 8000 Hz (RFC 3951, RFC 3952), on the fixed-point library.
#pragma once

#include <xq/status.hpp>

struct xqmedia_endpt;

inline constexpr unsigned XQMEDIA_ILBC_DEFAULT_MODE = 30;

/// Registers the codec's factory, unless that is registered already. The mode is the frame time that we ask for: 20 or
/// 30 ms, or 0 for the default.
[[nodiscard]] xq_status xqmedia_codec_ilbc_init(xqmedia_endpt *endpt, unsigned mode);

/// Unregisters it, as destroying the endpoint does. None of its codecs may be in use.
xq_status xqmedia_codec_ilbc_deinit();
