/*
 * Hands one configuration to the init functions of the codecs, after checking the endpoint and the
 * iLBC mode, so that a bad value there registers nothing.
 */
#include <codecs/registration.hpp>

#include <codecs/g711.hpp>
#include <codecs/g722/g722.hpp>
#include <codecs/gsm.hpp>
#include <codecs/l16.hpp>

void xqmedia_audio_codec_config_default(xqmedia_audio_codec_config *config)
{
    *config = {};
}

xq_status xqmedia_codec_register_audio_codecs(xqmedia_endpt *endpt, const xqmedia_audio_codec_config *config)
{
    const auto [speex, ilbc] = config ? *config : xqmedia_audio_codec_config{};
    if (!endpt || (ilbc.mode != 20 && ilbc.mode != 30))
        return XQ_EINVAL;

    // A failure returns at once, and the codecs registered before it stay registered.
    XQ_TRY(xqmedia_codec_speex_init(endpt, speex.options, speex.quality, speex.complexity));
    XQ_TRY(xqmedia_codec_ilbc_init(endpt, ilbc.mode));
    XQ_TRY(xqmedia_codec_gsm_init(endpt));
    XQ_TRY(xqmedia_codec_g711_init(endpt));
    XQ_TRY(xqmedia_codec_g722_init(endpt));
    return xqmedia_codec_l16_init(endpt);
}
