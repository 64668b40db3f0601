/*
 * Exercises media ports: the arithmetic of their frame sizes, the answers of a port without
 * operations, the null port, extended frames and above all the resampling port. That one sits on a
 * tape_port, which plays a prepared sound when frames are taken and records what is put. Taking
 * frames therefore tests conversion from the downstream rate, and putting them tests the way back.
 * Lengths count the samples of all channels together.
 */
#include <media/tests/support/sound_ports.hpp>
#include <tests/support/runtime.hpp>
#include <xqmedia/audio/ports/null_port.hpp>
#include <xqmedia/audio/ports/resample_port.hpp>
#include <xqmedia/errors.hpp>

using namespace std::chrono_literals;
using namespace xq::test;

namespace {

TEST(MediaPort, KeepsItsFrameSizeAtInexactRates)
{
    // These sizes do not last a whole number of microseconds. 661 samples at 22050 Hz take
    // 29977.3; cut to 29977, that would convert back to 660.99 and lose a sample.
    const std::array<unsigned, 3> shapes[] = {{11025, 1, 220}, {11025, 2, 440}, {22050, 1, 661}, {192000, 2, 7678}};
    for (const auto [rate, channels, samples] : shapes) {
        xqmedia_port_info info;
        xqmedia_port_info_init(&info, "port", 0, rate, channels, 16, samples);
        EXPECT_EQ(info.samples_per_frame(), samples);
        EXPECT_EQ(info.bytes_per_frame(), 2 * samples);
    }
}

TEST(MediaPort, MissingOperationsAreRefused)
{
    xqmedia_port port;
    xqmedia_frame frame{.type = XQMEDIA_FRAME_TYPE_AUDIO};
    EXPECT_EQ(xqmedia_port_put_frame(&port, &frame), XQ_EINVALIDOP);
    EXPECT_EQ(xqmedia_port_get_frame(&port, &frame), XQ_EINVALIDOP);
    // A failed get still marks the frame as empty, so a caller that overlooks the status does not
    // take old content for audio.
    EXPECT_EQ(frame.type, XQMEDIA_FRAME_TYPE_NONE);
    EXPECT_OK(xqmedia_port_destroy(&port));
}

TEST(MediaPort, NullPortGivesSilence)
{
    runtime base;
    xqmedia_port *port = nullptr;
    ASSERT_OK(xqmedia_null_port_create(base.pool(), 8000, 1, 160, 16, &port));
    // The buffer is larger than a frame and filled with 7, so exactly 160 zeros show that silence
    // was written and that the last 40 samples were left alone. The timestamp moves on by one
    // frame, from 40 to 200.
    std::vector<std::int16_t> buffer(200, 7);
    xqmedia_frame frame = xqmedia::audio_frame(buffer, 40);
    ASSERT_OK(xqmedia_port_get_frame(port, &frame));
    EXPECT_EQ(frame.size, 320u);
    EXPECT_EQ(frame.timestamp, 200u);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), 160);
}

TEST(ExtendedFrame, HoldsSubframesAndCopiesThoseThatFit)
{
    std::array<std::uint8_t, 14> storage;
    xqmedia_frame_ext frame;
    frame.storage = storage;
    // The length is given in bits and rounded up to bytes, so 17 bits take all three.
    EXPECT_OK(xqmedia_frame_ext_append_subframe(&frame, xq::as_bytes("abc"), 17, 80));
    EXPECT_OK(xqmedia_frame_ext_append_subframe(&frame, {}, 0, 80));
    EXPECT_OK(xqmedia_frame_ext_append_subframe(&frame, xq::as_bytes("de"), 16, 80));
    EXPECT_EQ(xqmedia_frame_ext_append_subframe(&frame, xq::as_bytes("fg"), 16, 80), XQ_ETOOBIG);
    // The refused fourth subframe changes neither counter: three subframes of 80 samples remain.
    EXPECT_EQ(frame.subframe_count, 3);
    EXPECT_EQ(frame.samples_count, 240);

    std::array<std::uint8_t, 5> payload;
    EXPECT_EQ(xqmedia_frame_ext_copy_payload(frame, payload), 5u);
    EXPECT_EQ(xq::as_str(payload), "abcde");
    // Four bytes hold "abc" but not "de" as well, and no subframe is split. With two bytes the
    // result is 0 although "de" would fit, so copying ends at the first subframe that does not.
    EXPECT_EQ(xqmedia_frame_ext_copy_payload(frame, std::span{payload}.first(4)), 3u);
    EXPECT_EQ(xqmedia_frame_ext_copy_payload(frame, std::span{payload}.first(2)), 0u);
}

sound two_tones(unsigned rate)
{
    return make_stereo(make_tone(300, rate, 1s), make_tone(500, rate, 1s));
}

void expect_two_clean_tones(const sound &heard)
{
    for (const auto &[channel, pitch] : {std::pair{0, 300}, {1, 500}}) {
        // The start is skipped because the resampling filter needs time to settle. Roughness would
        // also reveal the other channel's tone leaking in.
        const sound steady = heard.channel(channel).after(100ms);
        EXPECT_TRUE(is_tone(steady, pitch));
        EXPECT_LT(steady.roughness(pitch), default_amplitude / 10);
    }
}

TEST(ResamplePort, ConvertsBothWaysWithEveryMethodAndKeepsTheChannelsApart)
{
    runtime base;
    // The "0u |" turns the enumerators into unsigned, so that the list has a single element type.
    for (const unsigned method : {0u, 0u | XQMEDIA_RESAMPLE_USE_SMALL_FILTER, 0u | XQMEDIA_RESAMPLE_USE_LINEAR}) {
        for (const unsigned rate : {8000, 11025, 48000}) {
            SCOPED_TRACE(testing::Message{} << "method " << method << " at " << rate);
            tape_port downstream{two_tones(16000)};
            xq::owned<xqmedia_port, xqmedia_port_destroy> port;
            ASSERT_OK(xqmedia_resample_port_create(base.pool(), &downstream, rate, method, port.out()));
            // 20 ms in stereo, with the samples per channel rounded down: 11025 / 50 * 2 = 440.
            EXPECT_EQ(port->info.samples_per_frame(), rate / 50 * 2);

            const sound taken = take_frames(port.get(), 100);
            // The tape holds one second, or 50 frames, so the other 50 requests must add nothing.
            EXPECT_EQ(taken.samples.size(), 50 * port->info.samples_per_frame());
            expect_two_clean_tones(taken);
            put_frames(port.get(), two_tones(rate));
            expect_two_clean_tones(downstream.recorded);
        }
    }
}

TEST(ResamplePort, FitsADeviceWhenTheBridgesRateDoesNotDivideEvenly)
{
    runtime base;
    tape_port bridge{{11025}};
    xq::owned<xqmedia_port, xqmedia_port_destroy> port;
    ASSERT_OK(xqmedia_resample_port_create(base.pool(), &bridge, 48000, 0, port.out()));
    // At 11025 Hz, 20 ms are 220.5 samples. Scaling a frame cut to 220 would give 957, not the 960
    // a device expects.
    EXPECT_EQ(port->info.samples_per_frame(), 960u);
}

TEST(ResamplePort, FiltersWhatTheLowerRateCannotHoldAndSaturatesOvershoot)
{
    runtime base;
    sound square{48000};
    // Each level lasts 480 samples, or 10 ms, and the whole wave 200 ms at full scale.
    for (int i = 0; i < 9600; ++i)
        square.samples.push_back(i / 480 % 2 ? -32768 : 32767);
    tape_port downstream{make_tone(6000, 48000, 200ms)};
    downstream.playing.append(square.samples);

    xq::owned<xqmedia_port, xqmedia_port_destroy> port;
    ASSERT_OK(xqmedia_resample_port_create(base.pool(), &downstream, 8000, 0, port.out()));
    // The first ten frames use up the 6000 Hz tone, which is above the 4000 Hz that a rate of 8000
    // can carry. It has to vanish instead of folding back to 2000 Hz.
    EXPECT_LT(take_frames(port.get(), 10).after(50ms).amplitude(), default_amplitude / 100);

    const std::vector<std::int16_t> edges = take_frames(port.get(), 10).after(20ms).first(100ms).samples;
    int sign_changes = 0;
    for (std::size_t i = 1; i < edges.size(); ++i)
        sign_changes += (edges[i - 1] < 0) != (edges[i] < 0);
    // 100 ms contain ten edges. The filter overshoots at each, and a sample that wrapped instead
    // of saturating would change sign and add to the count.
    EXPECT_EQ(sign_changes, 10);
}

TEST(ResamplePort, DestroysItsDownstreamPortUnlessToldNotTo)
{
    runtime base;
    tape_port downstream{{8000}};
    downstream.on_destroy = [](xqmedia_port *port) { return ++port->port_data.number, XQ_SUCCESS; };
    xqmedia_port *port = nullptr;
    // The order matters, as the counter is never reset: it stays at 0 after the first pass and
    // reaches 1 in the second.
    for (const unsigned options : {0u | XQMEDIA_RESAMPLE_DONT_DESTROY_DN, 0u}) {
        ASSERT_OK(xqmedia_resample_port_create(base.pool(), &downstream, 16000, options, &port));
        EXPECT_OK(xqmedia_port_destroy(port));
        EXPECT_EQ(downstream.port_data.number, options ? 0 : 1);
    }

    downstream.info.format.audio.bits_per_sample = 8;
    EXPECT_EQ(xqmedia_resample_port_create(base.pool(), &downstream, 16000, 0, &port), XQMEDIA_ENCBITS);
}

} // namespace
