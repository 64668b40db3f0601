// An RTP payload, parsed and decoded by the codec that the first byte chooses.
#include <codecs/registration.hpp>
#include <xq/caching_pool.hpp>
#include <xq/log.hpp>
#include <xq/runtime.hpp>
#include <xqmedia/audio/codec_manager.hpp>
#include <xqmedia/endpoint/endpoint.hpp>

#include <cstdlib>
#include <vector>

namespace {

// Unlike assert, this also checks in builds with NDEBUG, and the abort is what makes the fuzzer
// report the input.
void require(bool condition)
{
    if (!condition)
        std::abort();
}

// Runs once. The pool factory and the endpoint are static because the returned manager is used for
// every later input.
xqmedia_codec_mgr *start_codec_manager()
{
    static xq_caching_pool factory;
    static xqmedia_endpt *endpt = nullptr;
    xq_log_set_level(0);
    require(xq_init() == XQ_SUCCESS);
    xq_caching_pool_init(&factory, nullptr, 0);
    require(xqmedia_endpt_create(&factory, nullptr, 0, &endpt) == XQ_SUCCESS);
    require(xqmedia_codec_register_audio_codecs(endpt, nullptr) == XQ_SUCCESS);
    return xqmedia_endpt_get_codec_mgr(endpt);
}

void receive(xqmedia_codec *codec, const xqmedia_codec_param &param, xq::bytes payload)
{
    std::array<xqmedia_frame, XQMEDIA_CODEC_MAX_FRAMES_PER_PACKET> frames;
    std::size_t count = 0;
    // Parsing has to succeed whatever the payload holds; damage may show only in decoding, whose
    // status is ignored below.
    require(codec->op->parse(codec, payload, 0, frames, &count) == XQ_SUCCESS);

    // Room for one frame: 8000 Hz, one channel and 20 ms make 160 samples. Every frame is decoded
    // into this same buffer.
    std::vector<std::int16_t> pcm(
        xqmedia::samples_per_frame(param.info.clock_rate, param.info.channel_count, param.info.frame_time_ms));
    for (std::size_t i = 0; i < count; ++i) {
        // The libraries are not instrumented, so a frame that reaches outside the payload has to be caught here.
        const xq::bytes frame = frames[i].bytes();
        require(frame.data() >= payload.data() && frame.data() + frame.size() <= payload.data() + payload.size());

        xqmedia_frame output = xqmedia::audio_frame(pcm);
        const std::size_t room = output.size;
        codec->op->decode(codec, frames[i], room, &output);
        // The low bit of the frame's last byte lets the input decide whether a recovery follows,
        // so decoding and recovery are mixed within one codec state.
        if (frame.back() % 2)
            require(codec->op->recover(codec, room, &output) == XQ_SUCCESS);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static xqmedia_codec_mgr *const mgr = start_codec_manager();
    xq::byte_reader in{{data, size}};
    const std::uint8_t choice = in.u8();

    xqmedia_codec_list codecs;
    xqmedia_codec_mgr_enum_codecs(mgr, &codecs);
    // The low seven bits choose the codec, wrapping round the list, and the top bit asks for mode
    // 20: with ten codecs, 0x8B takes index 1 with that mode.
    const xqmedia_codec_info &info = codecs[(choice & 0x7F) % codecs.size()].info;
    xqmedia_codec_param param;
    require(xqmedia_codec_mgr_get_default_param(mgr, info, &param) == XQ_SUCCESS);
    if (choice & 0x80)
        param.setting.enc_fmtp = param.setting.dec_fmtp = {{"mode", "20"}};

    // A codec is opened and closed for each input, so that a failure depends on that input alone
    // and not on what an earlier one left in the decoder.
    xqmedia_codec *codec = nullptr;
    require(xqmedia_codec_mgr_alloc_codec(mgr, info, &codec) == XQ_SUCCESS);
    require(codec->op->open(codec, &param) == XQ_SUCCESS);
    receive(codec, param, in.rest());
    codec->op->close(codec);
    xqmedia_codec_mgr_dealloc_codec(mgr, codec);
    return 0;
}
