/*
 * Plays synthetic babble and tones through an echo canceller and measures what remains of the
 * simulated echo. The fixture's clean() feeds playback and then capture for each 20 ms frame, and
 * attenuation() compares the loudness before and after it. What the canceller learns stays in the
 * shared echo member, so consecutive clean() calls continue from each other until create() is
 * called again, and several tests depend on that.
 */
#include <tests/support/allocation_counter.hpp>
#include <tests/support/log_capture.hpp>
#include <tests/support/runtime.hpp>
#include <tests/support/sound.hpp>
#include <xqmedia/audio/echo/echo.hpp>

using namespace std::chrono_literals;
using namespace xq::test;

namespace {

constexpr unsigned rate = 16000;
constexpr std::size_t frame_length = 320;

/// What a microphone picks up from the speaker: the direct sound and two reflections.
sound echo_of(const sound &played, std::chrono::milliseconds delay, double strength = 1)
{
    // The gains add up to 0.5 in magnitude, so at a strength of 1 the summed echo stays within
    // 16384 and cannot overflow 16 bits.
    const std::pair<std::size_t, double> paths[] = {{0, 0.3}, {37, -0.15}, {211, 0.05}};
    sound echo{rate, std::vector<std::int16_t>(played.samples.size())};
    for (const auto &[detour, gain] : paths) {
        // A delay of 80 ms gives 80 * 16000 / 1000 = 1280 samples, so the three paths start at
        // 1280, 1317 and 1491.
        const std::size_t lag = delay.count() * rate / 1000 + detour;
        for (std::size_t i = lag; i < echo.samples.size(); ++i)
            echo.samples[i] += static_cast<std::int16_t>(strength * gain * played.samples[i - lag]);
    }
    return echo;
}

class Echo : public testing::Test {
protected:
    xq_status create(unsigned options, int tail_ms = 200, unsigned latency_ms = 0, unsigned length = frame_length)
    {
        return xqmedia_echo_create2(base.pool(), rate, 1, length, tail_ms, latency_ms, options, echo.out());
    }

    /// Returns what is left of the recording.
    sound clean(const sound &played, sound recorded)
    {
        // Only whole frames are processed, and a shorter rest is returned as it came. The bound
        // comes from the played sound alone, so the recording must be at least as long.
        for (std::size_t start = 0; start + frame_length <= played.samples.size(); start += frame_length) {
            xqmedia_echo_playback(echo.get(), std::span{played.samples}.subspan(start, frame_length));
            xqmedia_echo_capture(echo.get(), std::span{recorded.samples}.subspan(start, frame_length));
        }
        return recorded;
    }

    /// In decibels, over the last two seconds.
    double attenuation(const sound &played, const sound &recorded)
    {
        // clean() takes its recording by value, so the original is still there to compare with.
        // With the ten seconds of far_end, the first eight are left out as time to adapt.
        const double removed = decibels(recorded.last(2s).rms() / clean(played, recorded).last(2s).rms());
        RecordProperty("attenuation_db", std::to_string(removed));
        return removed;
    }

    // Declared before echo and so destroyed after it, because the canceller is created from this
    // pool.
    runtime base;
    xq::owned<xqmedia_echo_state, xqmedia_echo_destroy> echo;
    const sound far_end = make_babble(rate, 10s, 20000);
    const sound near_end = make_babble(rate, 1s, 20000, 2);
    const sound silence = make_tone(0, rate, 1s);
};

TEST_F(Echo, SpeexRemovesTheEchoAndLetsTheNearEndThrough)
{
    ASSERT_OK(create(XQMEDIA_ECHO_DEFAULT));
    EXPECT_GE(attenuation(far_end, echo_of(far_end, 80ms)), 15);
    EXPECT_GT(clean(silence, near_end).rms(), near_end.rms() / 3);
}

TEST_F(Echo, SpeexIsKeptFromComplainingWhenPlaybackAndCaptureDoNotAlternate)
{
    ASSERT_OK(create(XQMEDIA_ECHO_SPEEX));
    std::vector<std::int16_t> frame(frame_length);
    testing::internal::CaptureStderr();
    // Thirteen playbacks and nine captures, with up to six of a kind in a row.
    for (const char step : std::string_view{"ppppccccpcpcppppppcccp"})
        EXPECT_OK(step == 'p' ? xqmedia_echo_playback(echo.get(), frame) : xqmedia_echo_capture(echo.get(), frame));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Echo, TheSuppressorLowersTheEchoAndLetsTheNearEndThrough)
{
    log_capture log;
    ASSERT_OK(create(XQMEDIA_ECHO_SIMPLE, 200, 105));
    // The 105 ms asked for are reported as 100, which is five whole frames and matches the five
    // prefetching lines counted below.
    EXPECT_TRUE(log.contains("Echo suppressor created, clock_rate=16000, channel=1, samples per frame=320, "
                             "tail length=200 ms, latency=100 ms"));

    EXPECT_GE(attenuation(far_end, echo_of(far_end, 180ms)), 10);
    EXPECT_EQ(log.count("Prefetching.."), 5u);
    EXPECT_EQ(log.count("Echo suppressor learning done"), 1u) << log.text();
    EXPECT_NEAR(clean(silence, near_end).last(300ms).rms(), near_end.last(300ms).rms(), 10);
}

TEST_F(Echo, TheSuppressorLearnsAgainWhileEchoStaysAudible)
{
    log_capture log;
    ASSERT_OK(create(XQMEDIA_ECHO_SIMPLE | XQMEDIA_ECHO_USE_SIMPLE_FIFO));
    for (int i = 0; i < 4; ++i)
        clean(far_end, echo_of(far_end, 80ms));
    // Forty seconds pass through the same canceller: it learns, resets once and learns again,
    // hence two completions.
    EXPECT_EQ(log.count("Echo suppressor soft reset. Re-learning.."), 1u);
    EXPECT_EQ(log.count("Echo suppressor learning done"), 2u);
}

TEST_F(Echo, TheSuppressorSaturatesLoudDoubleTalk)
{
    ASSERT_OK(create(XQMEDIA_ECHO_SIMPLE));
    // This run only trains the suppressor, so its result is dropped.
    clean(make_tone(400, rate, 4s, 8000), make_tone(400, rate, 4s, 7000));

    const sound shout = make_tone(400, rate, 1s, 32000);
    const sound cleaned = clean(make_tone(400, rate, 1s, 8000), shout);
    EXPECT_GT(cleaned.rms(), shout.rms());
    // Without clamping, a gain of 1.1 would turn 32000 into 35200, which wraps to -30336 and makes
    // the product negative. Where the tone crosses zero the product is 0, which is allowed.
    for (std::size_t i = 0; i < shout.samples.size(); ++i)
        ASSERT_GE(cleaned.samples[i] * shout.samples[i], 0) << i;
}

TEST_F(Echo, OddSettingsAreRefusedOrHarmless)
{
    EXPECT_EQ(create(XQMEDIA_ECHO_SPEEX, -1), XQ_EINVAL);
    EXPECT_EQ(create(XQMEDIA_ECHO_SIMPLE, -1), XQ_EINVAL);
    EXPECT_EQ(create(XQMEDIA_ECHO_SIMPLE, 200, 0, 80), XQ_ENOTSUP);

    const sound recorded = echo_of(far_end, 20ms);
    for (const int tail_ms : {0, 10, 29}) {
        ASSERT_OK(create(XQMEDIA_ECHO_SIMPLE, tail_ms));
        EXPECT_EQ(clean(far_end, recorded).samples, recorded.samples);
    }
}

TEST_F(Echo, NeitherAlgorithmAllocatesPerFrame)
{
    for (const unsigned algorithm : {XQMEDIA_ECHO_SPEEX, XQMEDIA_ECHO_SIMPLE}) {
        ASSERT_OK(create(algorithm));
        sound recorded = echo_of(near_end, 80ms);
        // Counting starts once the recording is built, and moving it into clean() keeps a copy of
        // the samples out of the count.
        const allocation_counter allocations;
        clean(near_end, std::move(recorded));
        EXPECT_EQ(allocations.count(), 0u);
    }
}

} // namespace
