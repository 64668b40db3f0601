// "speex" at 8000, 16000 and 32000 Hz (RFC 5574), on libspeex.
#pragma once

#include <xq/status.hpp>

struct xqmedia_endpt;

enum xqmedia_speex_option : unsigned {
    XQMEDIA_SPEEX_NO_NB = 1,
    XQMEDIA_SPEEX_NO_WB = 2,
    XQMEDIA_SPEEX_NO_UWB = 4,
};

inline constexpr int XQMEDIA_SPEEX_DEFAULT_QUALITY = 8;
inline constexpr int XQMEDIA_SPEEX_DEFAULT_COMPLEXITY = 2;

/// Registers the codec's factory, unless that is registered already. Quality runs from 0 and complexity from 1, both up
/// to 10; a negative one means the default.
[[nodiscard]] xq_status xqmedia_codec_speex_init(xqmedia_endpt *endpt, unsigned options, int quality, int complexity);

/// Unregisters it, as destroying the endpoint does. None of its codecs may be in use.
xq_status xqmedia_codec_speex_deinit();
