/*
 * Runs libgsm as a codec whose 20 ms frames hold 160 samples at 8 kHz, or 33 bytes once coded.
 * Each codec owns one libgsm state per direction, made on opening and destroyed on closing, so
 * frames can only be handled in between.
 */
#include <codecs/gsm.hpp>

#include <codecs/common/static_factory_internal.hpp>

#include <gsm/gsm.h>

namespace {

using namespace xqmedia::codecs;

constexpr framing gsm_framing{.clock_rate = 8000, .channel_count = 1, .frame_time_ms = 20, .coded_size = 33};
constexpr xqmedia_codec_info offered[] = {{XQMEDIA_TYPE_AUDIO, XQMEDIA_RTP_PT_GSM, "GSM", 8000, 1}};

struct gsm_codec : framed_codec {
    gsm encoder = nullptr;
    gsm decoder = nullptr;
};

// May run twice, or before any opening: the exchange leaves nullptr behind, so no state is
// destroyed a second time.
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
    // Opening again would otherwise leak the states of the previous opening.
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
    // gsm_encode returns nothing that could tell of a failure, so every block counts as coded.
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
    // libgsm refuses a frame whose first four bits are not its signature, 0xD. The output is
    // marked as audio only once that has passed.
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

// The rate counts whole bytes: 33 * 8 bits every 20 ms make 13200 bit/s, although the speech
// parameters fill only 260 of the 264 bits.
constexpr static_codec_facts facts{
    .offered = offered,
    .frames = gsm_framing,
    .bit_rate = 13200,
    .frames_per_packet = 1,
    .operations = &codec_operations,
};

static_factory<gsm_codec> gsm_factory{facts, "gsm", "gsm", 4000};

} // namespace

xq_status xqmedia_codec_gsm_init(xqmedia_endpt *endpt)
{
    return gsm_factory.register_with(endpt);
}

xq_status xqmedia_codec_gsm_deinit()
{
    return gsm_factory.unregister();
}
