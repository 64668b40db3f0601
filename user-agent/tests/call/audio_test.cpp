// The bridge, the files, the codecs and the sound device, as the application sees them.
#include "handset.hpp"
#include "scripted_call.hpp"

#include <tests/support/sound_card.hpp>
#include <tests/support/steering.hpp>
#include <xqmedia/audio/ports/wav_player.hpp>

#include <audiodev/errors.hpp>

using namespace std::chrono_literals;
using namespace xq::test;

namespace {

// The agent calls itself, so call 0 is the outgoing end and call 1 the incoming one. The tone goes
// from the player into call 0, across the call, and out of call 1 into the recorder.
TEST(Audio, AFilePlayedIntoOneEndOfACallIsRecordedAtTheOther)
{
    const temp_dir directory;
    // The percent signs would show if a name were used as a format string, and the capital
    // extension shows that its case does not matter.
    const std::string played = directory.path("a%s%n.wav"), recorded = directory.path("b%s%n.WAV");
    write_wav(played, make_tone(800, 8000, 1s));
    {
        // This block ends the agent, and the recorder with it, before the recorded file is read
        // below.
        call_agent agent{call_options(1)};
        agent.auto_answer = 200;
        agent.call(agent.uri("self"));
        ASSERT_TRUE(agent.sees("1 CONFIRMED"));

        xqsua_player_id player;
        xqsua_recorder_id recorder;
        ASSERT_OK(xqsua_player_create(played, 0, &player));
        ASSERT_OK(xqsua_recorder_create(recorded, 0, -1, 0, &recorder));
        EXPECT_OK(xqsua_conf_connect(xqsua_player_get_conf_port(player), xqsua_call_get_conf_port(0)));
        EXPECT_OK(xqsua_conf_connect(xqsua_call_get_conf_port(1), xqsua_recorder_get_conf_port(recorder)));
        EXPECT_OK(xqsua_conf_adjust_rx_level(xqsua_call_get_conf_port(1), 0.5));

        xqsua_conf_port_info info;
        ASSERT_OK(xqsua_conf_get_port_info(xqsua_call_get_conf_port(1), &info));
        EXPECT_TRUE(has(info.name.c_str(), "sip:local@127.0.0.1"));
        EXPECT_EQ(info.rx_level, 0.5);
        // Only the recorder listens so far; the handset is connected further down.
        EXPECT_EQ(info.listeners.size(), 1u);

        handset ear{500};
        ear.connect(xqsua_call_get_conf_port(1));
        // Waits until the tone has crossed the call, or the agent might end before anything was
        // recorded.
        ASSERT_TRUE(wait_until([&] { return ear.has_heard(800); }));
    }
    EXPECT_TRUE(holds_tone(read_wav(recorded), 800, 100ms));
}

TEST(Audio, FilesAreRefusedByNameAndByNumber)
{
    const temp_dir directory;
    const call_agent agent;
    // The first name has no dot and so no extension, and the last is 260 characters long.
    const std::pair<std::string, xq_status> names[] = {
        {"wav", XQ_ENOTSUP},
        {directory.path("a.mp3"), XQ_ENOTSUP},
        {directory.path("a.ogg"), XQ_ENOTSUP},
        {std::string(256, 'x') + ".wav", XQ_ENAMETOOLONG},
    };
    for (const auto &[name, status] : names)
        EXPECT_EQ(xqsua_recorder_create(name, 0, 0, 0, nullptr), status) << name;
    EXPECT_EQ(xqsua_player_create(directory.path("missing.wav"), 0, nullptr), XQ_ENOTFOUND);
    // Every attempt so far has failed, so there is no player 0.
    EXPECT_EQ(xqsua_player_set_pos(0, 0), XQ_EINVAL);

    const std::string file = directory.path("tone.wav");
    write_wav(file, make_tone(800, 16000, 1s));
    // Fills every slot, which also shows that the refused file above has not kept one. The next
    // player is then one too many.
    for (std::size_t i = 0; i < XQSUA_MAX_PLAYERS; ++i)
        EXPECT_OK(xqsua_player_create(file, 0, nullptr));
    EXPECT_EQ(xqsua_player_create(file, 0, nullptr), XQ_ETOOMANY);
}

TEST(Audio, TheTickMayRewindAPlayerWhileTheLibraryWaitsForTheBridge)
{
    // Static, because a callback given as a plain function pointer can capture nothing.
    static std::atomic<int> rewinds = 0;
    const temp_dir directory;
    // At 60 ms the end of the file comes often, and the callback with it.
    write_wav(directory.path("short.wav"), make_tone(800, 16000, 60ms));
    const call_agent agent;
    ASSERT_OK(xqsua_player_create(directory.path("short.wav"), 0, nullptr));
    xqmedia_port *port = nullptr;
    ASSERT_OK(xqsua_player_get_port(0, &port));
    xqmedia_wav_player_set_eof_cb(port, nullptr, [](xqmedia_port *, void *) {
        ++rewinds;
        // There is no call, so the count is 0 and the player returns to its start. It stands here
        // to have the callback use the library from within the tick.
        return xqsua_player_set_pos(0, xqsua_call_get_count());
    });

    EXPECT_TRUE(wait_until([] {
        // Keeps connecting ports while the callback calls into the library. If the two waited for
        // each other, the number of rewinds would never reach 5.
        for (int i = 0; i < 100; ++i)
            xqsua_conf_connect(xqsua_player_get_conf_port(0), XQSUA_SOUND_DEVICE_SLOT);
        return rewinds >= 5;
    }));
}

TEST(Audio, CodecsAreOfferedByPriority)
{
    call_stage stage;
    xqsua_codec_info codecs[2];
    std::size_t count = 0;
    ASSERT_OK(xqsua_enum_codecs(codecs, &count));
    EXPECT_EQ(codecs[0].codec_id.str(), "speex/16000/1");
    EXPECT_EQ(codecs[1].priority, 129);

    // Switches every codec off, so that just the two named next are left to be offered.
    EXPECT_OK(xqsua_codec_set_priority("*", 0));
    EXPECT_OK(xqsua_codec_set_priority("PCMU", 1));
    // The higher priority comes first, so payload type 8, PCMA, stands before 0, PCMU, in the
    // offer. The small letters show that names match in either case.
    EXPECT_OK(xqsua_codec_set_priority("pcma", 2));
    EXPECT_TRUE(has(stage.call_out(), " RTP/AVP 8 0 96\r\n"));
}

TEST(SoundDevice, IsOpenForACallAndClosesWhenIdle)
{
    static std::string operations;
    pulse_sound_card card;
    user_agent_options options = call_options();
    options.null_sound = false;
    // The rate that the device's name must show below as 48KHz.
    options.media.snd_clock_rate = 48000;
    options.config.cb.on_snd_dev_operation = [](xqsua_snd_dev_operation operation) {
        operations += operation == XQSUA_SND_DEV_OPEN ? "open " : "close ";
        return XQ_SUCCESS;
    };
    call_stage stage{options};
    EXPECT_EQ(xqsua_snd_set_setting(XQMEDIA_AUD_DEV_CAP_EC, 1, true), XQMEDIA_EAUD_INVCAP);
    stage.call_out();

    xqsua_conf_port_info device;
    ASSERT_OK(xqsua_conf_get_port_info(XQSUA_SOUND_DEVICE_SLOT, &device));
    EXPECT_TRUE(has(device.name.c_str(), " (48KHz)"));
    {
        const handset hum{800};
        hum.connect(XQSUA_SOUND_DEVICE_SLOT);
        EXPECT_TRUE(card.await_tone(800));
    }

    steered_clock clock{steered_clock::running};
    stage.agent.advance(clock, 5s);
    // Five seconds with a call up must not close the device; after the BYE one second is enough.
    EXPECT_EQ(operations, "open ");
    stage.remote.ask("BYE");
    stage.agent.advance(clock, 1s);
    EXPECT_EQ(operations, "open close ");

    // The bridge has outlived the resampler that stood before it.
    const handset hum{1200};
    // The device has closed by now, so this connection has to bring the sound back: a new tone,
    // 1200, must reach the card.
    hum.connect(XQSUA_SOUND_DEVICE_SLOT);
    EXPECT_TRUE(card.await_tone(1200));
}

} // namespace
