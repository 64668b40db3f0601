/*
 * Classifies frames as speech or silence by comparing their average absolute value with a
 * threshold that adapts. A detect call adds the level to a running average, then hands both to the
 * voiced or the quiet handler, which moves the state and now and then derives a new threshold from
 * that average. The handlers restart the average at those points, so that it describes the current
 * stretch of sound.
 */
#include <xqmedia/audio/dsp/silence_detector.hpp>

#include <xq/log.hpp>
#include <xq/pool.hpp>
#include <xqmedia/audio/dsp/sample_math.hpp>
#include <xqmedia/audio/format.hpp>

namespace {

constexpr unsigned initial_threshold = 1000;
constexpr unsigned talk_before_recalculation_ms = 4000;
constexpr unsigned silence_before_recalculation_ms = 2000;
constexpr unsigned quiet_before_silence_ms = 400;

// In silence_pending the talk has stopped but the pause is still short: such frames are not yet
// reported as silence, and a loud one leads back to talk_burst.
enum class talk_state { silence, silence_pending, talk_burst };

/// The average of the levels since it was last started.
struct running_average {
    std::uint64_t sum = 0;
    unsigned count = 0;

    void add(unsigned level)
    {
        sum += level;
        ++count;
    }

    void start_from(unsigned level) { *this = {level, 1}; }
    // Needs at least one level, or it would divide by zero; detect adds the current one before it
    // asks.
    unsigned value() const { return static_cast<unsigned>(sum / count); }
};

} // namespace

struct xqmedia_silence_det {
    xq::object_name name;
    unsigned frame_time_ms = 0;
    unsigned threshold = initial_threshold;
    running_average levels;
    unsigned quiet_ms = 0;
    unsigned voiced_ms = 0;
    talk_state state = talk_state::silence;
};

namespace {

void on_voiced_frame(xqmedia_silence_det &detector, unsigned level, unsigned average)
{
    detector.voiced_ms += detector.frame_time_ms;
    detector.quiet_ms = 0;

    if (detector.state != talk_state::talk_burst) {
        if (detector.state == talk_state::silence)
            XQ_LOG(5, detector.name, "Starting talk burst (level=%d threshold=%d)", level, detector.threshold);
        detector.state = talk_state::talk_burst;
        // Voiced time builds up until a quiet frame or an adjustment clears it: at 20 ms a frame,
        // the 201st in a row passes 4000 ms. A threshold of 1000 and an average of 3000 then give
        // 2000.
        detector.levels.start_from(level);
    } else if (detector.voiced_ms > talk_before_recalculation_ms) {
        // Nobody talks this long without a pause, so the background has probably grown louder.
        detector.threshold = (detector.threshold + average) / 2;
        XQ_LOG(5, detector.name, "Re-adjust threshold (in talk burst)to %d", detector.threshold);
        detector.levels.start_from(average);
        detector.voiced_ms = 0;
    }
}

void on_quiet_frame(xqmedia_silence_det &detector, unsigned level, unsigned average)
{
    detector.quiet_ms += detector.frame_time_ms;
    detector.voiced_ms = 0;

    if (detector.state == talk_state::talk_burst) {
        detector.state = talk_state::silence_pending;
        // Drops the levels of the talk, so that the threshold set after the pause reflects the
        // background.
        detector.levels.start_from(level);
    }

    if (detector.state == talk_state::silence_pending && detector.quiet_ms >= quiet_before_silence_ms) {
        detector.state = talk_state::silence;
        detector.threshold = 2 * average;
        XQ_LOG(5, detector.name, "Starting silence (level=%d threshold=%d)", level, detector.threshold);
        // quiet_ms runs on here, so the first adjustment in silence is due 2000 ms after the quiet
        // began, not after silence was declared.
        detector.levels.start_from(average);
    } else if (detector.state == talk_state::silence && detector.quiet_ms >= silence_before_recalculation_ms) {
        detector.threshold = 2 * average;
        XQ_LOG(5, detector.name, "Re-adjust threshold (in silence)to %d", detector.threshold);
        detector.levels.start_from(average);
        detector.quiet_ms = 0;
    }
}

} // namespace

xq_status xqmedia_silence_det_create(xq_pool *pool, unsigned clock_rate, unsigned samples_per_frame,
                                     xqmedia_silence_det **out)
{
    if (!pool || !clock_rate || !samples_per_frame || !out)
        return XQ_EINVAL;

    auto *detector = xq::pool_new<xqmedia_silence_det>(pool);
    detector->name = {"sd%p", detector};
    detector->frame_time_ms = xqmedia::frame_time_ms(clock_rate, 1, samples_per_frame);
    *out = detector;
    return XQ_SUCCESS;
}

bool xqmedia_silence_det_detect(xqmedia_silence_det *detector, xqmedia::samples frame, unsigned *level)
{
    const unsigned frame_level = xqmedia_calc_avg_signal(frame);
    if (level)
        *level = frame_level;

    detector->levels.add(frame_level);
    if (frame_level > detector->threshold)
        on_voiced_frame(*detector, frame_level, detector->levels.value());
    else
        on_quiet_frame(*detector, frame_level, detector->levels.value());
    return detector->state == talk_state::silence;
}

// Fields not named here return to their defaults, so the threshold is 1000 again and the state is
// silence.
void xqmedia_silence_det_reset(xqmedia_silence_det *detector)
{
    *detector = {.name = detector->name, .frame_time_ms = detector->frame_time_ms};
}
