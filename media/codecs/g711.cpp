#include <codecs/g711.hpp>

#include <codecs/common/static_factory_internal.hpp>
#include <xqmedia/audio/dsp/companding.hpp>

namespace {

using namespace xqmedia::codecs;

constexpr framing g711_framing{.clock_rate = 8000, .channel_count = 1, .frame_time_ms = 10, .coded_size = 80};

constexpr xqmedia_codec_info offered[] = {
    {XQMEDIA_TYPE_AUDIO, XQMEDIA_RTP_PT_PCMU, "PCMU", 8000, 1},
    {XQMEDIA_TYPE_AUDIO, XQMEDIA_RTP_PT_PCMA, "PCMA", 8000, 1},
};

const xqmedia::companding_law *law_of(unsigned pt)
{
    return pt == XQMEDIA_RTP_PT_PCMU ? &xqmedia::ulaw : pt == XQMEDIA_RTP_PT_PCMA ? &xqmedia::alaw : nullptr;
}

struct g711_codec : framed_codec {
    unsigned pt = 0;
};

xq_status g711_open(xqmedia_codec *base, xqmedia_codec_param *param)
{
    if (!param)
        return XQ_EINVAL;
    static_cast<g711_codec *>(base)->pt = param->info.pt;
    return framed_codec::modify(base, *param);
}

xq_status g711_modify(xqmedia_codec *base, const xqmedia_codec_param &param)
{
    if (param.info.pt != static_cast<g711_codec *>(base)->pt)
        return XQMEDIA_EINVALIDPT;
    return framed_codec::modify(base, param);
}

xq_status g711_encode(xqmedia_codec *base, const xqmedia_frame &input, std::size_t room, xqmedia_frame *output)
{
    auto &codec = static_cast<g711_codec &>(*base);
    const xqmedia::samples pcm = input.samples();
    if (room < pcm.size())
        return XQMEDIA_CODEC_EFRMTOOSHORT;
    if (codec.suppress_silence(input, output))
        return XQ_SUCCESS;
    const xqmedia::companding_law *law = law_of(codec.pt);
    if (!law)
        return XQMEDIA_EINVALIDPT;

    set_audio(output, pcm.size(), input.timestamp);
    law->compress(pcm, output->bytes());
    return XQ_SUCCESS;
}

xq_status g711_decode(xqmedia_codec *base, const xqmedia_frame &input, std::size_t room, xqmedia_frame *output)
{
    auto &codec = static_cast<g711_codec &>(*base);
    if (room < input.size * sizeof(std::int16_t))
        return XQMEDIA_CODEC_EPCMTOOSHORT;
    if (input.size != g711_framing.coded_size)
        return XQMEDIA_CODEC_EFRMINLEN;
    const xqmedia::companding_law *law = law_of(codec.pt);
    if (!law)
        return XQMEDIA_EINVALIDPT;

    set_audio(output, g711_framing.pcm_size(), input.timestamp);
    law->expand(input.bytes(), output->samples());
    codec.save_for_concealment(*output);
    return XQ_SUCCESS;
}

constexpr xqmedia_codec_op codec_operations{
    .init = init_nothing,
    .open = g711_open,
    .close = close_nothing,
    .modify = g711_modify,
    .parse = framed_codec::parse,
    .encode = g711_encode,
    .decode = g711_decode,
    .recover = framed_codec::recover,
};

constexpr static_codec_facts facts{
    .offered = offered,
    .frames = g711_framing,
    .bit_rate = 64000,
    .frames_per_packet = 2,
    .operations = &codec_operations,
};

static_factory<g711_codec> g711_factory{facts, "g711", "g611", 4000};

} // namespace

xq_status xqmedia_codec_g711_init(xqmedia_endpt *endpt)
{
    return g711_factory.register_with(endpt);
}

xq_status xqmedia_codec_g711_deinit()
{
    return g711_factory.unregister();
}
