/*
 * Creates the media endpoint on the base runtime's factory, registers the audio codecs with it and
 * looks them up by id.
 */
#include <media/tests/support/media_runtime.hpp>

#include <codecs/registration.hpp>

namespace xq::test {

media_runtime::media_runtime(unsigned worker_count, const xqmedia_audio_codec_config *codecs)
{
    EXPECT_OK(xqmedia_endpt_create(factory(), nullptr, worker_count, endpoint_.out()));
    EXPECT_OK(xqmedia_codec_register_audio_codecs(endpoint(), codecs));
}

xqmedia_codec_info media_runtime::codec_info(xq_str id) const
{
    xqmedia_codec_list found;
    EXPECT_OK(xqmedia_codec_mgr_find_codecs_by_id(codec_manager(), id, &found)) << id.view();
    // Without a match the failed expectation is followed by an empty description, since front()
    // needs an element.
    return found.empty() ? xqmedia_codec_info{} : found.front().info;
}

xqmedia_codec_param media_runtime::default_param(xq_str id) const
{
    xqmedia_codec_param param;
    EXPECT_OK(xqmedia_codec_mgr_get_default_param(codec_manager(), codec_info(id), &param));
    return param;
}

} // namespace xq::test
