/*
 * Runs the iLBC library as a codec in one of two modes, with frames of 20 or 30 ms. The mode
 * chosen at registration goes into the default parameters as the "mode" setting. Opening reads
 * that setting for both directions, settles on one mode for the two, creates the library's states
 * for it and hands its frame sizes to the base codec, so encoding, decoding and recovery need an
 * opened codec. Each codec lives in a pool of its own, while the library's states are freed
 * separately.
 */
#include <codecs/ilbc.hpp>

#include <codecs/common/factory_internal.hpp>
#include <codecs/common/framed_codec_internal.hpp>
#include <xq/log.hpp>

#include <modules/audio_coding/codecs/ilbc/ilbc.h>

namespace {

using namespace xqmedia::codecs;

constexpr xqmedia_codec_info offered{XQMEDIA_TYPE_AUDIO, 104, "iLBC", 8000, 1};

struct ilbc_mode {
    /// As the "mode" parameter gives it (RFC 3952 section 5).
    xq_str name;
    framing frames;
    std::uint32_t bit_rate;
};

// The rates follow from the frames: 38 * 8 bits in 20 ms are 15200 bit/s, and 50 * 8 bits in 30 ms
// are 13333, rounded down.
constexpr ilbc_mode mode_20{"20", {8000, 1, 20, 38}, 15200};
constexpr ilbc_mode mode_30{"30", {8000, 1, 30, 50}, 13333};

// Gives a pointer to one of the two constants, so modes can be compared by address, as ilbc_open
// does. Any other frame time gives nullptr, which the callers turn into an error.
const ilbc_mode *mode_of(unsigned frame_time_ms)
{
    for (const ilbc_mode *mode : {&mode_20, &mode_30})
        if (mode->frames.frame_time_ms == frame_time_ms)
            return mode;
    return nullptr;
}

// The first "mode" entry decides, in upper or lower case. Without one the mode is 30 ms, while an
// entry of 40 gives nullptr instead of falling back.
const ilbc_mode *mode_of(const xqmedia_codec_fmtp &fmtp)
{
    for (const auto &[name, value] : fmtp)
        if (xq::iequals(name, "mode"))
            return mode_of(xq_str_to_ulong(value));
    return &mode_30;
}

struct ilbc_factory : factory {
    using factory::factory;

    /// The one that we ask for.
    const ilbc_mode *mode = &mode_30;
};

struct ilbc_codec : framed_codec {
    // Holds the codec itself, so releasing it ends the codec as well.
    xq_pool *pool = nullptr;
    xq::object_name name;
    IlbcEncoderInstance *encoder = nullptr;
    IlbcDecoderInstance *decoder = nullptr;
};

void free_states(ilbc_codec &codec)
{
    if (codec.encoder)
        WebRtcIlbcfix_EncoderFree(std::exchange(codec.encoder, nullptr));
    if (codec.decoder)
        WebRtcIlbcfix_DecoderFree(std::exchange(codec.decoder, nullptr));
}

// Stops at the first failure and may leave a state behind. The codec still points to it, so
// free_states can pick it up later.
bool create_states(ilbc_codec &codec, const ilbc_mode &mode)
{
    const auto frame_time_ms = static_cast<std::int16_t>(mode.frames.frame_time_ms);
    return WebRtcIlbcfix_EncoderCreate(&codec.encoder) >= 0 && WebRtcIlbcfix_DecoderCreate(&codec.decoder) >= 0 &&
           WebRtcIlbcfix_EncoderInit(codec.encoder, frame_time_ms) >= 0 &&
           WebRtcIlbcfix_DecoderInit(codec.decoder, frame_time_ms) >= 0;
}

// The library's decoder always runs its enhancer, so perceptual enhancement cannot be switched off.
xq_status ilbc_open(xqmedia_codec *base, xqmedia_codec_param *param)
{
    if (!param)
        return XQ_EINVAL;

    auto &codec = static_cast<ilbc_codec &>(*base);
    // Both lookups come before any change, so an unsupported mode in either direction leaves
    // existing states and the caller's parameters as they were.
    const ilbc_mode *mode = mode_of(param->setting.dec_fmtp);
    const ilbc_mode *peer_mode = mode_of(param->setting.enc_fmtp);
    if (!mode || !peer_mode)
        return XQMEDIA_CODEC_EINMODE;
    if (mode != peer_mode) {
        // RFC 3952 section 5: both directions run in one mode, the leaner of the two.
        mode = &mode_30;
        XQ_LOG(4, codec.name, "Normalized iLBC encoder and decoder modes to %d", mode->frames.frame_time_ms);
    }
    // Tells the caller what was settled. If one side has 20 and the other 30, the parameters now
    // say 30 ms and 13333 bit/s.
    param->info.frame_time_ms = static_cast<std::uint16_t>(mode->frames.frame_time_ms);
    param->info.avg_bps = mode->bit_rate;

    // create_states overwrites both pointers, so states from an earlier opening have to go first.
    free_states(codec);
    if (!create_states(codec, *mode))
        return XQMEDIA_CODEC_EFAILED;
    // Done here and not on allocation, since the frame length is known only once the mode is
    // settled.
    XQ_TRY(codec.prepare_silence_detector(codec.pool, mode->frames));
    XQ_LOG(5, codec.name, "iLBC codec opened, mode=%d", mode->frames.frame_time_ms);
    return framed_codec::modify(base, *param);
}

xq_status ilbc_close(xqmedia_codec *base)
{
    auto &codec = static_cast<ilbc_codec &>(*base);
    free_states(codec);
    XQ_LOG(5, codec.name, "iLBC codec closed");
    return XQ_SUCCESS;
}

xq_status ilbc_encode(xqmedia_codec *base, const xqmedia_frame &input, std::size_t room, xqmedia_frame *output)
{
    auto &codec = static_cast<ilbc_codec &>(*base);
    // The library returns the coded length, or a negative value on failure. Only the sign matters
    // here, as the mode fixes the length.
    return codec.encode_blocks(input, room, output, [&](xqmedia::samples block, xq::mutable_bytes coded) {
        return WebRtcIlbcfix_Encode(codec.encoder, block.data(), block.size(), coded.data()) >= 0;
    });
}

xq_status ilbc_decode(xqmedia_codec *base, const xqmedia_frame &input, std::size_t room, xqmedia_frame *output)
{
    auto &codec = static_cast<ilbc_codec &>(*base);
    if (room < codec.frames().pcm_size())
        return XQMEDIA_CODEC_EPCMTOOSHORT;
    // Exactly one frame of the current mode. The library itself would also take several frames at
    // once, or change its mode to suit the length, and then write more samples than the room was
    // checked for.
    if (input.size != codec.frames().coded_size)
        return XQMEDIA_CODEC_EFRMINLEN;

    std::int16_t speech_type = 0;
    if (WebRtcIlbcfix_Decode(codec.decoder, input.bytes().data(), input.size, output->samples().data(), &speech_type) <
        0)
        return XQMEDIA_CODEC_EFAILED;
    set_audio(output, codec.frames().pcm_size(), input.timestamp);
    return XQ_SUCCESS;
}

// The library makes up the lost frame from its decoder's state, which is why ilbc_decode saves
// nothing for concealment.
xq_status ilbc_recover(xqmedia_codec *base, std::size_t room, xqmedia_frame *output)
{
    auto &codec = static_cast<ilbc_codec &>(*base);
    if (room < codec.frames().pcm_size())
        return XQMEDIA_CODEC_EPCMTOOSHORT;

    // A lost frame brings no timestamp, so the one already in the output is kept.
    set_audio(output, codec.frames().pcm_size(), output->timestamp);
    WebRtcIlbcfix_DecodePlc(codec.decoder, output->samples().data(), 1);
    return XQ_SUCCESS;
}

constexpr xqmedia_codec_op codec_operations{
    .init = init_nothing,
    .open = ilbc_open,
    .close = ilbc_close,
    .modify = framed_codec::modify,
    .parse = framed_codec::parse,
    .encode = ilbc_encode,
    .decode = ilbc_decode,
    .recover = ilbc_recover,
};

// The payload type is not compared: 104 is from RTP's dynamic range, where a session may assign
// another number.
xq_status test_alloc(xqmedia_codec_factory *, const xqmedia_codec_info &info)
{
    const bool supported = info.type == offered.type && xq::iequals(info.encoding_name, offered.encoding_name) &&
                           info.clock_rate == offered.clock_rate && info.channel_count == offered.channel_count;
    return supported ? XQ_SUCCESS : XQMEDIA_CODEC_EUNSUP;
}

xq_status default_attr(xqmedia_codec_factory *base, const xqmedia_codec_info &info, xqmedia_codec_param *out)
{
    if (!xq::iequals(info.encoding_name, offered.encoding_name))
        return XQ_EINVAL;

    const ilbc_mode &mode = *static_cast<ilbc_factory *>(base)->mode;
    *out = default_param(offered, mode.bit_rate, mode.frames.frame_time_ms, 1);
    // The higher of the two rates, so it holds for either mode.
    out->info.max_bps = mode_20.bit_rate;
    out->setting.penh = true;
    // Asks the peer for our mode; ilbc_open reads the entry back through mode_of.
    out->setting.dec_fmtp.push_back({"mode", mode.name});
    return XQ_SUCCESS;
}

xq_status enum_info(xqmedia_codec_factory *, std::span<xqmedia_codec_info> infos, std::size_t *count)
{
    return list_codecs({&offered, 1}, infos, count);
}

xq_status alloc_codec(xqmedia_codec_factory *base, const xqmedia_codec_info &, xqmedia_codec **out)
{
    // Frees the pool on an early return. Only release(), once the codec is set up, passes it on to
    // the codec.
    xq::owned_pool pool{static_cast<factory *>(base)->create_codec_pool("iLBC%p")};
    if (!pool)
        return XQ_ENOMEM;

    auto *codec = xq::pool_new<ilbc_codec>(pool.get());
    codec->factory = base;
    codec->op = &codec_operations;
    codec->name = {"ilbc%p", codec};
    codec->pool = pool.release();
    *out = codec;
    return XQ_SUCCESS;
}

xq_status dealloc_codec(xqmedia_codec_factory *owner, xqmedia_codec *base)
{
    if (!base || base->factory != owner)
        return XQ_EINVAL;

    auto &codec = static_cast<ilbc_codec &>(*base);
    // Has to come before the pool is released, since the pointers to the states lie in it. It also
    // covers a codec that was never closed.
    free_states(codec);
    xq_pool_release(codec.pool);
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

ilbc_factory the_factory{factory_operations, "iLBC", "iLBC", 2000};

} // namespace

xq_status xqmedia_codec_ilbc_init(xqmedia_endpt *endpt, unsigned mode)
{
    const ilbc_mode *chosen = mode_of(mode ? mode : XQMEDIA_ILBC_DEFAULT_MODE);
    if (!chosen)
        return XQ_EINVAL;
    // The mode stays fixed while the factory is registered: after a call with 20, a second one
    // with 30 leaves it at 20. Codecs and default parameters thus keep to one mode until the
    // factory is unregistered.
    if (!the_factory.registered())
        the_factory.mode = chosen;
    return the_factory.register_with(endpt);
}

xq_status xqmedia_codec_ilbc_deinit()
{
    return the_factory.unregister();
}
