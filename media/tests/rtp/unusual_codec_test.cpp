// Codecs that work as none of ours do: with an encoder frame of its own length, on extended frames, and the like.
#include "media_rig.hpp"
#include "recorded_wire.hpp"

#include <algorithm>

using namespace xq::test;

namespace {

constexpr xqmedia_codec_info byte_codec_info{XQMEDIA_TYPE_AUDIO, 77, "bytes", 8000, 1};
// At one byte per sample and 8000 Hz, 80 bytes are 80 samples, or 10 ms.
constexpr std::size_t frame_size = 80;
constexpr std::int16_t made_up = 99;

// Having no captures, the generic lambda converts to each callback's function pointer type,
// whatever its parameters.
constexpr auto succeed = [](auto...) { return XQ_SUCCESS; };

/// A sample travels as its low byte, and a subframe as it is.
constexpr xqmedia_codec_op byte_codec_operations{
    .init = succeed,
    .open = succeed,
    .close = succeed,
    .modify = succeed,
    .parse =
        [](xqmedia_codec *, xq::bytes payload, xq_timestamp ts, std::span<xqmedia_frame> frames, std::size_t *count) {
            // One frame comes out per payload, pointing into the packet without a copy, so it is
            // valid only as long as the payload is; the const_cast only fits the field's type.
            frames[0] = {XQMEDIA_FRAME_TYPE_AUDIO, const_cast<std::uint8_t *>(payload.data()), frame_size, ts};
            *count = 1;
            return XQ_SUCCESS;
        },
    .encode =
        [](xqmedia_codec *, const xqmedia_frame &input, std::size_t room, xqmedia_frame *output) {
            // The size is set to the whole room first so that bytes() spans it for the copy; the
            // count really written then replaces it.
            output->size = room;
            if (input.type == XQMEDIA_FRAME_TYPE_EXTENDED)
                output->size =
                    xqmedia_frame_ext_copy_payload(static_cast<const xqmedia_frame_ext &>(input), output->bytes());
            else
                output->size = std::ranges::copy(input.samples(), output->bytes().data()).out - output->bytes().data();
            return XQ_SUCCESS;
        },
    .decode =
        [](xqmedia_codec *, const xqmedia_frame &input, std::size_t, xqmedia_frame *output) {
            // The cast is unchecked, so decoding works only into extended frames. Each call
            // appends one subframe of 640 bits and 80 samples.
            return xqmedia_frame_ext_append_subframe(static_cast<xqmedia_frame_ext *>(output), input.bytes(),
                                                     frame_size * 8, frame_size);
        },
    .recover =
        [](xqmedia_codec *, std::size_t, xqmedia_frame *output) {
            // Refusing here leaves the gap in an extended frame to the caller, while PCM output
            // gets a constant that never decays.
            if (output->type == XQMEDIA_FRAME_TYPE_EXTENDED)
                return XQ_ENOTSUP;
            std::ranges::fill(output->samples(), made_up);
            return XQ_SUCCESS;
        },
};

// Every allocation hands out this one object and deallocation leaves it alone, so only one stream
// at a time can use it.
xqmedia_codec byte_codec;

constexpr xqmedia_codec_factory_op byte_factory_operations{
    .test_alloc = succeed,
    .default_attr = succeed,
    .enum_info =
        [](xqmedia_codec_factory *, std::span<xqmedia_codec_info>, std::size_t *count) {
            *count = 0;
            return XQ_SUCCESS;
        },
    .alloc_codec =
        [](xqmedia_codec_factory *factory, const xqmedia_codec_info &, xqmedia_codec **out) {
            byte_codec.factory = factory;
            byte_codec.op = &byte_codec_operations;
            *out = &byte_codec;
            return XQ_SUCCESS;
        },
    .dealloc_codec = succeed,
    .deinit = succeed,
};

class UnusualCodec : public media_rig {
protected:
    UnusualCodec()
    {
        // The operations must be in place before registration, which makes the factory reachable
        // through the manager.
        factory.op = &byte_factory_operations;
        EXPECT_OK(xqmedia_codec_mgr_register_factory(runtime.codec_manager(), &factory));
        // Only the codec description is replaced; the parameters the tests adjust through
        // info.param still come from the PCMU setup.
        info.codec = byte_codec_info;
        info.rtp_ts = 0;
    }

    // The manager holds a pointer to the factory member, so it must be unregistered before that
    // member is destroyed.
    ~UnusualCodec() override { xqmedia_codec_mgr_unregister_factory(runtime.codec_manager(), &factory); }

    xqmedia_codec_factory factory;
    /// Its frames are as long as G.711's, and as large.
    xqmedia_stream_info info = stream_info("PCMU");
    recorded_wire wire;
};

TEST_F(UnusualCodec, PortFramesAreRecutForAnEncoderWithLongerOnes)
{
    // 30 ms are 240 samples against 160 in a port frame: the first packet takes 160 ones and 80
    // twos, leaving 80 twos for the second.
    info.param->info.enc_frame_time_ms = 30;
    const auto stream = start_stream(info, &wire);
    put(stream, audio(160, 1));
    put(stream, audio(160, 2));
    // This put without audio completes the second packet, whose last 160 samples are zero.
    put(stream);

    ASSERT_EQ(wire.rtp.size(), 2u);
    packet first(160, 1), second(80, 2);
    first.resize(240, 2);
    second.resize(240, 0);
    EXPECT_EQ(payload_of(wire.rtp[0]), first);
    EXPECT_EQ(payload_of(wire.rtp[1]), second);
    EXPECT_EQ(header_of(wire.rtp[1]).ts, 480u);
}

TEST_F(UnusualCodec, AConcealmentThatNeverFadesIsCutOffAfter240Ms)
{
    const auto stream = start_stream(info, &wire);
    // Nothing is ever delivered, so each frame is concealed: 12 frames of 20 ms make 240 ms, and
    // frames 12 and 13 are silent.
    for (int frame = 0; frame < 14; ++frame)
        EXPECT_EQ(get(stream), audio(160, frame < 12 ? made_up : 0)) << frame;
}

TEST_F(UnusualCodec, ExtendedFramesPassThroughWithSilentSubframesForGaps)
{
    info.param->info.format_id = XQMEDIA_FORMAT_ULAW;
    const auto stream = start_stream(info, &wire);
    EXPECT_EQ(port_of(stream)->info.bytes_per_frame(), 2 * frame_size);
    const packet payload(frame_size, 7);
    wire.deliver_rtp(rtp_packet({.ssrc = 1}, payload));

    packet storage(200);
    xqmedia_frame_ext frame;
    frame.size = 2 * frame_size;
    frame.storage = storage;
    ASSERT_OK(xqmedia_port_get_frame(port_of(stream), &frame));
    // The port frame covers 20 ms but the packet only 10, so the second subframe is a gap that
    // still counts its 80 samples.
    EXPECT_EQ(frame.subframe_count, 2);
    EXPECT_EQ(frame.samples_count, 160);

    ASSERT_OK(xqmedia_port_put_frame(port_of(stream), &frame));
    ASSERT_EQ(wire.rtp.size(), 1u);
    // The silent subframe adds no bytes to the payload, yet the timestamp advances by all 160
    // samples.
    EXPECT_EQ(payload_of(wire.rtp[0]), payload);
    EXPECT_EQ(header_of(wire.rtp[0]).ts, 160u);
}

} // namespace
