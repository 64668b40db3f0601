// Registers all audio codecs with a media endpoint.
//
// Each codec has one factory in the process. While that is registered with one endpoint, registering it again does
// nothing; it goes when that endpoint is destroyed.
#pragma once

#include <codecs/ilbc.hpp>
#include <codecs/speex/speex.hpp>

struct xqmedia_audio_codec_config {
    /// As for xqmedia_codec_speex_init.
    struct {
        unsigned options = 0;
        int quality = XQMEDIA_SPEEX_DEFAULT_QUALITY;
        int complexity = XQMEDIA_SPEEX_DEFAULT_COMPLEXITY;
    } speex;

    struct {
        /// The frame time that we ask for: 20 or 30 ms.
        unsigned mode = XQMEDIA_ILBC_DEFAULT_MODE;
    } ilbc;
};

void xqmedia_audio_codec_config_default(xqmedia_audio_codec_config *config);

/// Speex, iLBC, GSM, G.711, G.722 and L16, in that order and up to the first failure. A null configuration means the
/// defaults.
[[nodiscard]] xq_status xqmedia_codec_register_audio_codecs(xqmedia_endpt *endpt,
                                                            const xqmedia_audio_codec_config *config);
