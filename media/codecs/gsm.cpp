#include <codecs/gsm.hpp>

#include <codecs/factory_internal.hpp>
#include <codecs/framed_codec_internal.hpp>

#include <gsm/gsm.h>

namespace {

using namespace xqmedia::codecs;

constexpr framing gsm_framing{.clock_rate = 8000, .channel_count = 1, .frame_time_ms = 20, .coded_size = 33};
constexpr std::uint32_t bit_rate = 13200;
constexpr xqmedia_codec_info offered{XQMEDIA_TYPE_AUDIO, XQMEDIA_RTP_PT_GSM, "GSM", 8000, 1};

struct gsm_codec : framed_codec {
    gsm encoder = nullptr;
    gsm decoder = nullptr;
};

xq_status close_codec(xqmedia_codec *base)
{
    auto &codec = static_cast<gsm_codec &>(*base);
    for (gsm *state : {&codec.encoder, &codec.decoder})
        if (*state)
            gsm_destroy(std::exchange(*state, nullptr));
    return XQ_SUCCESS;
}

xq_status open_codec(xqmedia_codec *base, xqmedia_codec_param *param)
{
    if (!param)
        return XQ_EINVAL;

    auto &codec = static_cast<gsm_codec &>(*base);
    close_codec(base);
    codec.encoder = gsm_create();
    codec.decoder = gsm_create();
    if (!codec.encoder || !codec.decoder)
        return XQMEDIA_CODEC_EFAILED;
    return framed_codec::modify(base, *param);
}

xq_status encode(xqmedia_codec *base, const xqmedia_frame &input, std::size_t room, xqmedia_frame *output)
{
    auto &codec = static_cast<gsm_codec &>(*base);
    return codec.encode_blocks(input, room, output, [&](xqmedia::mutable_samples block, xq::mutable_bytes coded) {
        gsm_encode(codec.encoder, block.data(), coded.data());
        return true;
    });
}

xq_status decode(xqmedia_codec *base, const xqmedia_frame &input, std::size_t room, xqmedia_frame *output)
{
    auto &codec = static_cast<gsm_codec &>(*base);
    if (room < gsm_framing.pcm_size())
        return XQMEDIA_CODEC_EPCMTOOSHORT;
    if (input.size < gsm_framing.coded_size)
        return XQMEDIA_CODEC_EFRMTOOSHORT;
    if (gsm_decode(codec.decoder, input.bytes().data(), output->samples().data()) != 0)
        return XQMEDIA_CODEC_EBADBITSTREAM;

    set_audio(output, gsm_framing.pcm_size(), input.timestamp);
    codec.save_for_concealment(*output);
    return XQ_SUCCESS;
}

constexpr xqmedia_codec_op codec_operations{
    .init = init_nothing,
    .open = open_codec,
    .close = close_codec,
    .modify = framed_codec::modify,
    .parse = framed_codec::parse,
    .encode = encode,
    .decode = decode,
    .recover = framed_codec::recover,
};

xq_status test_alloc(xqmedia_codec_factory *, const xqmedia_codec_info &info)
{
    return info.pt == offered.pt ? XQ_SUCCESS : XQMEDIA_CODEC_EUNSUP;
}

xq_status default_attr(xqmedia_codec_factory *, const xqmedia_codec_info &, xqmedia_codec_param *out)
{
    *out = default_param(offered, bit_rate, gsm_framing.frame_time_ms, 1);
    return XQ_SUCCESS;
}

xq_status enum_info(xqmedia_codec_factory *, std::span<xqmedia_codec_info> infos, std::size_t *count)
{
    return list_codecs({&offered, 1}, infos, count);
}

xq_status alloc_codec(xqmedia_codec_factory *base, const xqmedia_codec_info &, xqmedia_codec **out)
{
    const auto prepare = [](gsm_codec &codec, xq_pool *pool) { return codec.prepare(pool, gsm_framing); };
    return static_cast<factory *>(base)->reuse_or_make<gsm_codec>(codec_operations, prepare, out);
}

constexpr xqmedia_codec_factory_op factory_operations{
    .test_alloc = test_alloc,
    .default_attr = default_attr,
    .enum_info = enum_info,
    .alloc_codec = alloc_codec,
    .dealloc_codec = framed_codec::give_back,
    .deinit = deinit_factory,
};

factory gsm_factory{factory_operations, "gsm", "gsm", 4000};

} // namespace

xq_status xqmedia_codec_gsm_init(xqmedia_endpt *endpt)
{
    return gsm_factory.register_with(endpt);
}

xq_status xqmedia_codec_gsm_deinit()
{
    return gsm_factory.unregister();
}
