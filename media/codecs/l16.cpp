/*
 * Carries PCM uncompressed, each sample as two bytes with the high one first, so a coded frame is
 * as large as its PCM. Frame sizes follow from the clock rate and channel count given on
 * allocation. The codec is therefore prepared there, and opening only applies the parameters. Each
 * codec lives in a pool of its own, which goes when the codec is deallocated.
 */
#include <codecs/l16.hpp>

#include <codecs/common/factory_internal.hpp>
#include <codecs/common/framed_codec_internal.hpp>

namespace {

using namespace xqmedia::codecs;

// What enum_info lists. test_alloc goes by name and limits instead, so 48000 Hz stereo is accepted
// without standing here.
constexpr xqmedia_codec_info offered[] = {
    {XQMEDIA_TYPE_AUDIO, XQMEDIA_RTP_PT_L16_MONO, "L16", 44100, 1},
    {XQMEDIA_TYPE_AUDIO, XQMEDIA_RTP_PT_L16_STEREO, "L16", 44100, 2},
    {XQMEDIA_TYPE_AUDIO, 120, "L16", 8000, 1},
    {XQMEDIA_TYPE_AUDIO, 121, "L16", 8000, 2},
    {XQMEDIA_TYPE_AUDIO, 122, "L16", 16000, 1},
    {XQMEDIA_TYPE_AUDIO, 123, "L16", 16000, 2},
};

/// Above this rate 20 ms of even one channel would overflow a packet.
constexpr unsigned highest_rate_for_long_frames = 35000;

/// A peer's SDP may name any rate and channel count. Beyond these, frames would only eat memory.
constexpr unsigned max_clock_rate = 192000;
constexpr unsigned max_channel_count = 8;

// At 16000 Hz stereo, 20 ms are 320 samples per channel, 640 in all and 1280 bytes. At 44100 Hz
// mono the frame shrinks to 10 ms, which is 441 samples or 882 bytes.
framing framing_of(const xqmedia_codec_info &info)
{
    framing frames{info.clock_rate, info.channel_count, info.clock_rate > highest_rate_for_long_frames ? 10u : 20u};
    frames.coded_size = frames.pcm_size();
    return frames;
}

struct l16_codec : framed_codec {
    xq_pool *pool = nullptr;
};

xq_status l16_open(xqmedia_codec *base, xqmedia_codec_param *param)
{
    return param ? framed_codec::modify(base, *param) : XQ_EINVAL;
}

xq_status l16_encode(xqmedia_codec *base, const xqmedia_frame &input, std::size_t room, xqmedia_frame *output)
{
    if (room < input.size)
        return XQMEDIA_CODEC_EFRMTOOSHORT;
    // Comes after the check for room, so too small an output is an error even when the frame is
    // silent.
    if (static_cast<l16_codec *>(base)->suppress_silence(input, output))
        return XQ_SUCCESS;

    set_audio(output, input.size, input.timestamp);
    xq::byte_writer out{output->bytes()};
    // The wire order does not depend on the machine's: -2 is 0xFFFE and goes out as FF, then FE.
    for (const std::int16_t sample : input.samples())
        out.be16(static_cast<std::uint16_t>(sample));
    return XQ_SUCCESS;
}

xq_status l16_decode(xqmedia_codec *base, const xqmedia_frame &input, std::size_t room, xqmedia_frame *output)
{
    auto &codec = static_cast<l16_codec &>(*base);
    if (room < input.size)
        return XQMEDIA_CODEC_EPCMTOOSHORT;
    if (input.size != codec.frames().coded_size)
        return XQMEDIA_CODEC_EFRMINLEN;

    set_audio(output, input.size, input.timestamp);
    xq::byte_reader in{input.bytes()};
    // The output was given the input's size, so the loop reads the input exactly to its end.
    for (std::int16_t &sample : output->samples())
        sample = static_cast<std::int16_t>(in.be16());
    // Kept in the machine's byte order, after conversion, for framed_codec::recover to draw on
    // when a frame is lost.
    codec.save_for_concealment(*output);
    return XQ_SUCCESS;
}

constexpr xqmedia_codec_op codec_operations{
    .init = init_nothing,
    .open = l16_open,
    .close = close_nothing,
    .modify = framed_codec::modify,
    .parse = framed_codec::parse,
    .encode = l16_encode,
    .decode = l16_decode,
    .recover = framed_codec::recover,
};

xq_status test_alloc(xqmedia_codec_factory *, const xqmedia_codec_info &info)
{
    // The payload type plays no part, as most rates and channel counts have no fixed one.
    const bool supported = xq::iequals(info.encoding_name, "L16") && info.clock_rate <= max_clock_rate &&
                           info.channel_count <= max_channel_count;
    return supported ? XQ_SUCCESS : XQMEDIA_CODEC_EUNSUP;
}

xq_status default_attr(xqmedia_codec_factory *, const xqmedia_codec_info &info, xqmedia_codec_param *out)
{
    // At the limits of test_alloc this is 192000 * 8 * 16 = 24576000, which fits in 32 bits with
    // ease.
    const std::uint32_t bit_rate = info.clock_rate * info.channel_count * XQMEDIA_PCM_BITS;
    *out = default_param(info, bit_rate, framing_of(info).frame_time_ms, 1);
    return XQ_SUCCESS;
}

xq_status enum_info(xqmedia_codec_factory *, std::span<xqmedia_codec_info> infos, std::size_t *count)
{
    return list_codecs(offered, infos, count);
}

xq_status alloc_codec(xqmedia_codec_factory *base, const xqmedia_codec_info &info, xqmedia_codec **out)
{
    // Owns the pool until the codec is complete. If prepare fails below, the return releases the
    // pool, and the half-made codec with it.
    xq::owned_pool pool{static_cast<factory *>(base)->create_codec_pool("l16")};
    if (!pool)
        return XQ_ENOMEM;

    auto *codec = xq::pool_new<l16_codec>(pool.get());
    codec->factory = base;
    codec->op = &codec_operations;
    XQ_TRY(codec->prepare(pool.get(), framing_of(info)));
    // From here on the codec holds the only reference to its pool, which dealloc_codec releases.
    codec->pool = pool.release();
    *out = codec;
    return XQ_SUCCESS;
}

xq_status dealloc_codec(xqmedia_codec_factory *owner, xqmedia_codec *base)
{
    // Has to come before the cast: a codec from another factory is not an l16_codec and has no
    // such pool to release.
    if (!base || base->factory != owner)
        return XQ_EINVAL;
    // The codec lies in this pool, so it must not be touched afterwards.
    xq_pool_release(static_cast<l16_codec *>(base)->pool);
    return XQ_SUCCESS;
}

constexpr xqmedia_codec_factory_op factory_operations{
    .test_alloc = test_alloc,
    .default_attr = default_attr,
    .enum_info = enum_info,
    .alloc_codec = alloc_codec,
    .dealloc_codec = dealloc_codec,
    .deinit = deinit_factory,
};

factory l16_factory{factory_operations, "l16", "l16", 4000};

} // namespace

xq_status xqmedia_codec_l16_init(xqmedia_endpt *endpt)
{
    return l16_factory.register_with(endpt);
}

xq_status xqmedia_codec_l16_deinit()
{
    return l16_factory.unregister();
}
