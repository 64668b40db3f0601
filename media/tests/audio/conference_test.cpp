/*
 * Drives a conference bridge by hand: each tick takes one frame from its master port, and
 * meanwhile the bridge reads its sources, mixes them and writes to their listeners. Most ports are
 * tapes, which play a given sound and record what they are sent, so a test creates the bridge,
 * adds and connects tapes, runs for a while and compares the recordings. Slot 0 is the master
 * port: its listening side is the speaker, whose sound a tick returns, and its transmitting side
 * the microphone, fed by putting frames into the port.
 */
#include <media/tests/support/sound_ports.hpp>
#include <tests/support/allocation_counter.hpp>
#include <tests/support/log_capture.hpp>
#include <tests/support/runtime.hpp>
#include <tests/support/temp_dir.hpp>
#include <xqmedia/audio/bridge/conference.hpp>
#include <xqmedia/audio/ports/tone_generator.hpp>
#include <xqmedia/audio/ports/wav_player.hpp>
#include <xqmedia/audio/ports/wav_writer.hpp>
#include <xqmedia/errors.hpp>

#include <climits>
#include <deque>
#include <thread>

using namespace std::chrono_literals;
using namespace xq::test;

namespace {

using owned_port = xq::owned<xqmedia_port, xqmedia_port_destroy>;

// The samples of a frame are those of all channels: 10 ms of stereo at 44100 Hz are 882.
struct shape {
    unsigned clock_rate = 8000;
    unsigned channel_count = 1;
    unsigned frame_time_ms = 20;

    unsigned samples_per_frame() const { return xqmedia::samples_per_frame(clock_rate, channel_count, frame_time_ms); }
};

std::ostream &operator<<(std::ostream &out, const shape &port)
{
    return out << port.clock_rate << '/' << port.channel_count << '/' << port.frame_time_ms << "ms";
}

// 8 samples per millisecond, which fits the rate of 8000 only.
sound steady(std::int16_t value, std::chrono::milliseconds duration = 1s)
{
    return {8000, std::vector<std::int16_t>(8 * duration.count(), value)};
}

class Conference : public testing::Test {
protected:
    // May be called again within a test, which replaces the bridge and starts the timestamps over.
    // The tapes are left alone, so indexes into them go on counting unless the test clears them.
    void create(shape wanted = {}, unsigned max_slots = 8)
    {
        bridge = wanted;
        ASSERT_OK(xqmedia_conf_create(base.pool(), max_slots, bridge.clock_rate, bridge.channel_count,
                                      bridge.samples_per_frame(), 16, XQMEDIA_CONF_NO_DEVICE, conf.out()));
        buffer.resize(bridge.samples_per_frame());
        timestamp = 0;
    }

    // The bridge gets a pointer to the port, which must therefore stay where it is until it is
    // removed or the bridge is gone. Slot 0 is taken from the start, so the first port gets slot
    // 1.
    unsigned add(xqmedia_port *port)
    {
        unsigned slot = 0;
        EXPECT_OK(xqmedia_conf_add_port(conf.get(), base.pool(), port, {}, &slot));
        return slot;
    }

    /// The port is tapes.back().
    unsigned add(sound source, unsigned frame_time_ms = 20)
    {
        return add(&tapes.emplace_back(std::move(source), frame_time_ms));
    }

    void connect(unsigned source, unsigned sink) { EXPECT_OK(xqmedia_conf_connect_port(conf.get(), source, sink)); }

    xqmedia_frame_type tick()
    {
        xqmedia_frame frame = xqmedia::audio_frame(buffer, timestamp);
        xqmedia_port_get_frame(xqmedia_conf_get_master_port(conf.get()), &frame);
        // Timestamps count samples of one channel, while the buffer holds those of all.
        timestamp += buffer.size() / bridge.channel_count;
        return frame.type;
    }

    /// Returns what the speaker plays.
    sound run_for(std::chrono::milliseconds duration)
    {
        sound played{bridge.clock_rate, {}, bridge.channel_count};
        for (unsigned i = 0; i < duration.count() / bridge.frame_time_ms; ++i)
            if (tick() == XQMEDIA_FRAME_TYPE_AUDIO)
                played.append(buffer);
        return played;
    }

    runtime base;
    // A deque, since adding to its end does not move the ports that the bridge already points to.
    std::deque<tape_port> tapes;
    // Declared after the pool and the tapes, so that it is destroyed before them.
    xq::owned<xqmedia_conf, xqmedia_conf_destroy> conf;
    shape bridge;
    std::vector<std::int16_t> buffer;
    xq_timestamp timestamp = 0;
};

TEST_F(Conference, CarriesAToneBetweenAnyShapesWithItsPitchAndWithoutAClick)
{
    const shape ports[] = {{16000},    {8000},         {8000, 1, 30},  {11025},
                           {11025, 2}, {16000, 1, 10}, {44100, 2, 10}, {48000}};
    for (const shape &own : {shape{16000}, {16000, 2, 10}, {11025}}) {
        for (const shape &from : ports) {
            // Needs more than the usual 8 slots: the master port, one source and eight listeners
            // make 10. The new bridge takes the old one's place before the tapes go, as the old
            // one still points to them.
            create(own, 16);
            tapes.clear();
            // The right channel is silent, so that mixing down keeps the level.
            const sound tone = make_tone(440, from.clock_rate, 1s);
            const unsigned source =
                add(from.channel_count == 1 ? tone : make_stereo(tone, make_tone(0, from.clock_rate, 1s)),
                    from.frame_time_ms);
            for (const shape &to : ports)
                connect(source, add({to.clock_rate, {}, to.channel_count}, to.frame_time_ms));
            run_for(360ms);

            for (std::size_t i = 0; i < std::size(ports); ++i) {
                SCOPED_TRACE(testing::Message{} << from << " through " << own << " to " << ports[i]);
                // Tape 0 is the source, so the listeners start at 1.
                const sound &recorded = tapes[1 + i].recorded;
                // Frames of 30 ms do not line up with the bridge's ticks, so up to one such frame
                // may be missing or early.
                EXPECT_NEAR(recorded.duration().count(), 360, 30);
                // A mono source goes to both channels of a stereo bridge, and a mono listener gets
                // their sum, twice the level. A stereo source keeps its level there, since its
                // right channel is silent.
                const bool summed = from.channel_count == 1 && own.channel_count == 2 && ports[i].channel_count == 1;
                const sound heard = recorded.channel(0).after(60ms);
                EXPECT_TRUE(is_tone(heard, 440, (summed ? 2 : 1) * default_amplitude, 0.5));
                EXPECT_LT(heard.roughness(440), default_amplitude / 100);
            }
        }
    }
}

TEST_F(Conference, EachSlotHearsTheSumOfItsTransmittersOnly)
{
    create();
    const unsigned slots[] = {add(steady(100)), add(steady(20)), add(steady(3))};
    for (const unsigned source : slots)
        for (const unsigned sink : slots)
            if (source != sink)
                connect(source, sink);
    // Nothing is connected to slot 0, so the speaker gets no audio at all.
    EXPECT_TRUE(run_for(100ms).samples.empty());

    // The three values have sums that tell which sources were mixed: 20 + 3, 100 + 3 and 100 + 20.
    EXPECT_EQ(tapes[0].recorded.samples, steady(23, 100ms).samples);
    EXPECT_EQ(tapes[1].recorded.samples, steady(103, 100ms).samples);
    EXPECT_EQ(tapes[2].recorded.samples, steady(120, 100ms).samples);
}

TEST_F(Conference, TurnsALoudSumDownAtOnceAndBackUpSlowly)
{
    create();
    connect(add(steady(20000, 3s)), 0);
    connect(add(steady(30000, 100ms)), 0);
    const sound heard = run_for(3s);

    // 50000 exceeds the 32767 of a sample. 83/128 is the largest step that fits, giving 32421,
    // where 84/128 would give 32812. It applies from the first sample, so nothing is clipped
    // before it takes hold.
    EXPECT_EQ(heard.first(100ms).samples, steady(50000 * 83 / 128, 100ms).samples);
    const sound recovery = heard.after(100ms);
    // Once the louder source has ended, the other starts out at 20000 * 83 / 128 = 12968 and
    // climbs without ever stepping back.
    EXPECT_TRUE(std::is_sorted(recovery.samples.begin(), recovery.samples.end()));
    EXPECT_LT(recovery.after(400ms).samples.front(), 17000);
    EXPECT_EQ(recovery.after(1s).samples.front(), 20000);
}

TEST_F(Conference, LevelsScaleAndSaturateButNeverWrap)
{
    // A level scales by (128 + level) / 128: -64 halves -30000 to -15000, -128 mutes it, and 128
    // doubles it to -60000, which is held at -32768. The row with INT_MAX shows that the
    // arithmetic does not overflow on the way there.
    struct {
        int rx_level;
        int tx_level;
        int sources;
        int expected;
    } const cases[] = {
        {-64, 0, 1, -15000}, {0, -64, 1, -15000},           {-128, 0, 1, 0},
        {128, 0, 1, -32768}, {INT_MAX, INT_MAX, 3, -32768}, {0, 109, 2, -32768},
    };
    for (const auto &row : cases) {
        create();
        const unsigned sink = add(steady(0));
        // Stays valid while the sources are added behind it, as the deque does not move it.
        const tape_port &listener = tapes.back();
        EXPECT_OK(xqmedia_conf_adjust_tx_level(conf.get(), sink, row.tx_level));
        for (int i = 0; i < row.sources; ++i) {
            const unsigned source = add(steady(-30000));
            EXPECT_OK(xqmedia_conf_adjust_rx_level(conf.get(), source, row.rx_level));
            connect(source, sink);
        }
        tick();
        EXPECT_EQ(listener.recorded.samples.at(0), row.expected) << "row " << &row - cases;
    }
    // Below -128 the factor would turn negative.
    EXPECT_EQ(xqmedia_conf_adjust_rx_level(conf.get(), 0, -129), XQ_EINVAL);
}

TEST_F(Conference, APortThatHearsNobodyGetsAnEmptyFrameForEachOfItsFrameTimes)
{
    create({16000});
    add({8000}, 10);
    add({8000, {}, 2}, 30);
    // A source of nothing but zeros counts as silence, so even the connected speaker gets no
    // audio.
    connect(add(steady(0)), 0);
    EXPECT_TRUE(run_for(60ms).samples.empty());
    // Each tape gets its own frame time in its own clock: 60 ms are six frames of 80 samples for
    // the first and two of 30 ms for the second.
    EXPECT_EQ(tapes[0].gaps, (std::vector<xq_timestamp>{0, 80, 160, 240, 320, 400}));
    EXPECT_EQ(tapes[1].gaps.size(), 2u);
}

TEST_F(Conference, TheMicrophoneIsHeardOnlyWhileSomeoneListens)
{
    create();
    xqmedia_port *master = xqmedia_conf_get_master_port(conf.get());
    const unsigned listener = add(steady(0));
    // Put in before anyone listens, so these samples must not turn up in the recording.
    put_frames(master, steady(1000, 60ms));
    connect(0, listener);
    const sound speech = make_babble(8000, 60ms);
    put_frames(master, speech);
    run_for(40ms);
    // The microphone's sound starts 5 ms late, so 40 ms of recording hold 5 ms of silence and the
    // first 35 ms of speech.
    EXPECT_EQ(tapes[0].recorded.first(5ms).rms(), 0);
    EXPECT_EQ(tapes[0].recorded.after(5ms).samples, speech.first(35ms).samples);

    // Part of the 60 ms of speech has not been played yet. With its last listener gone it must be
    // dropped, or the next one would hear old sound.
    EXPECT_OK(xqmedia_conf_remove_port(conf.get(), listener));
    connect(0, add(steady(0)));
    run_for(40ms);
    EXPECT_EQ(tapes[1].recorded.rms(), 0);

    xqmedia_frame short_frame = xqmedia::audio_frame(std::span{buffer}.subspan(1));
    EXPECT_EQ(xqmedia_port_put_frame(master, &short_frame), XQMEDIA_ENCSAMPLESPFRAME);
}

TEST_F(Conference, KeepsItsBooksAsPortsAndConnectionsComeAndGo)
{
    log_capture log;
    create({8000, 2}, 4);
    for (unsigned slot = 1; slot < 4; ++slot)
        EXPECT_EQ(add(steady(0)), slot);
    tape_port other_rate{{44100}};
    tape_port surround{{8000, {}, 6}};
    // The ports before it fill all four slots, the master's included. Six channels are refused for
    // what they are even though the bridge is full, so that check comes first.
    EXPECT_EQ(xqmedia_conf_add_port(conf.get(), base.pool(), &other_rate, {}, nullptr), XQ_ETOOMANY);
    EXPECT_EQ(xqmedia_conf_add_port(conf.get(), base.pool(), &surround, {}, nullptr), XQMEDIA_ENCCHANNEL);

    EXPECT_OK(xqmedia_conf_set_port0_name(conf.get(), "Speaker"));
    // Seven calls make six connections: the repeated one from 1 to 0 succeeds but changes nothing
    // and is logged once. A port may also listen to itself, as 2 does.
    for (const auto &[source, sink] : {std::pair{1, 0}, {1, 0}, {1, 2}, {1, 3}, {2, 1}, {2, 2}, {3, 1}})
        connect(source, sink);
    EXPECT_EQ(log.count("Port 1 (tape) transmitting to port 0 (Speaker)"), 1u);
    // These two were never connected in this direction, which is no error and leaves the count
    // alone.
    EXPECT_OK(xqmedia_conf_disconnect_port(conf.get(), 0, 1));
    EXPECT_EQ(xqmedia_conf_get_connect_count(conf.get()), 6u);
    EXPECT_OK(xqmedia_conf_remove_port(conf.get(), 2));
    // Port 2 takes three connections with it: from 1, to 1 and to itself. Left are 1 to 0, 1 to 3
    // and 3 to 1.
    EXPECT_EQ(xqmedia_conf_get_connect_count(conf.get()), 3u);

    std::vector<unsigned> slots(4);
    xqmedia_conf_port_info info;
    ASSERT_OK(xqmedia_conf_get_port_info(conf.get(), 1, &info, slots));
    EXPECT_EQ(std::vector(info.listener_slots.begin(), info.listener_slots.end()), (std::vector{0u, 3u}));
    EXPECT_EQ(info.transmitter_count, 1u);
    std::size_t count = 0;
    EXPECT_OK(xqmedia_conf_enum_ports(conf.get(), slots, &count));
    slots.resize(count);
    EXPECT_EQ(slots, (std::vector{0u, 1u, 3u}));

    // A slot that has been freed, the first one past the end, and a number far beyond it.
    for (const unsigned unusable : {2u, 4u, UINT_MAX}) {
        EXPECT_EQ(xqmedia_conf_connect_port(conf.get(), 1, unusable), XQ_EINVAL);
        EXPECT_EQ(xqmedia_conf_remove_port(conf.get(), unusable), XQ_EINVAL);
    }
    EXPECT_EQ(xqmedia_conf_remove_port(conf.get(), 0), XQ_EINVAL);
    // The freed slot is used again, and the port that was refused for lack of room now gets in.
    EXPECT_EQ(add(&other_rate), 2u);
}

TEST_F(Conference, APortMayRemoveItselfOrRefuseFramesDuringATick)
{
    create({16000});
    // Has no captures, as a port's callbacks are plain functions. The bridge and the slot reach it
    // through the port's own data instead.
    const auto leave = [](xqmedia_port *port, xqmedia_frame *) {
        EXPECT_OK(
            xqmedia_conf_remove_port(static_cast<xqmedia_conf *>(port->port_data.pointer), port->port_data.number));
        return XQ_SUCCESS;
    };
    // Each port is connected to itself, so that it is both read and written to. Its frames of 10
    // ms are half a tick long, so the bridge still has a frame to do in the same tick when the
    // port leaves during its first.
    for (const auto operation : {&xqmedia_port::get_frame, &xqmedia_port::put_frame}) {
        const unsigned slot = add(steady(1000), 10);
        tapes.back().port_data = {conf.get(), static_cast<std::int32_t>(slot)};
        tapes.back().*operation = leave;
        connect(slot, slot);
    }
    const unsigned deaf = add(steady(1000), 30);
    tapes.back().put_frame = nullptr;
    connect(deaf, deaf);

    run_for(500ms);
    // The two that left took their connections with them. The one without put_frame stays
    // connected.
    EXPECT_EQ(xqmedia_conf_get_connect_count(conf.get()), 1u);
}

TEST_F(Conference, PortsComeAndGoWhileOtherThreadsTickAndCapture)
{
    create({16000});
    // Only this thread may call tick(), since the fixture's buffer and timestamp have no lock. At
    // the end of the test both threads are stopped and joined, before the fixture destroys the
    // bridge.
    const std::jthread ticker{[this](std::stop_token stop) {
        while (!stop.stop_requested()) {
            tick();
            std::this_thread::sleep_for(100us);
        }
    }};
    const std::jthread capturer{[this](std::stop_token stop) {
        const sound frame = make_tone(440, 16000, 20ms);
        while (!stop.stop_requested()) {
            put_frames(xqmedia_conf_get_master_port(conf.get()), frame);
            std::this_thread::sleep_for(100us);
        }
    }};

    const auto churn = [this](unsigned rate) {
        for (int i = 0; i < 30; ++i) {
            // The pool and the port go at the end of each round, right after the port's removal.
            // Once that call returns, no tick may touch the port any more, or it would use freed
            // memory.
            const xq::owned_pool pool{xq_pool_create(base.factory(), "churn", 1000, 1000)};
            tape_port port{make_tone(440, rate, 100ms)};
            unsigned slot = 0;
            ASSERT_OK(xqmedia_conf_add_port(conf.get(), pool.get(), &port, {}, &slot));
            connect(slot, 0);
            connect(0, slot);
            EXPECT_OK(xqmedia_conf_adjust_rx_level(conf.get(), slot, i));
            std::this_thread::sleep_for(1ms);
            EXPECT_OK(xqmedia_conf_remove_port(conf.get(), slot));
        }
    };
    std::jthread other{churn, 8000};
    churn(16000);
    // The count is only final when both churning threads are done.
    other.join();
    EXPECT_EQ(xqmedia_conf_get_connect_count(conf.get()), 0u);
}

TEST_F(Conference, ATickAllocatesNothing)
{
    const temp_dir files;
    write_wav(files.path("in.wav"), make_tone(440, 11025, 300ms), {"-e", "a-law"});
    // The rates, channels and frame times all differ from the bridge's, so that conversion is part
    // of what must not allocate.
    owned_port player, writer, tones;
    ASSERT_OK(xqmedia_wav_player_port_create(base.pool(), files.path("in.wav").c_str(), 0, 0, 0, player.out()));
    ASSERT_OK(xqmedia_wav_writer_port_create(base.pool(), files.path("out.wav").c_str(), 44100, 2, 882, 16, 0, 0,
                                             writer.out()));
    ASSERT_OK(xqmedia_tonegen_create(base.pool(), {}, 16000, 1, 320, 16, 0, tones.out()));
    const xqmedia_tone_desc tone{.freq1 = 1000, .on_msec = 1000};
    ASSERT_OK(xqmedia_tonegen_play(tones.get(), {&tone, 1}, XQMEDIA_TONEGEN_LOOP));

    create({16000});
    const unsigned sink = add(writer.get());
    // Slot 0 is the microphone, so its path is covered as well.
    for (const unsigned source : {0u, add(player.get()), add(tones.get())})
        connect(source, sink);

    const allocation_counter allocations;
    for (int i = 0; i < 200; ++i) {
        xqmedia_frame captured = xqmedia::audio_frame(buffer);
        // Skips one captured frame in three, so that the microphone also runs short.
        if (i % 3)
            xqmedia_port_put_frame(xqmedia_conf_get_master_port(conf.get()), &captured);
        tick();
    }
    EXPECT_EQ(allocations.count(), 0u);

    // The bridge still points to the writer, so it has to go first. It would otherwise outlive the
    // ports, which are local to the test while it belongs to the fixture. Destroying the writer
    // completes the file before it is read.
    conf.reset();
    writer.reset();
    // The 300 ms file must have been played over and over to fill 3 of the 4 s that 200 ticks
    // last.
    EXPECT_TRUE(holds_tone(read_wav(files.path("out.wav")), 440, 3s));
}

} // namespace
