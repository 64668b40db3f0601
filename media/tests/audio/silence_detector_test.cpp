#include <tests/support/runtime.hpp>
#include <xqmedia/audio/dsp/silence_detector.hpp>

namespace {

class SilenceDetector : public testing::Test {
protected:
    void SetUp() override { ASSERT_OK(xqmedia_silence_det_create(base.pool(), 8000, 160, &detector)); }

    /// For how many of the milliseconds at this level it hears speech.
    int speech_in(int milliseconds, std::int16_t level)
    {
        const std::vector<std::int16_t> frame(160, static_cast<std::int16_t>(-level));
        int speech = 0;
        for (int time = 0; time < milliseconds; time += 20)
            speech += xqmedia_silence_det_detect(detector, frame) ? 0 : 20;
        return speech;
    }

    xq::test::runtime base;
    xqmedia_silence_det *detector = nullptr;
};

TEST_F(SilenceDetector, HearsSpeechAtOnceAndSilenceOnlyAfterAPause)
{
    EXPECT_EQ(speech_in(100, 1000), 0);
    EXPECT_EQ(speech_in(100, 1001), 100);
    EXPECT_EQ(speech_in(380, 10), 380);
    EXPECT_EQ(speech_in(20, 5000), 20);
    EXPECT_EQ(speech_in(1000, 10), 380);
}

TEST_F(SilenceDetector, FollowsTheBackgroundDownAndUp)
{
    EXPECT_EQ(speech_in(2000, 50), 0);
    EXPECT_EQ(speech_in(20, 101), 20);

    // Once the threshold has crept up to a steady noise, the noise's first dip makes it the new background.
    EXPECT_EQ(speech_in(30000, 3000), 30000);
    EXPECT_EQ(speech_in(1000, 2900), 380);
    EXPECT_EQ(speech_in(1000, 3000), 0);
}

} // namespace
