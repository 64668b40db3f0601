/*
 * Removes speaker echo with the Speex library, one fixed-size frame at a time. An echo filter
 * subtracts the estimated echo, and a preprocessor linked to it then cleans the result. Frames
 * arrive either in pairs through cancel, or separately through playback and capture, where the
 * library queues the played ones. For that second path the code keeps its own count of the queue,
 * which playback raises and capture lowers.
 */
#include <xqmedia/audio/echo/algorithm_internal.hpp>

#include <xq/log.hpp>
#include <xq/pool.hpp>

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>

namespace {

constexpr char sender[] = "echo_speex";

/// The library checks neither its sizes nor its allocations. This is a minute at 16000 Hz, far beyond any room.
constexpr std::uint64_t longest_filter = 1'000'000;

// The library queues played frames for its capture step, and complains on standard error when that queue overflows or
// runs low. Following its length from outside lets us keep within these bounds.
constexpr unsigned initially_queued = 2;
constexpr unsigned most_queued = 3;
constexpr unsigned least_queued = 1;

struct speex_canceller : xqmedia_echo_algorithm {
    SpeexEchoState *filter = nullptr;
    SpeexPreprocessState *preprocessor = nullptr;
    // One frame of scratch space, because the library writes its output to a buffer other than its
    // input.
    xqmedia::mutable_samples work;
    /// The library takes no played frame before the first recorded one.
    bool capturing = false;
    unsigned queued = initially_queued;
};

// Also runs on a half-built canceller when create fails, hence the null checks. The preprocessor
// goes first because it holds a pointer to the filter.
void destroy(xqmedia_echo_algorithm *state)
{
    auto &canceller = static_cast<speex_canceller &>(*state);
    if (canceller.preprocessor)
        speex_preprocess_state_destroy(canceller.preprocessor);
    if (canceller.filter)
        speex_echo_state_destroy(canceller.filter);
}

xq_status create(xq_pool *pool, const xqmedia_echo_setting &setting, xqmedia_echo_algorithm **out)
{
    // In samples: 200 ms at 16000 Hz gives 3200. The 64-bit product cannot wrap before the range
    // check, which also makes the later cast to int lossless.
    const std::uint64_t filter_length = std::uint64_t{setting.clock_rate} * setting.tail_ms / 1000;
    if (filter_length == 0 || filter_length > longest_filter)
        return XQ_EINVAL;
    if (setting.channel_count != 1)
        XQ_LOG(2, sender, "Multichannel EC is not supported by this echo canceller. It may not work.");

    const auto frame_size = static_cast<int>(setting.samples_per_frame);
    auto clock_rate = static_cast<int>(setting.clock_rate);
    xq::owned<speex_canceller, destroy> canceller{xq::pool_new<speex_canceller>(pool)};
    canceller->work = xq::pool_buffer<std::int16_t>(pool, setting.samples_per_frame);
    canceller->filter = speex_echo_state_init(frame_size, static_cast<int>(filter_length));
    canceller->preprocessor = speex_preprocess_state_init(frame_size, clock_rate);
    if (!canceller->filter || !canceller->preprocessor)
        return XQ_ENOMEM;

    // The control calls read their argument through an untyped pointer, so its type must be a
    // 32-bit integer.
    spx_int32_t on = 1;
    speex_echo_ctl(canceller->filter, SPEEX_ECHO_SET_SAMPLING_RATE, &clock_rate);
    speex_preprocess_ctl(canceller->preprocessor, SPEEX_PREPROCESS_SET_AGC, &on);
    speex_preprocess_ctl(canceller->preprocessor, SPEEX_PREPROCESS_SET_DENOISE, &on);
    // Lets the preprocessor ask the filter how much echo is left and suppress that too. This
    // request takes the state itself, not the address of a variable.
    speex_preprocess_ctl(canceller->preprocessor, SPEEX_PREPROCESS_SET_ECHO_STATE, canceller->filter);
    *out = canceller.release();
    return XQ_SUCCESS;
}

void reset(xqmedia_echo_algorithm *state)
{
    auto &canceller = static_cast<speex_canceller &>(*state);
    // The library's reset also empties its queue and waits for a recorded frame again, so the flag
    // and the count must return to their starting values with it.
    speex_echo_state_reset(canceller.filter);
    canceller.capturing = false;
    canceller.queued = initially_queued;
}

// Needs no queue, since the caller supplies the played frame that belongs to the recorded one.
// Both must hold a full frame.
xq_status cancel(xqmedia_echo_algorithm *state, xqmedia::mutable_samples recorded, xqmedia::samples played)
{
    auto &canceller = static_cast<speex_canceller &>(*state);
    speex_echo_cancellation(canceller.filter, recorded.data(), played.data(), canceller.work.data());
    speex_preprocess_run(canceller.preprocessor, canceller.work.data());
    std::copy(canceller.work.begin(), canceller.work.end(), recorded.begin());
    return XQ_SUCCESS;
}

xq_status playback(xqmedia_echo_algorithm *state, xqmedia::samples played)
{
    auto &canceller = static_cast<speex_canceller &>(*state);
    // A frame that comes too early or finds the queue full is dropped, and the caller still gets
    // success. After a capture has left the count at 1, two played frames in a row bring it to 3
    // and a third is dropped.
    if (canceller.capturing && canceller.queued < most_queued) {
        speex_echo_playback(canceller.filter, played.data());
        ++canceller.queued;
    }
    return XQ_SUCCESS;
}

xq_status capture(xqmedia_echo_algorithm *state, xqmedia::mutable_samples recorded)
{
    auto &canceller = static_cast<speex_canceller &>(*state);
    // No played frame has come since the last capture, so a silent one takes its place. The count
    // gets this low only after a capture, so playback accepts the frame: 1 becomes 2, and the
    // decrement below returns it to 1.
    if (canceller.queued == least_queued) {
        std::fill(canceller.work.begin(), canceller.work.end(), 0);
        playback(state, canceller.work);
    }

    // The work buffer is free again here, as playback has already handed the silence over. The
    // recorded frame must not be longer than it.
    std::copy(recorded.begin(), recorded.end(), canceller.work.begin());
    speex_echo_capture(canceller.filter, canceller.work.data(), recorded.data());
    speex_preprocess_run(canceller.preprocessor, recorded.data());
    canceller.capturing = true;
    --canceller.queued;
    return XQ_SUCCESS;
}

} // namespace

constinit const xqmedia_echo_op xqmedia_speex_echo_op{
    .name = "AEC",
    .create = create,
    .destroy = destroy,
    .reset = reset,
    .cancel = cancel,
    .playback = playback,
    .capture = capture,
};
