/*
 * Drives a sound port whose device runs without a clock, and checks connecting, echo cancelling
 * and swapping parts under load. The play hook runs for each frame on the device's side, counts
 * frames and notes when the canceller goes to sleep. Tests wait on these counters and on the log,
 * because the device works in parallel with them. Parameters have to be set before the port is
 * created. The last test uses a paced card and a conference bridge instead.
 */
#include <media/tests/support/media_runtime.hpp>
#include <media/tests/support/sound_ports.hpp>
#include <tests/support/log_capture.hpp>
#include <tests/support/sound_card.hpp>
#include <xqmedia/audio/bridge/conference.hpp>
#include <xqmedia/audio/echo/echo.hpp>
#include <xqmedia/audio/ports/sound_port.hpp>
#include <xqmedia/errors.hpp>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using namespace xq::test;

namespace {

class SoundPort : public testing::Test {
protected:
    SoundPort()
    {
        EXPECT_OK(xqmedia_aud_dev_default_param(0, &param.base));
        param.user_data = this;
        // A lambda without captures can serve as a plain function pointer, so the fixture travels
        // through the user data.
        param.on_play_frame = [](void *self, xqmedia_frame *frame) {
            EXPECT_EQ(frame->type, XQMEDIA_FRAME_TYPE_AUDIO);
            return static_cast<SoundPort *>(self)->after_playing();
        };
    }

    xq_status create() { return xqmedia_snd_port_create_with_param(media.pool(), param, snd.out()); }

    xq_status after_playing()
    {
        ++frames_played;
        // Keeps the frame count at which the message is first seen. Zero means that it has not
        // been seen, which works because the count is raised before this check.
        if (suspended_at == 0 && log.contains("EC suspended because of inactivity"))
            suspended_at = frames_played.load();
        // The device has no clock, and would otherwise leave no room for other threads.
        std::this_thread::sleep_for(100us);
        return XQ_SUCCESS;
    }

    const clockless_sound_card card;
    media_runtime media;
    log_capture log;
    xqmedia_snd_port_param param;
    std::atomic<unsigned> frames_played = 0;
    std::atomic<unsigned> suspended_at = 0;
    tape_port tape{make_tone(440, 16000, 1s)};
    // Last, so that it is destroyed first: the running device calls into the log, the counters and
    // the connected tape.
    xq::owned<xqmedia_snd_port, xqmedia_snd_port_destroy> snd;
};

TEST_F(SoundPort, ConnectsOnlyAPortOfItsOwnFormatAndStartsWhenTold)
{
    param.options = XQMEDIA_SND_PORT_NO_AUTO_START;
    ASSERT_OK(create());
    tape_port other_rate{{8000}};
    tape_port other_frames{{16000}, 10};
    // Two channels for 10 ms make 2 * 160 = 320 samples, the same as the port's own mono frame of
    // 20 ms. Only the channel count differs, so that check must catch it.
    tape_port other_channels{{16000, {}, 2}, 10};
    EXPECT_EQ(xqmedia_snd_port_connect(snd.get(), &other_rate), XQMEDIA_ENCCLOCKRATE);
    EXPECT_EQ(xqmedia_snd_port_connect(snd.get(), &other_frames), XQMEDIA_ENCSAMPLESPFRAME);
    EXPECT_EQ(xqmedia_snd_port_connect(snd.get(), &other_channels), XQMEDIA_ENCCHANNEL);
    EXPECT_OK(xqmedia_snd_port_connect(snd.get(), &tape));
    // Connecting must not start the device, so this waits the full 50 ms in vain.
    EXPECT_FALSE(wait_until([&] { return frames_played > 0; }, 50ms));

    EXPECT_OK(xqmedia_aud_stream_start(xqmedia_snd_port_get_snd_stream(snd.get())));
    EXPECT_TRUE(wait_until([&] { return frames_played >= 10; }));
    EXPECT_OK(xqmedia_snd_port_disconnect(snd.get()));
    EXPECT_GE(tape.position, 10 * 320u);
    // Capture may lag one frame behind playback, hence nine frames here and ten above.
    EXPECT_GE(tape.recorded.samples.size(), 9 * 320u);
}

TEST_F(SoundPort, SuspendsItsCancellerAfterFiveSilentSecondsUntilSomethingIsPlayed)
{
    EXPECT_OK(xqmedia_aud_param_set_cap(&param.base, XQMEDIA_AUD_DEV_CAP_EC, true));
    ASSERT_OK(create());
    EXPECT_TRUE(log.contains("AEC tail is set to default 128 ms"));
    EXPECT_TRUE(wait_until([&] { return suspended_at > 0; }));
    // Five seconds are 250 frames of 20 ms. The suspension is noticed with the next one.
    EXPECT_EQ(suspended_at, 251u);

    EXPECT_OK(xqmedia_snd_port_connect(snd.get(), &tape));
    EXPECT_TRUE(wait_until([&] { return log.contains("EC activated"); }));
}

TEST_F(SoundPort, CancellerAndMediaPortMayBeSwappedWhileTheDeviceRuns)
{
    ASSERT_OK(create());
    for (unsigned round = 0; round < 20; ++round) {
        // This port dies at the end of its round, so once disconnect returns the device thread
        // must no longer touch it.
        tape_port passing{make_tone(440, 16000, 100ms)};
        EXPECT_OK(xqmedia_snd_port_connect(snd.get(), &passing));
        EXPECT_OK(xqmedia_snd_port_set_ec(snd.get(), media.pool(), 100,
                                          round % 2 ? XQMEDIA_ECHO_SIMPLE : XQMEDIA_ECHO_SPEEX));
        // More than two further frames show that the device keeps running with the new port and
        // canceller.
        EXPECT_TRUE(wait_until([&, before = frames_played.load()] { return frames_played > before + 2; }));
        EXPECT_OK(xqmedia_snd_port_disconnect(snd.get()));
    }

    // The last round, 19, is odd and left the simple canceller with the same tail, so this request
    // changes nothing. The count of one also shows that no request inside the loop was ignored.
    EXPECT_OK(xqmedia_snd_port_set_ec(snd.get(), media.pool(), 100, XQMEDIA_ECHO_SIMPLE));
    EXPECT_EQ(log.count("xqmedia_snd_port_set_ec() ignored, no change in settings"), 1u);
    EXPECT_EQ(xqmedia_snd_port_set_ec(snd.get(), media.pool(), -1, 0), XQ_EINVAL);
    // A tail of zero turns the canceller off, whereas a negative one is an error.
    EXPECT_OK(xqmedia_snd_port_set_ec(snd.get(), media.pool(), 0, 0));
    EXPECT_TRUE(log.contains("Echo canceller is now disabled in the sound port"));
}

TEST_F(SoundPort, APlayerHasNoEchoToCancel)
{
    ASSERT_OK(
        xqmedia_snd_port_create_player(media.pool(), -1, 8000, 1, 160, 16, XQMEDIA_SND_PORT_NO_AUTO_START, snd.out()));
    // With playback alone there is no captured signal from which an echo could be removed.
    EXPECT_EQ(xqmedia_snd_port_set_ec(snd.get(), media.pool(), 100, 0), XQ_EINVALIDOP);
}

TEST(SoundPortInRealTime, ABridgeWithItsOwnDeviceLoopsTheMicrophoneToTheSpeaker)
{
    pulse_sound_card card;
    media_runtime media;
    xq::owned<xqmedia_conf, xqmedia_conf_destroy> conf;
    ASSERT_OK(xqmedia_conf_create(media.pool(), 4, 16000, 1, 320, 16, 0, conf.out()));
    EXPECT_EQ(xqmedia_conf_get_master_port(conf.get()), nullptr);
    xqmedia_conf_port_info info;
    ASSERT_OK(xqmedia_conf_get_port_info(conf.get(), 0, &info));
    EXPECT_EQ(info.name, "Wave mapper");

    // Port 0 is the bridge's own device, so joining it to itself sends the microphone to the
    // speaker.
    ASSERT_OK(xqmedia_conf_connect_port(conf.get(), 0, 0));
    card.speak(make_tone(700, 16000, 30s));
    EXPECT_TRUE(card.await_tone(700, 400ms));
}

} // namespace
