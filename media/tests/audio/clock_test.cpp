/*
 * Checks the media clock against a time that the test moves by hand, and the master port against
 * tape ports that play one sound and record another. Both tests count callbacks in an atomic
 * counter and wait for it to reach a number, and the master port is destroyed before the
 * recordings are compared.
 */
#include <media/tests/support/sound_ports.hpp>
#include <tests/support/runtime.hpp>
#include <tests/support/steering.hpp>
#include <tests/support/wait.hpp>
#include <xqmedia/audio/ports/clock.hpp>
#include <xqmedia/audio/ports/master_port.hpp>
#include <xqmedia/errors.hpp>

#include <atomic>

using namespace std::chrono_literals;
using namespace xq::test;

namespace {

TEST(MediaClock, CatchesUpAShortStallAndDropsTheTicksOfALongOne)
{
    runtime base;
    steered_clock time;
    std::atomic<unsigned> ticks = 0;
    const auto count_tick = [](xq_timestamp timestamp, void *counter) {
        auto &count = *static_cast<std::atomic<unsigned> *>(counter);
        EXPECT_EQ(timestamp, 320 * count);
        ++count;
    };
    // Declared after the counter, and so destroyed before it: the callback holds a plain pointer
    // to the counter.
    xq::owned<xqmedia_clock, xqmedia_clock_destroy> clock;
    ASSERT_OK(xqmedia_clock_create(base.pool(), 16000, 2, 640, 0, count_tick, &ticks, clock.out()));
    ASSERT_OK(xqmedia_clock_start(clock.get()));
    ASSERT_OK(xqmedia_clock_start(clock.get()));

    // 640 samples of two channels at 16 kHz last 20 ms. 39 ms thus hold one tick, 40 ms two and
    // 340 ms seventeen, but at 940 ms the 30 overdue ticks shrink to one, whose timestamp follows
    // the last one without a gap.
    const std::pair<std::chrono::milliseconds, unsigned> steps[] = {{39ms, 1}, {1ms, 2}, {300ms, 17}, {600ms, 18}};
    for (const auto &step : steps) {
        time.advance(step.first);
        EXPECT_TRUE(wait_until([&] { return ticks == step.second; })) << ticks;
        EXPECT_FALSE(wait_until([&] { return ticks > step.second; }, 50ms)) << ticks;
    }
}

TEST(MasterPort, PumpsBothWaysBetweenMatchingPorts)
{
    runtime base;
    tape_port upstream{make_tone(440, 8000, 100ms)};
    xqmedia_master_port *master = nullptr;

    tape_port other_rate{{16000}};
    tape_port other_frames{{8000}, 10};
    // 10 ms of stereo are 160 samples, as many as upstream's 20 ms of mono, so that only the
    // channel count can be at fault.
    tape_port other_channels{{8000, {}, 2}, 10};
    EXPECT_EQ(xqmedia_master_port_create(base.pool(), &upstream, &other_rate, 0, &master), XQMEDIA_ENCCLOCKRATE);
    EXPECT_EQ(xqmedia_master_port_create(base.pool(), &upstream, &other_frames, 0, &master), XQMEDIA_ENCSAMPLESPFRAME);
    EXPECT_EQ(xqmedia_master_port_create(base.pool(), &upstream, &other_channels, 0, &master), XQMEDIA_ENCCHANNEL);

    // Static, since a lambda that becomes a plain function pointer cannot capture.
    static std::atomic<unsigned> frames_asked;
    tape_port downstream{{8000}};
    downstream.get_frame = [](xqmedia_port *, xqmedia_frame *frame) {
        frame->type = XQMEDIA_FRAME_TYPE_AUDIO;
        return ++frames_asked > 1 ? XQ_EEOF : XQ_SUCCESS;
    };
    ASSERT_OK(xqmedia_master_port_create(base.pool(), &upstream, &downstream, 0, &master));
    ASSERT_OK(xqmedia_master_port_start(master));
    EXPECT_TRUE(wait_until([] { return frames_asked >= 5; }));
    EXPECT_OK(xqmedia_master_port_destroy(master, false));

    EXPECT_EQ(downstream.recorded.samples, upstream.playing.samples);
    // Only the first frame asked of downstream succeeds. For each later one upstream gets an empty
    // frame, the first at timestamp 160.
    EXPECT_EQ(upstream.recorded.duration(), 20ms);
    EXPECT_EQ(upstream.gaps.at(0), 160u);
}

} // namespace
