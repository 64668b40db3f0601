/*
 * Runs audio streams against simulated sound cards and checks what is played, captured, logged and
 * returned as a status. A user object gives the stream two callbacks: one cuts frames from a
 * looping tone, the other appends captured frames to a recording. These run while the test thread
 * polls, so the test reads copies made under a mutex. The card has to be in place before the media
 * runtime starts, and streams have to end before both.
 */
#include <audiodev/stream.hpp>
#include <media/tests/support/media_runtime.hpp>
#include <tests/support/log_capture.hpp>
#include <tests/support/sound_card.hpp>
#include <xqmedia/audio/dsp/companding.hpp>

#include <atomic>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using namespace xq::test;

namespace {

using owned_stream = xq::owned<xqmedia_aud_stream, xqmedia_aud_stream_destroy>;

/// Plays a tone into a stream, in any of its formats, and keeps what that records.
class device_user {
public:
    // May be called again on the same object. The recording starts anew, but the log of turns goes
    // on growing.
    xq_status open(const xqmedia_aud_param &param, double pitch = 440)
    {
        // The old stream must be gone before the fields below change, because its callbacks read
        // the law and the tone without taking the mutex.
        stream_.reset();
        law_ = xqmedia::companding_law_of(param.ext_format.id);
        // One second of a whole-numbered pitch holds whole cycles, so the callback can wrap from
        // the end to the start without a click.
        const sound tone = make_tone(pitch, param.clock_rate, 1s);
        playing_ = param.channel_count == 1 ? tone : make_stereo(tone, tone);
        recorded_ = {param.clock_rate, {}, param.channel_count};
        // The stream keeps the address of this object for its callbacks, so the object must not
        // move while the stream is open.
        return xqmedia_aud_stream_create(param, record, play, this, stream_.out());
    }

    xqmedia_aud_stream *stream() const { return stream_.get(); }

    // Hands out a copy, so the caller can analyse it at leisure while the capture callback appends
    // to the original.
    sound recorded() const
    {
        const std::lock_guard guard{mutex_};
        return recorded_;
    }

    /// A 'p' for each frame played and a 'c' for each one captured.
    std::string turns() const
    {
        const std::lock_guard guard{mutex_};
        return turns_;
    }

    // Looks for 400 ms of the tone in total. Each poll copies and analyses the whole recording,
    // hence the sleep between polls.
    bool await_recorded_tone(double pitch) const
    {
        return wait_until([&] {
            std::this_thread::sleep_for(50ms);
            return recorded().time_with_tone(pitch) >= 400ms;
        });
    }

    /// The next playback callback takes so long.
    std::atomic<std::chrono::milliseconds> stall{};

private:
    static xq_status play(void *self, xqmedia_frame *frame)
    {
        auto &user = *static_cast<device_user *>(self);
        // Taking the value and leaving zero delays one callback only. The zero appears before the
        // sleep begins, which lets a test see that the stall is under way. The mutex is not held
        // yet, so readers are not blocked.
        std::this_thread::sleep_for(user.stall.exchange(0ms));

        // In G.711 a sample is one byte, so the frame's size in bytes is also its number of
        // samples.
        std::vector<std::int16_t> pcm(user.law_ ? frame->size : frame->samples().size());
        // The timestamp counts samples per channel, while the tone is interleaved. In stereo at
        // 11025 Hz, timestamp 11000 starts at index 22000, and i = 50 reaches 22050, which wraps
        // to 0.
        for (std::size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = user.playing_
                         .samples[(frame->timestamp * user.playing_.channel_count + i) % user.playing_.samples.size()];
        if (user.law_) {
            std::vector<std::uint8_t> codes(pcm.size());
            user.law_->compress(pcm, codes);
            EXPECT_OK(xqmedia_frame_ext_append_subframe(static_cast<xqmedia_frame_ext *>(frame), codes,
                                                        8 * codes.size(), codes.size()));
        } else {
            std::copy(pcm.begin(), pcm.end(), frame->samples().begin());
        }

        const std::lock_guard guard{user.mutex_};
        user.turns_ += 'p';
        return XQ_SUCCESS;
    }

    static xq_status record(void *self, xqmedia_frame *frame)
    {
        auto &user = *static_cast<device_user *>(self);
        const std::lock_guard guard{user.mutex_};
        // Captured time must have no gap or overlap: the timestamp has to match what is already
        // stored. With stereo frames of 440 samples, the second frame must carry timestamp 220.
        // The recording is kept over a stop and restart, so time has to continue there too.
        EXPECT_EQ(frame->timestamp * user.recorded_.channel_count, user.recorded_.samples.size());
        if (user.law_) {
            std::vector<std::uint8_t> codes(frame->size);
            // The buffer starts at the frame's full size and shrinks to the number of bytes really
            // copied.
            codes.resize(xqmedia_frame_ext_copy_payload(static_cast<xqmedia_frame_ext &>(*frame), codes));
            for (const std::uint8_t code : codes)
                user.recorded_.samples.push_back(user.law_->expand(code));
        } else {
            user.recorded_.append(frame->samples());
        }
        user.turns_ += 'c';
        return XQ_SUCCESS;
    }

    const xqmedia::companding_law *law_ = nullptr;
    sound playing_;
    // Guards the recording and the turns. The law and the tone need no lock, as they change only
    // in open() while there is no stream.
    mutable std::mutex mutex_;
    sound recorded_;
    std::string turns_;
    // Declared last so that it is destroyed first: callbacks may run until then, and they use the
    // fields above.
    owned_stream stream_;
};

xqmedia_aud_param default_param()
{
    xqmedia_aud_param param;
    // A fatal assertion is possible only in a function that returns void, so a failure here is
    // recorded and the test goes on.
    EXPECT_OK(xqmedia_aud_dev_default_param(XQMEDIA_AUD_DEFAULT_CAPTURE_DEV, &param));
    return param;
}

class RealTimeDevice : public testing::Test {
protected:
    // A failed assertion leaves only this helper. The calling test carries on with its next line.
    void start(const xqmedia_aud_param &param, double pitch = 440)
    {
        ASSERT_OK(user.open(param, pitch));
        ASSERT_OK(xqmedia_aud_stream_start(user.stream()));
    }

    // The order matters: the runtime starts with the card present, and on the way out the stream
    // closes first, then the runtime, then the card.
    pulse_sound_card card;
    media_runtime media;
    device_user user;
};

TEST_F(RealTimeDevice, CarriesTheMicrophoneInAndAToneOutAtThePaceOfTheClock)
{
    card.speak(make_tone(700, 16000, 30s));
    const auto start_time = std::chrono::steady_clock::now();
    start(default_param());
    EXPECT_TRUE(user.await_recorded_tone(700));
    EXPECT_TRUE(card.await_tone(440, 1s));

    const auto frames_played = occurrences(user.turns(), "p");
    // Playback may run ahead of the clock by less than 500 ms. Two seconds after the start, fewer
    // than 125 frames of 20 ms may have been asked for.
    EXPECT_LT(frames_played * 20ms, std::chrono::steady_clock::now() - start_time + 500ms);
    // None of the played tone may leak into the capture.
    EXPECT_EQ(user.recorded().time_with_tone(440), 0ms);
    // More than half of the played frames must be followed directly by a captured one, so the two
    // directions take turns rather than run in bursts.
    EXPECT_GT(occurrences(user.turns(), "pc"), frames_played / 2) << user.turns();
}

TEST_F(RealTimeDevice, WorksAtInexactRatesWithTinyLatenciesAndInG711)
{
    card.speak(make_tone(700, 16000, 60s));
    xqmedia_aud_param stereo = default_param();
    stereo.clock_rate = 11025;
    stereo.channel_count = 2;
    // 440 samples are 220 for each channel, or about 19.95 ms. An exact 20 ms would need 220.5,
    // which is why this rate is inexact.
    stereo.samples_per_frame = 440;
    stereo.input_latency_ms = 0;
    stereo.output_latency_ms = 1;

    xqmedia_aud_param alaw = default_param();
    alaw.clock_rate = 8000;
    alaw.samples_per_frame = 160;
    EXPECT_OK(xqmedia_aud_param_set_cap(&alaw, XQMEDIA_AUD_DEV_CAP_EXT_FORMAT, {.id = XQMEDIA_FORMAT_ALAW}));

    // The pitches differ so that sound left over from the first stream cannot pass for the second.
    // Opening again also clears the recording, so 700 Hz must be captured anew.
    for (const auto &[param, pitch] : {std::pair{stereo, 500}, {alaw, 900}}) {
        start(param, pitch);
        EXPECT_TRUE(user.await_recorded_tone(700)) << param.clock_rate;
        EXPECT_TRUE(card.await_tone(pitch)) << param.clock_rate;
    }
}

TEST_F(RealTimeDevice, GoesOnAfterAnUnderrunAndAfterBeingStopped)
{
    start(default_param());
    user.stall = 600ms;
    // The microphone stays silent until a callback has begun its stall, so the 700 Hz tone can
    // only be captured after that point.
    ASSERT_TRUE(wait_until([&] { return user.stall.load() == 0ms; }));
    card.speak(make_tone(700, 16000, 30s));
    EXPECT_TRUE(user.await_recorded_tone(700));
    // The target lies 400 ms beyond what was already heard, so tone from before the stall is not
    // enough.
    EXPECT_TRUE(card.await_tone(440, card.heard().time_with_tone(440) + 400ms));

    EXPECT_OK(xqmedia_aud_stream_stop(user.stream()));
    const std::size_t turns = user.turns().size();
    // One callback may still have been finishing when the count was taken. A second one within 200
    // ms would mean that the stream still runs.
    EXPECT_FALSE(wait_until([&] { return user.turns().size() > turns + 1; }, 200ms));

    EXPECT_OK(xqmedia_aud_stream_set_cap(user.stream(), XQMEDIA_AUD_DEV_CAP_OUTPUT_VOLUME, 25));
    EXPECT_OK(xqmedia_aud_stream_start(user.stream()));
    // Only the newest 100 ms are checked, since the earlier sound was at full volume. 25 percent
    // must give a quarter of the amplitude.
    EXPECT_TRUE(wait_until([&] { return bool{is_tone(card.heard().last(100ms), 440, default_amplitude / 4)}; }));
}

TEST_F(RealTimeDevice, ReportsADeviceThatGoesAway)
{
    log_capture log;
    start(default_param());
    card.unplug();
    EXPECT_TRUE(wait_until([&] { return log.contains("WMME: thread stopping.."); }));
    EXPECT_TRUE(log.contains("Sound device stopped: ")) << log.text();

    const xq_status status = user.open(default_param());
    // The system's error number is added to a base, so one status tells both the failing step and
    // its cause.
    EXPECT_EQ(status, XQMEDIA_AUDIODEV_WAVE_OUT_ERROR_START + ECONNREFUSED);
    EXPECT_STREQ(xq::status_text{status}.c_str(), "Connection refused");
}

TEST(SoundDevice, WithoutACardTheLayerStartsQuietlyAndOpeningSaysWhatIsMissing)
{
    const no_sound_card card;
    xqmedia_aud_dev_info info;
    // There is no media runtime yet, so the device layer must answer that it is not initialised.
    EXPECT_EQ(xqmedia_aud_dev_get_info(0, &info), XQMEDIA_EAUD_INIT);

    // Capturing has to begin before the runtime is built, because its startup is what must stay
    // quiet.
    testing::internal::CaptureStderr();
    media_runtime media;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(xqmedia_aud_dev_count(), 0u);
    EXPECT_EQ(xqmedia_aud_dev_get_info(0, &info), XQMEDIA_EAUD_INVDEV);

    device_user user;
    const xq_status status = user.open({XQMEDIA_DIR_CAPTURE_PLAYBACK, -1, -2, 8000, 1, 160, 16});
    EXPECT_STREQ(xq::status_text{status}.c_str(), "Unable to find default audio device (XQMEDIA_EAUD_NODEFDEV)");
    // Errors without a text of their own still give a readable message that holds a number.
    EXPECT_STREQ(xq::status_text{450998}.c_str(), "MMSYSTEM native error 998");
    EXPECT_STREQ(xq::status_text{420013}.c_str(), "Unknown xqmedia-audiodev error 420013");
}

TEST(SoundDevice, TheMapperIsDeviceZeroAndChecksItsParameters)
{
    const clockless_sound_card card;
    media_runtime media;
    xqmedia_aud_dev_info info;
    ASSERT_OK(xqmedia_aud_dev_get_info(XQMEDIA_AUD_DEFAULT_PLAYBACK_DEV, &info));
    EXPECT_STREQ(info.name.data(), "Wave mapper");
    EXPECT_EQ(default_param().rec_id, 0);
    EXPECT_EQ(default_param().samples_per_frame, 320u);

    // Each row spoils one field of parameters that are otherwise the defaults, so the status can
    // be traced to that field.
    const std::pair<void (*)(xqmedia_aud_param &), xq_status> cases[] = {
        {[](auto &param) { param.dir = XQMEDIA_DIR_NONE; }, XQ_EINVAL},
        {[](auto &param) { param.samples_per_frame = 0; }, XQ_EINVAL},
        {[](auto &param) { param.play_id = 64; }, XQMEDIA_EAUD_INVDEV},
        {[](auto &param) { param.input_latency_ms = -1; }, XQMEDIA_EAUD_BADLATENCY},
        {[](auto &param) { param.ext_format.id = XQMEDIA_FORMAT_ALAW; }, XQMEDIA_EAUD_BADFORMAT},
    };
    device_user user;
    for (const auto &row : cases) {
        xqmedia_aud_param param = default_param();
        row.first(param);
        EXPECT_EQ(user.open(param), row.second) << "row " << &row - cases;
    }
}

TEST(SoundDevice, CapabilitiesAreThoseOfTheOpenDirections)
{
    const clockless_sound_card card;
    media_runtime media;
    xqmedia_aud_param param{XQMEDIA_DIR_PLAYBACK, XQMEDIA_AUD_INVALID_DEV, -1, 8000, 1, 160, 16};
    device_user user;
    ASSERT_OK(user.open(param));

    int value = 0;
    EXPECT_OK(xqmedia_aud_stream_get_cap(user.stream(), XQMEDIA_AUD_DEV_CAP_OUTPUT_LATENCY, &value));
    EXPECT_EQ(value, 140);
    EXPECT_EQ(xqmedia_aud_stream_get_cap(user.stream(), XQMEDIA_AUD_DEV_CAP_INPUT_LATENCY, &value),
              XQMEDIA_EAUD_INVCAP);
    // The stream only plays, so capture capabilities are refused both for reading and for writing.
    EXPECT_EQ(xqmedia_aud_stream_set_cap(user.stream(), XQMEDIA_AUD_DEV_CAP_INPUT_VOLUME, 1), XQMEDIA_EAUD_INVCAP);

    EXPECT_OK(xqmedia_aud_stream_set_cap(user.stream(), XQMEDIA_AUD_DEV_CAP_OUTPUT_VOLUME, 150));
    EXPECT_OK(xqmedia_aud_stream_get_cap(user.stream(), XQMEDIA_AUD_DEV_CAP_OUTPUT_VOLUME, &value));
    // The stream reports the volume it applies, limited to 100, while its parameters below still
    // hold the requested 150.
    EXPECT_EQ(value, 100);
    EXPECT_OK(xqmedia_aud_stream_get_param(user.stream(), &param));
    EXPECT_OK(xqmedia_aud_param_get_cap(&param, XQMEDIA_AUD_DEV_CAP_OUTPUT_VOLUME, &value));
    EXPECT_EQ(value, 150);
    EXPECT_EQ(xqmedia_aud_param_get_cap(&param, XQMEDIA_AUD_DEV_CAP_INPUT_VOLUME, &value), XQMEDIA_EAUD_INVCAP);
    EXPECT_EQ(xqmedia_aud_param_set_cap(&param, XQMEDIA_AUD_DEV_CAP_VAD, 1), XQMEDIA_EAUD_INVCAP);
}

} // namespace
