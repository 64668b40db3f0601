/*
 * Plugs the G.722 coder into the framework as a codec with 10 ms frames, in which 160 samples of
 * 16 kHz PCM stand against 80 bytes. Encoding shifts samples down before coding and decoding
 * shifts them back up, by an amount that both directions share in the codec and that decoding may
 * drop to 0. Opening starts both coder states and that amount afresh, so it has to come before the
 * first frame.
 */
#include <codecs/g722/g722.hpp>

#include <codecs/common/static_factory_internal.hpp>
#include <codecs/g722/coder.hpp>
#include <xqmedia/audio/dsp/sample_math.hpp>

#include <algorithm>

namespace {

using namespace xqmedia::codecs;

constexpr framing g722_framing{.clock_rate = 16000, .channel_count = 1, .frame_time_ms = 10, .coded_size = 80};
constexpr xqmedia_codec_info offered[] = {{XQMEDIA_TYPE_AUDIO, XQMEDIA_RTP_PT_G722, "G722", 16000, 1}};

// Some peers feed their coder 14-bit samples, so a codec starts by doing the same. The first decoded sample with a bit
// of the mask set, which every negative one has, ends that for both directions.
constexpr unsigned initial_pcm_shift = 2;
// With 16-bit PCM this is 3 << 14 = 0xC000, so a decoded 16383 passes and 16384 does not.
constexpr std::uint16_t clip_mask = ((1 << initial_pcm_shift) - 1) << (XQMEDIA_PCM_BITS - initial_pcm_shift);

struct g722_codec : framed_codec {
    xqmedia_g722_coder encoder;
    xqmedia_g722_coder decoder;
    // Written by the decoding side and read by the encoding side: 2 after opening, then 0 until
    // the codec is opened again.
    unsigned pcm_shift = 0;
};

xq_status g722_open(xqmedia_codec *base, xqmedia_codec_param *param)
{
    if (!param)
        return XQ_EINVAL;

    auto &codec = static_cast<g722_codec &>(*base);
    xqmedia_g722_enc_init(&codec.encoder);
    xqmedia_g722_dec_init(&codec.decoder);
    codec.pcm_shift = initial_pcm_shift;
    return framed_codec::modify(base, *param);
}

/// Shifts a copy, piece by piece, since the caller may share its samples with others.
xq_status encode_shifted(g722_codec &codec, xqmedia::samples input, xq::mutable_bytes output)
{
    // Bounds the copy to one frame. An input of 320 samples takes two rounds, and the coder's
    // state carries over from the first to the second.
    std::array<std::int16_t, g722_framing.samples_per_frame()> shifted;
    // The body runs even for empty input, so that the coder gets to refuse it.
    do {
        const std::size_t count = std::min(input.size(), shifted.size());
        for (std::size_t i = 0; i < count; ++i)
            shifted[i] = static_cast<std::int16_t>(input[i] >> codec.pcm_shift);
        XQ_TRY(xqmedia_g722_enc_encode(&codec.encoder, std::span{shifted}.first(count), output));
        input = input.subspan(count);
        output = output.subspan(count / 2);
    } while (!input.empty());
    return XQ_SUCCESS;
}

// Works in place. Samples ahead of the first one that hits the mask are shifted, that one and the
// rest are left alone: 100, 20000, 100 becomes 400, 20000, 100.
void undo_shift(g722_codec &codec, xqmedia::mutable_samples decoded)
{
    for (std::int16_t &sample : decoded) {
        if (sample & clip_mask)
            codec.pcm_shift = 0;
        if (codec.pcm_shift == 0)
            return;
        // A sample can pass the mask and still outgrow 16 bits: 10000 << 2 is 40000.
        sample = xqmedia::saturate(sample << codec.pcm_shift);
    }
}

xq_status g722_encode(xqmedia_codec *base, const xqmedia_frame &input, std::size_t room, xqmedia_frame *output)
{
    auto &codec = static_cast<g722_codec &>(*base);
    const std::size_t coded_size = input.samples().size() / 2;
    if (room < coded_size)
        return XQMEDIA_CODEC_EFRMTOOSHORT;
    if (codec.suppress_silence(input, output))
        return XQ_SUCCESS;

    // Has to come before the coding, which checks the length of output->bytes().
    set_audio(output, coded_size, input.timestamp);
    if (encode_shifted(codec, input.samples(), output->bytes()) != XQ_SUCCESS) {
        set_nothing(output, input.timestamp);
        return XQMEDIA_CODEC_EFAILED;
    }
    return XQ_SUCCESS;
}

xq_status g722_decode(xqmedia_codec *base, const xqmedia_frame &input, std::size_t room, xqmedia_frame *output)
{
    auto &codec = static_cast<g722_codec &>(*base);
    if (room < g722_framing.pcm_size())
        return XQMEDIA_CODEC_EPCMTOOSHORT;
    if (input.size != g722_framing.coded_size)
        return XQMEDIA_CODEC_EFRMTOOSHORT;

    set_audio(output, g722_framing.pcm_size(), input.timestamp);
    if (xqmedia_g722_dec_decode(&codec.decoder, input.bytes(), output->samples()) != XQ_SUCCESS)
        return XQMEDIA_CODEC_EFAILED;
    // Comes before the saving, so that the frame kept for concealment has the same level as the
    // one handed out.
    undo_shift(codec, output->samples());
    codec.save_for_concealment(*output);
    return XQ_SUCCESS;
}

constexpr xqmedia_codec_op codec_operations{
    .init = init_nothing,
    .open = g722_open,
    .close = close_nothing,
    .modify = framed_codec::modify,
    .parse = framed_codec::parse,
    .encode = g722_encode,
    .decode = g722_decode,
    .recover = framed_codec::recover,
};

constexpr static_codec_facts facts{
    .offered = offered,
    .frames = g722_framing,
    .bit_rate = 64000,
    .frames_per_packet = 2,
    .operations = &codec_operations,
};

static_factory<g722_codec> g722_factory{facts, "g722", "g722", 1000};

} // namespace

xq_status xqmedia_codec_g722_init(xqmedia_endpt *endpt)
{
    return g722_factory.register_with(endpt);
}

xq_status xqmedia_codec_g722_deinit()
{
    return g722_factory.unregister();
}
