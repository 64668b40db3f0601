/*
 * Prints a codec's id from its name, rate and channel count, and copies codec parameters into a
 * pool.
 */
#include <xqmedia/audio/codec.hpp>

#include <xq/pool.hpp>
#include <xq/text_writer.hpp>

const char *xqmedia_codec_info_to_id(const xqmedia_codec_info &info, std::span<char> buffer)
{
    xq::text_writer id{buffer};
    id << info.encoding_name << '/' << info.clock_rate << '/' << info.channel_count << '\0';
    return id.ok() ? buffer.data() : nullptr;
}

xqmedia_codec_param *xqmedia_codec_param_clone(xq_pool *pool, const xqmedia_codec_param &param)
{
    auto *clone = xq::pool_new<xqmedia_codec_param>(pool, param);
    // The copy made above still refers to the original's fmtp texts, so each name and value in
    // both lists is replaced by a duplicate from the pool.
    for (xqmedia_codec_fmtp *fmtp : {&clone->setting.enc_fmtp, &clone->setting.dec_fmtp})
        for (xqmedia_codec_fmtp_param &pair : *fmtp)
            pair = {xq_str_dup(pool, pair.name), xq_str_dup(pool, pair.value)};
    return clone;
}
