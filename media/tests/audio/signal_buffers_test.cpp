/*
 * Tests the buffers that hide uneven timing and lost audio: the circular buffer, loss concealment,
 * the WSOLA time scaler and the delay buffer. Known tones or babble go in frame by frame, and the
 * output is compared with the input sample by sample where it must be identical. Where samples are
 * invented or removed, pitch and roughness are judged instead. The DelayBuffer fixture's put() and
 * get() share an input position and collect the output, so create() must come before either.
 */
#include <tests/support/log_capture.hpp>
#include <tests/support/runtime.hpp>
#include <tests/support/sound.hpp>
#include <xqmedia/audio/dsp/delay_buffer.hpp>
#include <xqmedia/audio/dsp/plc.hpp>
#include <xqmedia/audio/dsp/wsola.hpp>
#include <xqmedia/audio/format.hpp>

#include <random>

using namespace std::chrono_literals;
using namespace xq::test;

namespace {

using block = std::vector<std::int16_t>;

/// A frame of the sound, which starts again after its last whole one.
block frame_of(const sound &source, std::size_t length, std::size_t index)
{
    // With 8000 samples and a length of 80 there are 100 whole frames, so index 100 starts again
    // at 0. The source must hold at least one frame, or the modulo would divide by zero.
    const auto start = source.samples.begin() + index % (source.samples.size() / length) * length;
    return {start, start + length};
}

TEST(CircularBuffer, WrapsAndMovesAllOrNothing)
{
    runtime base;
    xqmedia_circ_buf *ring = nullptr;
    ASSERT_OK(xqmedia_circ_buf_create(base.pool(), 5, &ring));
    block out(3);
    EXPECT_OK(xqmedia_circ_buf_write(ring, block{1, 2, 3, 4}));
    // Four of five places are taken, so nothing is written, not even the 5 that would fit.
    EXPECT_EQ(xqmedia_circ_buf_write(ring, block{5, 6}), XQ_ETOOBIG);
    EXPECT_OK(xqmedia_circ_buf_read(ring, out));
    EXPECT_EQ(xqmedia_circ_buf_read(ring, out), XQ_ETOOBIG);
    EXPECT_OK(xqmedia_circ_buf_write(ring, block{5, 6, 7}));
    // 4 and 5 occupy the last two places, while 6 and 7 have wrapped to the start and form the
    // second region.
    EXPECT_EQ(xqmedia_circ_buf_get_read_regions(ring).second.size(), 2u);

    // Copying starts at an offset and consumes nothing, which is why packing still finds the 4. An
    // offset of 2 leaves only two samples for the three wanted.
    EXPECT_OK(xqmedia_circ_buf_copy(ring, 1, out));
    EXPECT_EQ(out, (block{5, 6, 7}));
    EXPECT_EQ(xqmedia_circ_buf_copy(ring, 2, out), XQ_ETOOBIG);
    const xqmedia::samples packed = xqmedia_circ_buf_pack_buffer(ring);
    EXPECT_EQ(block(packed.begin(), packed.end()), (block{4, 5, 6, 7}));
}

TEST(Concealment, DelaysByFiveMillisecondsAndBridgesALossWithoutAClick)
{
    runtime base;
    const sound tone = make_tone(310, 8000, 1s);
    // The loss falls on every place in the ring.
    for (std::size_t lost = 10; lost < 16; ++lost) {
        xqmedia_plc *plc = nullptr;
        ASSERT_OK(xqmedia_plc_create(base.pool(), 8000, 1, 80, &plc));
        sound heard;
        for (std::size_t i = 0; i < 30; ++i) {
            block frame = frame_of(tone, 80, i);
            // Both calls rewrite the frame in place. For the lost one, the original samples are
            // replaced by invented ones.
            EXPECT_OK(i == lost ? xqmedia_plc_generate(plc, frame) : xqmedia_plc_save(plc, frame));
            heard.append(frame);
        }
        // The earliest loss begins at 100 ms, so everything up to 95 ms must be the input moved by
        // 5 ms. The latest ends at 160 ms, and from 200 ms on the output must again match exactly,
        // with the same delay.
        EXPECT_EQ(heard.after(5ms).first(90ms).samples, tone.first(90ms).samples);
        EXPECT_EQ(heard.last(100ms).samples, tone.first(295ms).last(100ms).samples);
        EXPECT_TRUE(is_tone(heard.after(10ms * lost).first(30ms), 310, default_amplitude, 1.5));
        EXPECT_LT(heard.after(10ms).roughness(310), default_amplitude / 10);
    }
}

TEST(Concealment, IsSilentAfterEightyMilliseconds)
{
    runtime base;
    xqmedia_plc *plc = nullptr;
    ASSERT_OK(xqmedia_plc_create(base.pool(), 8000, 1, 80, &plc));
    sound heard;
    for (std::size_t i = 0; i < 20; ++i) {
        // 10 ms of 400 Hz are four full periods, so repeating this one frame gives an unbroken
        // tone.
        block frame = frame_of(make_tone(400, 8000, 10ms), 80, 0);
        EXPECT_OK(i < 10 ? xqmedia_plc_save(plc, frame) : xqmedia_plc_generate(plc, frame));
        heard.append(frame);
    }
    // The loss starts at 100 ms. Something must still sound after 170 ms, and nothing from 180 ms
    // on, which is 80 ms into the loss.
    EXPECT_GT(heard.after(170ms).rms(), 0);
    EXPECT_EQ(heard.after(180ms).rms(), 0);
}

TEST(Wsola, DiscardsWholePeriodsWhereverTheRegionsMeet)
{
    runtime base;
    for (const unsigned options : {0u, 0u | XQMEDIA_WSOLA_NO_HANNING}) {
        xqmedia_wsola *wsola = nullptr;
        ASSERT_OK(xqmedia_wsola_create(base.pool(), 8000, 80, 1, options, &wsola));
        const std::pair<std::size_t, std::size_t> splits[] = {{400, 0}, {300, 100}, {100, 300}, {200, 200}, {30, 130}};
        for (const auto &[first, second] : splits) {
            const sound tone = make_tone(400, 8000, 100ms);
            block a = frame_of(tone, first, 0);
            block b{tone.samples.begin() + first, tone.samples.begin() + first + second};
            // A request on the way in and a result on the way out. One period of 400 Hz is 20
            // samples, so removing whole periods means at least 40 here, not 30.
            std::size_t count = 30;
            ASSERT_OK(xqmedia_wsola_discard(wsola, {a, b}, &count));
            EXPECT_GE(count, 30u);

            sound left{8000, a};
            left.append(b);
            // What remains is expected at the front of the two regions taken as one, so the
            // discarded amount is cut from the end.
            left.samples.resize(first + second - count);
            EXPECT_LT(left.roughness(400), 10) << first << '+' << second;
        }

        block few(60);
        std::size_t count = 30;
        EXPECT_EQ(xqmedia_wsola_discard(wsola, {few}, &count), XQ_ETOOSMALL);
    }
}

class DelayBuffer : public testing::Test {
protected:
    void create(const sound &source, unsigned max_delay_ms, unsigned options = 0)
    {
        input = source;
        output = {source.clock_rate, {}, source.channel_count};
        // 20 ms over all channels, rounded down per channel: 440 samples for stereo at 11025 Hz.
        frame_length = xqmedia::samples_per_frame(source.clock_rate, source.channel_count, 20);
        ASSERT_OK(xqmedia_delay_buf_create(base.pool(), nullptr, source.clock_rate, frame_length, source.channel_count,
                                           max_delay_ms, options, buffer.out()));
    }

    void put(unsigned count = 1)
    {
        while (count--) {
            block frame = frame_of(input, frame_length, frames_put++);
            EXPECT_OK(xqmedia_delay_buf_put(buffer.get(), frame));
        }
    }

    void get(unsigned count = 1)
    {
        while (count--) {
            // Filled with 1, so that silence only appears in the output if the buffer really
            // writes it.
            block frame(frame_length, 1);
            EXPECT_OK(xqmedia_delay_buf_get(buffer.get(), frame));
            output.append(frame);
        }
    }

    // The pool and the log come before the buffer, so they outlive it and are still there when it
    // is destroyed.
    runtime base;
    log_capture log;
    xq::owned<xqmedia_delay_buf, xqmedia_delay_buf_destroy> buffer;
    unsigned frame_length = 0;
    std::size_t frames_put = 0;
    sound input;
    sound output;
};

TEST_F(DelayBuffer, AsASimpleFifoDropsTheEldestAndPadsWithSilence)
{
    create(make_babble(8000, 1s), 0, XQMEDIA_DELAY_BUF_SIMPLE_FIFO);
    put(21);
    get(21);
    // Twenty frames of 160 samples fit. The 21st pushes out the first, leaving 3200 - 160 = 3040
    // as logged, so the output starts 20 ms into the input and the last get finds nothing.
    EXPECT_EQ(output.first(400ms).samples, input.after(20ms).first(400ms).samples);
    EXPECT_EQ(output.after(400ms).rms(), 0);
    EXPECT_EQ(log.count(" Dropping 160 eldest samples, buf_cnt=3040"), 1u);
    EXPECT_FALSE(log.contains("Shrinking failed"));
}

TEST_F(DelayBuffer, ShrinksForAFastProducerWithoutAClickAndFollowsItsBursts)
{
    create(make_tone(300, 16000, 1s), 160);
    for (int i = 0; i < 1000; ++i) {
        // Every 25th round puts an extra frame, 40 in all. That is 800 ms too much for a limit of
        // 160 ms, so the buffer must keep shrinking.
        put(i % 25 ? 1 : 2);
        get();
    }
    EXPECT_TRUE(is_tone(output.after(20ms), 300));
    EXPECT_LT(output.after(20ms).roughness(300), default_amplitude / 20);
    EXPECT_FALSE(log.contains("Dropping"));

    // By now it holds no more than the bursts of two call for, far below its maximum of eight frames.
    log.clear();
    get(5);
    // The log was cleared first, because an underflow from the opening rounds would satisfy this
    // check as well.
    EXPECT_TRUE(log.contains("Underflow"));
}

TEST_F(DelayBuffer, MakesUpFramesWhenItRunsDryUntilItIsReset)
{
    for (unsigned frames = 3; frames < 9; ++frames) {
        create(make_tone(300, 192000, 1s), 160);
        put(frames);
        get(frames + 2);
        // The last two gets find no stored frame, so these 40 ms are made up and must continue the
        // tone.
        EXPECT_TRUE(is_tone(output.last(40ms), 300));

        EXPECT_OK(xqmedia_delay_buf_reset(buffer.get()));
        get(2);
        // After the reset there is no earlier sound to continue from, so the same shortage gives
        // silence.
        EXPECT_EQ(output.last(40ms).rms(), 0);
    }
}

TEST_F(DelayBuffer, NeverSwapsLeftAndRightWhateverTheBursts)
{
    // Default-seeded, so every run sees the same bursts.
    std::mt19937 random;
    for (const unsigned max_delay_ms : {20, 50, 160}) {
        // Only the left channel carries sound. If an odd number of samples were ever dropped or
        // inserted, babble would move to the right, which has to stay at exactly zero. The 50 ms
        // limit is not a whole number of frames.
        create(make_stereo(make_babble(11025, 1s), make_tone(0, 11025, 1s)), max_delay_ms);
        for (int i = 0; i < 300; ++i) {
            put(random() % 5);
            get(random() % 5);
        }
        EXPECT_GT(output.channel(0).rms(), 500);
        EXPECT_EQ(output.channel(1).rms(), 0);
    }
}

} // namespace
