// A stream at the far end of a simulated network that loses, doubles, delays and reorders packets.
#include "media_rig.hpp"

#include <media/tests/support/wire_transport.hpp>
#include <tests/support/allocation_counter.hpp>
#include <tests/support/sound.hpp>
#include <tests/support/steering.hpp>

#include <algorithm>
#include <map>
#include <random>
#include <set>

using namespace xq::test;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

// The same packet as time and as samples: 160 samples at 8000 Hz last 20 ms, so the two must
// change together.
constexpr int packet_ms = 20;
constexpr std::size_t packet_samples = 160;

struct conditions {
    unsigned loss_percent = 0;
    unsigned double_percent = 0;
    /// The delay of each packet is anything from 0 to this.
    unsigned jitter_ms = 0;
};

constexpr conditions calm{}, rough{.loss_percent = 5, .double_percent = 10, .jitter_ms = 60};

// The sender's packets go through near_end to transmit(), which decides their fate and files the
// survivors in in_flight by the millisecond they are due. step() moves time on and hands them
// through arrive() and far_end to the receiver.
class BadNetwork : public media_rig {
protected:
    void start(xqmedia_stream_info info)
    {
        near_end.on_rtp = [this](xq::bytes rtp) { transmit(to_packet(rtp)); };
        // RTCP crosses at once and without loss, so what the sender learns from a report can equal
        // the receiver's own numbers.
        far_end.on_rtcp = [this](xq::bytes rtcp) { near_end.deliver_rtcp(rtcp); };
        receiver = start_stream(info, &far_end);
        // Set after the receiver has started, so only the sender begins here: its 16-bit numbers
        // wrap after 536 packets, about 10.7 s into a run.
        info.rtp_seq = 65000;
        sender = start_stream(info, &near_end);
    }

    /// Sends one frame, lets its time pass, and returns the one that is played.
    audio step(xqmedia::samples frame)
    {
        put(sender, frame);
        for (int i = 0; i < packet_ms; ++i, ++now) {
            // The multimap yields the packet due earliest, and those due together in the order
            // they were sent. During a stall all stay where they are, so whatever is overdue
            // arrives within one millisecond at its end.
            while (now >= stalled_until && !in_flight.empty() && in_flight.begin()->first <= now)
                arrive(in_flight.extract(in_flight.begin()).mapped());
            clock.advance(1ms);
        }
        return get(receiver);
    }

    /// With lossless frames that hold their own number, and without concealment: 0 is a gap.
    void start_counting()
    {
        xqmedia_stream_info info = stream_info("L16/8000/1");
        info.param->setting.plc = false;
        start(info);
    }

    void count_for(milliseconds duration, const conditions &from_now_on)
    {
        network = from_now_on;
        // Numbers start at 1, which leaves 0 to mean a gap.
        for (auto left = duration / milliseconds{packet_ms}; left > 0; --left)
            played.push_back(step(audio(packet_samples, ++frames_sent)).front());
    }

    // How far the highest number heard trails the last one sent: 100 sent and 95 heard make 100
    // ms. Taking the maximum passes over gaps, which are 0; at least one frame must have been
    // counted.
    milliseconds delay() const { return milliseconds{(frames_sent - std::ranges::max(played)) * packet_ms}; }

    steered_clock clock;
    conditions network;
    int now = 0;
    int stalled_until = 0;

    struct {
        std::uint32_t lost = 0;
        std::uint32_t doubled = 0;
        std::uint32_t reordered = 0;
    } injected;
    std::int16_t frames_sent = 0;
    std::vector<int> played;

    wire_transport near_end;
    wire_transport far_end;
    xqmedia::owned_stream sender;
    xqmedia::owned_stream receiver;

private:
    void transmit(const packet &rtp)
    {
        // Loss is drawn first, so a lost packet is not counted as doubled too.
        if (random() % 100 < network.loss_percent) {
            ++injected.lost;
            return;
        }
        const bool doubled = random() % 100 < network.double_percent;
        injected.doubled += doubled;
        // The flag counts as 0 or 1, so the loop runs once or twice. Each copy draws its own
        // delay, and the second may overtake the first.
        for (int copy = 0; copy <= doubled; ++copy)
            in_flight.emplace(now + random() % (network.jitter_ms + 1), rtp);
    }

    void arrive(const packet &rtp)
    {
        const std::uint32_t timestamp = header_of(rtp).ts;
        // Only the first copy of a timestamp can count as reordered, and only if a later one is
        // already there: 160, 480, 320, 320 count one.
        if (arrived.insert(timestamp).second && timestamp < *arrived.rbegin())
            ++injected.reordered;
        far_end.deliver_rtp(rtp);
    }

    std::minstd_rand random{7};
    std::multimap<int, packet> in_flight;
    std::set<std::uint32_t> arrived;
};

TEST_F(BadNetwork, FramesPlayInOrderAndOnceAndTheReportsTellWhatHappened)
{
    start_counting();
    count_for(1s, calm);
    count_for(30s, rough);
    // This calm second lets packets still under way, for 60 ms at most, arrive before the counts
    // are compared.
    count_for(1s, calm);

    // With the gaps gone, the search below finds a number not greater than the one before it: a
    // repeat or a step back.
    std::erase(played, 0);
    EXPECT_EQ(std::ranges::adjacent_find(played, std::greater_equal{}), played.end());
    EXPECT_GT(played.size(), frames_sent * 0.85);

    const xqmedia_rtcp_stream_stat rx = stat_of(receiver).rx;
    EXPECT_LT(stat_of(sender).rtp_tx_last_seq, 65000) << "the numbers have wrapped";
    EXPECT_GT(injected.lost * injected.doubled * injected.reordered, 0u);
    EXPECT_EQ(rx.packets, stat_of(sender).tx.packets - injected.lost + injected.doubled);
    EXPECT_EQ(rx.lost, injected.lost);
    EXPECT_EQ(rx.duplicates, injected.doubled);
    EXPECT_EQ(rx.reordered, injected.reordered);
    EXPECT_EQ(rx.discarded, 0u);
    // Two delays drawn evenly from 60 ms differ by 20 ms on average, and by less where the packets stay in order.
    EXPECT_GT(rx.jitter.mean, 10'000);
    EXPECT_LT(rx.jitter.mean, 20'000);

    // The sender's figures for loss and jitter come from the receiver's reports, so one is sent
    // before they are compared.
    ASSERT_OK(xqmedia_stream_send_rtcp_sdes(receiver.get()));
    EXPECT_EQ(stat_of(sender).tx.lost, injected.lost);
    EXPECT_EQ(stat_of(sender).tx.jitter.last, rx.jitter.last);
}

TEST_F(BadNetwork, TheDelayComesDownAgainAfterABurst)
{
    start_counting();
    count_for(2s, rough);
    // Nothing arrives for 15 of the next 20 steps; the last five then play with the backlog
    // waiting.
    stalled_until = now + 300;
    count_for(400ms, rough);
    EXPECT_GE(delay(), 250ms);

    count_for(20s, rough);
    EXPECT_LE(delay(), 120ms);
    count_for(20s, calm);
    EXPECT_LE(delay(), 20ms);
}

TEST_F(BadNetwork, GapsInAToneAreConcealed)
{
    start(stream_info("PCMU"));
    network = rough;
    const sound tone = make_tone(440, 8000, 12s);
    sound heard;
    for (std::size_t at = 0; at < tone.samples.size(); at += packet_samples)
        heard.append(step(std::span{tone.samples}.subspan(at, packet_samples)));

    EXPECT_GT(injected.lost, 10u);
    for (auto at = 500ms; at < heard.duration(); at += 10ms)
        ASSERT_GT(heard.after(at).first(10ms).amplitude(), default_amplitude / 10) << "at " << at.count();
    EXPECT_GT(heard.time_with_tone(440), 11s);
}

using AudioPath = media_rig;

TEST_F(AudioPath, AllocatesNothing)
{
    wire_transport wire;
    unsigned sent = 0;
    wire.feed(wire);
    wire.on_rtp = [&](xq::bytes rtp) {
        if (++sent % 10 != 0)
            wire.deliver_rtp(rtp);
    };
    const auto stream = start_stream(stream_info("PCMU"), &wire);
    xqmedia_port *port = port_of(stream);
    sound tone = make_tone(440, 8000, 20ms);
    audio played(packet_samples);

    // Counting starts once the stream and both buffers exist, so only the 2000 rounds of put and
    // get are measured. With each tenth packet dropped, 1800 of them come back.
    const allocation_counter allocations;
    for (int i = 0; i < 2000; ++i) {
        xqmedia_frame in = xqmedia::audio_frame(tone.samples), out = xqmedia::audio_frame(played);
        xqmedia_port_put_frame(port, &in);
        xqmedia_port_get_frame(port, &out);
    }
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_EQ(stat_of(stream).rx.packets, 1800u);
}

} // namespace
