#include <xqsua/media/codecs.hpp>

#include <codecs/registration.hpp>
#include <xqmedia/audio/codec_manager.hpp>
#include <xqsua/core/library.hpp>
#include <xqsua/media/audio_internal.hpp>

using namespace xqsua;

namespace {

/// Every other codec keeps the normal priority. Uncompressed audio is too large to offer unasked.
constexpr std::pair<const char *, std::uint8_t> initial_priorities[] = {
    {"speex/16000", XQMEDIA_CODEC_PRIO_NORMAL + 2},
    {"speex/8000", XQMEDIA_CODEC_PRIO_NORMAL + 1},
    {"L16", XQMEDIA_CODEC_PRIO_DISABLED},
};

} // namespace

xq_status xqsua::init_codecs()
{
    const xqsua_media_config &media = library().media_config;
    xqmedia_audio_codec_config config;
    config.speex.quality = static_cast<int>(media.quality);
    config.speex.complexity = -1;
    config.ilbc.mode = media.ilbc_mode;
    XQ_TRY(logged(audio_sender, "Error registering codecs",
                  xqmedia_codec_register_audio_codecs(media_endpoint(), &config)));

    for (const auto &[id, priority] : initial_priorities)
        xqsua_codec_set_priority(id, priority);
    return XQ_SUCCESS;
}

xq_status xqsua_enum_codecs(std::span<xqsua_codec_info> codecs, std::size_t *count)
{
    if (!count)
        return XQ_EINVAL;
    *count = 0;
    if (!media_endpoint())
        return XQ_EINVALIDOP;

    xqmedia_codec_list all;
    XQ_TRY(xqmedia_codec_mgr_enum_codecs(xqmedia_endpt_get_codec_mgr(media_endpoint()), &all));
    for (; *count < std::min(all.size(), codecs.size()); ++*count) {
        codecs[*count].codec_id = all[*count].id.data();
        codecs[*count].priority = all[*count].priority;
    }
    return XQ_SUCCESS;
}

xq_status xqsua_codec_set_priority(xq_str codec_id, std::uint8_t priority)
{
    if (!media_endpoint())
        return XQ_EINVALIDOP;
    return xqmedia_codec_mgr_set_codec_priority(xqmedia_endpt_get_codec_mgr(media_endpoint()),
                                                codec_id == "*" ? xq_str{} : codec_id, priority);
}
