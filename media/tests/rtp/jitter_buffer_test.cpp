/*
 * Drives a jitter buffer directly, without streams or a clock: putting and getting frames by turns
 * is all the time there is. Each frame holds its own sequence number as text, so the string that
 * get() returns shows order, gaps and waiting at a glance. The cases cover numbering, prefetch,
 * the learning of bursts and the shedding of a surplus.
 */
#include <tests/support/runtime.hpp>
#include <xqmedia/rtp/jitter_buffer.hpp>

#include <algorithm>

namespace {

class JitterBuffer : public testing::Test {
protected:
    JitterBuffer()
    {
        // Frames of at most 8 bytes, 20 ms each, and room for 50 of them.
        EXPECT_OK(xqmedia_jbuf_create(runtime.pool(), "jb", 8, 20, 50, &buffer));
        use_prefetch(0);
    }

    void use_prefetch(int frames)
    {
        // The prefetch to start with, then its lower and upper limit. The reset lets the buffer
        // begin anew with them.
        EXPECT_OK(xqmedia_jbuf_set_adaptive(buffer, frames, 1, 40));
        xqmedia_jbuf_reset(buffer);
    }

    /// A frame's content is its number.
    bool put(int seq) { return xqmedia_jbuf_put_frame2(buffer, xq::as_bytes(std::to_string(seq)), 0, seq); }

    /// The frames' numbers, with "?" for a missing one, "p" while prefetching and "e" when empty.
    std::string get(int count = 1)
    {
        std::string seen;
        for (int i = 0; i < count; ++i) {
            const xqmedia_jb_frame frame = xqmedia_jbuf_get_frame2(buffer);
            // Indexed by the frame type, so the order must follow the values of that enumeration.
            const xq_str texts[] = {"?", xq::as_str(frame.content), "p", "e"};
            seen.append(i ? " " : "").append(texts[frame.type]);
        }
        return seen;
    }

    xqmedia_jb_state state() const
    {
        xqmedia_jb_state state;
        xqmedia_jbuf_get_state(buffer, &state);
        return state;
    }

    /// So many times: a burst of frames arrives, and then as many are taken.
    std::string run(int cycles, int burst)
    {
        std::string seen;
        for (int i = 0; i < cycles; ++i) {
            // The numbering goes on from one call to the next, so a new run is no jump.
            for (int j = 0; j < burst; ++j)
                put(next++);
            seen += get(burst) + " ";
        }
        return seen;
    }

    xq::test::runtime runtime;
    xqmedia_jbuf *buffer = nullptr;
    int next = 0;
};

TEST_F(JitterBuffer, PlaysFramesInOrderAndOnce)
{
    for (const int seq : {1000, 1003, 1001})
        EXPECT_TRUE(put(seq));
    EXPECT_FALSE(put(1001));
    EXPECT_EQ(get(5), "1000 1001 ? 1003 e");

    EXPECT_FALSE(put(1003)) << "a drained buffer still knows how far it has got";
    EXPECT_FALSE(put(954));
    EXPECT_EQ(get(), "e");
    // The second 1001, the 1003 that came after its turn, and 954, which is 50 behind the next
    // number.
    EXPECT_EQ(state().discarded, 3u);
    EXPECT_EQ(state().lost, 1u);
    EXPECT_EQ(state().empty, 2u);
}

TEST_F(JitterBuffer, FollowsASenderThatJumps)
{
    put(1000);
    put(850);
    EXPECT_EQ(get(3), "1000 850 e") << "far behind: a new numbering, behind what waits";

    put(1000);
    put(1002);
    put(1051);
    // 1000 to 1051 are 52 numbers for 50 places, so 1000 and the gap at 1001 go.
    EXPECT_EQ(state().discarded, 2u);
    EXPECT_EQ(get(2), "1002 ?") << "beyond the window: the oldest make room";

    put(1204);
    EXPECT_EQ(get(2), "1204 e");
    // 1204 pushes out 1004 to 1051, 48 places with their gaps, which makes 50 with the two before.
    EXPECT_EQ(state().discarded, 50u);

    put(1205);
    put(4206);
    EXPECT_EQ(get(2), "4206 e") << "far ahead: a fresh start";
    // The fresh start drops the waiting 1205 without counting it.
    EXPECT_EQ(state().discarded, 50u);
}

TEST_F(JitterBuffer, CarriesBitOffsetAndTimestampAndCutsLongFrames)
{
    xqmedia_jbuf_put_frame3(buffer, xq::as_bytes("0123456789"), 5, 42, 6720);

    std::uint32_t timestamp = 0;
    int seq = 0;
    const xqmedia_jb_frame frame = xqmedia_jbuf_get_frame3(buffer, &timestamp, &seq);
    EXPECT_EQ(xq::as_str(frame.content), "01234567");
    EXPECT_EQ(std::tuple(frame.bit_info, timestamp, seq), std::tuple(5u, 6720u, 42));
}

TEST_F(JitterBuffer, PrefetchesAtTheStartAndAfterAnUnderrun)
{
    use_prefetch(2);
    put(1);
    EXPECT_EQ(get(), "p");
    put(2);
    // One get finds the buffer empty, and from the next on it prefetches again, until two frames
    // wait.
    EXPECT_EQ(get(4), "1 2 e p");
    put(3);
    EXPECT_EQ(get(), "p");
    put(4);
    EXPECT_EQ(get(), "3");
}

TEST_F(JitterBuffer, RefusesLimitsThatContradictEachOther)
{
    // A new buffer shows the default limits, which the refused calls must leave as they were; the
    // fixture has changed those of its own.
    ASSERT_OK(xqmedia_jbuf_create(runtime.pool(), "jb", 8, 20, 50, &buffer));
    EXPECT_EQ(xqmedia_jbuf_set_adaptive(buffer, 0, 11, 10), XQ_EINVAL);
    EXPECT_EQ(xqmedia_jbuf_set_adaptive(buffer, 11, 0, 10), XQ_EINVAL);
    EXPECT_EQ(xqmedia_jbuf_set_adaptive(buffer, 0, 0, 51), XQ_EINVAL);
    EXPECT_EQ(state().prefetch, 15);
    EXPECT_EQ(state().max_prefetch, 40);
}

TEST_F(JitterBuffer, LearnsABurstAtOnceAndForgetsItSlowly)
{
    use_prefetch(1);
    run(10, 1);
    EXPECT_EQ(state().burst, 1);
    run(1, 7);
    EXPECT_EQ(state().burst, 7);
    EXPECT_EQ(state().prefetch, 7);

    // One step down takes 21 quiet rounds: after 20 the burst is still 7, the next makes it 6, and
    // five times 21 more bring it to 1.
    run(20, 1);
    EXPECT_EQ(state().burst, 7);
    run(1, 1);
    EXPECT_EQ(state().burst, 6);
    run(5 * 21, 1);
    EXPECT_EQ(state().burst, 1);
}

TEST_F(JitterBuffer, ShedsASurplusInSingleConcealedSteps)
{
    while (next < 20)
        put(next++);

    const std::string played = run(500, 1);
    EXPECT_EQ(state().size, 0);
    // 520 frames go in and 500 gets empty the buffer, 20 of them with a gap. So 480 are heard:
    // each frame shed costs the next one too, which is replaced by a gap to be concealed.
    EXPECT_EQ(std::ranges::count(played, '?'), 20);
    EXPECT_EQ(played.find("? ?"), std::string::npos) << played;
    EXPECT_EQ(played.find('e'), std::string::npos);
    EXPECT_EQ(state().max_delay, 21 * 20);
    EXPECT_EQ(state().min_delay, 20);
}

TEST_F(JitterBuffer, HandsWhatItShedsToADecoderThatNeedsEveryFrame)
{
    while (next < 20)
        put(next++);

    std::vector<int> shed, played;
    for (int i = 0; i < 500; ++i) {
        put(next++);
        // Asked after each put and before the get. A shed frame that is collected here is not
        // followed by a gap, so 500 frames are played and 20 shed.
        for (xqmedia_jb_frame frame; (frame = xqmedia_jbuf_get_discarded(buffer)).type == XQMEDIA_JB_NORMAL_FRAME;)
            shed.push_back(std::stoi(std::string{xq::as_str(frame.content)}));
        const std::string frame = get();
        // An empty or prefetching buffer would make stoi throw, so the test also fails if the
        // buffer runs dry.
        played.push_back(frame == "?" ? -1 : std::stoi(frame));
    }
    EXPECT_EQ(state().size, 0);
    EXPECT_EQ(shed.size(), 20u);
    EXPECT_EQ(std::ranges::count(played, -1), 0) << "a shed frame leaves no gap to conceal";

    std::vector<int> all = shed;
    all.insert(all.end(), played.begin(), played.end());
    std::ranges::sort(all);
    EXPECT_EQ(std::ranges::adjacent_find(all), all.end()) << "each frame once";
    EXPECT_EQ(all.size(), 520u);
}

} // namespace
