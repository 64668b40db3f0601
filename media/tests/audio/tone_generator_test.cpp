/*
 * Queues tones in a generator port, pulls 20 ms frames from it and measures the sound. Requests
 * add to one queue, which plays once unless looping is asked for. The tests cover timing, level,
 * fades, phase and refused requests.
 */
#include <media/tests/support/sound_ports.hpp>
#include <tests/support/runtime.hpp>
#include <xqmedia/audio/ports/tone_generator.hpp>

using namespace std::chrono_literals;
using namespace xq::test;

namespace {

class ToneGenerator : public testing::Test {
protected:
    // May be called again within a test, as the loop over channel counts does; the new port then
    // takes the old one's place.
    void create(unsigned channel_count = 1, unsigned rate = 8000)
    {
        ASSERT_OK(xqmedia_tonegen_create(base.pool(), {}, rate, channel_count,
                                         xqmedia::samples_per_frame(rate, channel_count, 20), 16, 0, port.out()));
    }

    xq_status play(std::vector<xqmedia_tone_desc> tones, unsigned options = 0)
    {
        return xqmedia_tonegen_play(port.get(), tones, options);
    }

    runtime base;
    // Declared after the runtime so that the port is destroyed before the pool it was created
    // from.
    xq::owned<xqmedia_port, xqmedia_port_destroy> port;
};

TEST_F(ToneGenerator, PlaysItsQueueOnceAtTheSameTempoInMonoAndStereo)
{
    for (const unsigned channel_count : {1, 2}) {
        create(channel_count);
        EXPECT_TRUE(take_frames(port.get(), 1).samples.empty());
        ASSERT_OK(play({{.freq1 = 440, .on_msec = 200, .off_msec = 100}}));
        ASSERT_OK(play({{.freq1 = 400, .freq2 = 600, .on_msec = 205, .volume = -1000}}));

        const sound all = take_frames(port.get(), 100);
        const sound left = all.channel(0);
        EXPECT_EQ(left.samples, all.channel(channel_count - 1).samples);
        // 200 + 100 + 205 = 505 ms, which is rounded up to 26 whole frames of 20 ms.
        EXPECT_EQ(left.duration(), 520ms);
        EXPECT_TRUE(is_tone(left.first(200ms), 440, 12288, 0.3));
        EXPECT_EQ(left.after(200ms).first(100ms).rms(), 0);
        // The volume is shared between the two frequencies, giving 500 to each.
        EXPECT_NEAR(left.after(300ms).first(200ms).amplitude_at(400), 500, 20);
        EXPECT_NEAR(left.after(300ms).first(200ms).amplitude_at(600), 500, 20);
        EXPECT_EQ(left.after(505ms).rms(), 0);
    }
}

TEST_F(ToneGenerator, SoftensTheEdgesOnlyOfAToneWithAnOffTime)
{
    create();
    ASSERT_OK(play({{.freq1 = 700, .on_msec = 40}}));
    const std::vector<std::int16_t> plain = take_frames(port.get(), 2).samples;
    ASSERT_OK(play({{.freq1 = 700, .on_msec = 40, .off_msec = 20}}));
    const std::vector<std::int16_t> faded = take_frames(port.get(), 2).samples;

    ASSERT_EQ(faded.size(), 320u);
    // The fade-in covers 8 samples and the fade-out 16: sample 4 is at half level, so is sample
    // 311, and sample 319 is zero.
    for (std::size_t i = 0; i < faded.size(); ++i)
        EXPECT_NEAR(faded[i], plain[i] * std::min({i / 8.0, 1.0, (319 - i) / 16.0}), 5) << i;
}

TEST_F(ToneGenerator, ALoneLoopingToneNeverJumpsInPhase)
{
    create(2, 11025);
    // 13 ms hold 5.72 cycles of 440 Hz, so starting the phase anew in each round would cause an
    // audible jump.
    ASSERT_OK(play({{.freq1 = 440, .on_msec = 13}}, XQMEDIA_TONEGEN_LOOP));
    const sound heard = take_frames(port.get(), 50).channel(1);
    EXPECT_TRUE(is_tone(heard, 440, 12288));
    EXPECT_LT(heard.roughness(440), 10);
}

TEST_F(ToneGenerator, LoopsAndRewindsToTheFirstTone)
{
    create();
    ASSERT_OK(
        play({{.freq1 = 440, .on_msec = 40, .off_msec = 20}, {.freq1 = 880, .on_msec = 40}}, XQMEDIA_TONEGEN_LOOP));
    // 40 + 20 + 40 = 100 ms, so five frames are exactly one round.
    const sound round = take_frames(port.get(), 5);
    EXPECT_EQ(take_frames(port.get(), 5).samples, round.samples);
    // Stops one frame short of the round's end, so that without the rewind the next frames would
    // differ.
    take_frames(port.get(), 4);
    ASSERT_OK(xqmedia_tonegen_rewind(port.get()));
    EXPECT_EQ(take_frames(port.get(), 5).samples, round.samples);
}

TEST_F(ToneGenerator, QueuesNothingOfARequestThatItRefuses)
{
    create();
    const xqmedia_tone_desc good{.freq1 = 440, .on_msec = 20};
    // The good tone stands first, so a generator that queued while still checking would keep it.
    for (const xqmedia_tone_desc bad : {xqmedia_tone_desc{440, 0, 0, 0}, {440, 0, -1, 20}, {440, 0, 20, -1}})
        EXPECT_EQ(play({good, bad}, XQMEDIA_TONEGEN_LOOP), XQ_EINVAL);
    EXPECT_OK(play(std::vector(31, good)));
    // With 31 queued there is room for one of the two, yet both must be refused. The single tone
    // below then fills the last of 32 places.
    EXPECT_EQ(play({good, good}), XQ_ETOOMANY);
    EXPECT_OK(play({good}));
    // Exactly 32 tones are heard, so the refused requests left neither a tone nor their loop
    // option behind.
    EXPECT_EQ(take_frames(port.get(), 100).duration(), 32 * 20ms);

    tape_port other{{8000}};
    EXPECT_EQ(xqmedia_tonegen_rewind(&other), XQ_EINVAL);
}

} // namespace
