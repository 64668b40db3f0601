#include <xqmedia/audio/echo/algorithm_internal.hpp>

#include <xq/log.hpp>
#include <xq/pool.hpp>
#include <xqmedia/audio/dsp/sample_math.hpp>
#include <xqmedia/audio/format.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <optional>

// The suppressor looks only at levels, one for every 10 ms. While the far end talks alone, it compares how the recorded
// level rises and falls with how the played level did a while before, for each delay up to the tail. That yields the
// echo's delay and how loud it comes back, and from those a gain for the microphone.

namespace {

constexpr char sender[] = "echo_suppress";

constexpr unsigned segment_ms = 10;
/// The segments over which two level curves are compared.
constexpr std::size_t window_length = 20;
constexpr unsigned learning_updates = 3000 / segment_ms;
/// On the scale of xqmedia::signal_level.
constexpr unsigned speech_level = 35;
constexpr unsigned residue_watch_seconds = 30;
constexpr float largest_residue = 2.5F;
constexpr float very_large = 1.7e38F;

enum class talk_state { local_only, silence, double_talk, echo };

/// Levels, the eldest first. Each is at least 1, since they are divided by one another.
using level_curve = std::span<const unsigned>;

/// What two windows are compared by.
struct window_sums {
    unsigned levels = 0;
    /// Of each level to the one before it: the curve's shape, whatever its loudness.
    float ratios = 0;
};

/// What is known of one possible delay.
struct delay_statistics {
    float mismatch_sum = 0;
    // Recorded level over played level.
    float min_factor = very_large;
    float avg_factor = 0;

    /// Of the comparison in hand.
    float mismatch = 0;
    float factor = 0;
};

/// What starts afresh when the echo is learnt again.
struct learning_progress {
    unsigned segments = 0;
    unsigned updates = 0;
    float best_score = very_large;
    unsigned residue_count = 0;
    float residue = 0;

    bool done() const { return updates > learning_updates; }
};

struct suppressor : xqmedia_echo_algorithm {
    std::size_t segment_length = 0;
    unsigned residue_watch_frames = 0;

    std::array<unsigned, window_length> recorded_levels{};
    std::span<unsigned> played_levels;
    /// Element i stands for the window of played levels that starts at i, so the longest delay comes first.
    std::span<delay_statistics> delays;
    std::optional<std::size_t> tail_index;
    learning_progress progress;
    float last_gain = 1;

    level_curve played_window(std::size_t index) const { return played_levels.subspan(index, window_length); }
};

/// A number as the two arguments of a "%d.%03d".
struct thousandths {
    explicit thousandths(double value)
        : whole{static_cast<int>(value)}, fraction{static_cast<int>((value - whole) * 1000)}
    {}

    int whole;
    int fraction;
};

float ratio_at(level_curve curve, std::size_t index)
{
    return static_cast<float>(curve[index + 1]) / static_cast<float>(curve[index]);
}

window_sums sums_of(level_curve window)
{
    window_sums sums{std::accumulate(window.begin(), window.end(), 0u)};
    for (std::size_t i = 0; i + 1 < window.size(); ++i)
        sums.ratios += ratio_at(window, i);
    return sums;
}

/// From the window that starts at `index` to the next.
void slide(window_sums &sums, level_curve curve, std::size_t index)
{
    sums.levels += curve[index + window_length] - curve[index];
    sums.ratios += ratio_at(curve, index + window_length - 1) - ratio_at(curve, index);
}

unsigned peak_level(level_curve window)
{
    return xqmedia::signal_level(*std::max_element(window.begin(), window.end()));
}

void append_level(std::span<unsigned> history, xqmedia::samples segment)
{
    std::copy(history.begin() + 1, history.end(), history.begin());
    history.back() = xqmedia_calc_avg_signal(segment) + 1;
}

/// False unless the far end has been talking throughout, and louder than the microphone: only then is all of it echo.
bool compare_with_each_delay(suppressor &state)
{
    const window_sums recorded = sums_of(state.recorded_levels);
    window_sums played = sums_of(state.played_window(0));
    for (std::size_t i = 0; i < state.delays.size(); ++i) {
        if (xqmedia::signal_level(played.levels / window_length) < speech_level || recorded.levels >= played.levels)
            return false;
        state.delays[i].mismatch = std::abs(played.ratios - recorded.ratios);
        state.delays[i].factor = static_cast<float>(recorded.levels) / static_cast<float>(played.levels);
        slide(played, state.played_levels, i);
    }
    return true;
}

/// A delay is scored together with its neighbours, so the first and the last take no part.
void score_delays(suppressor &state)
{
    const auto weight = static_cast<float>(state.delays.size());
    for (std::size_t i = 1; i + 1 < state.delays.size(); ++i) {
        delay_statistics &delay = state.delays[i];
        delay.mismatch_sum += delay.mismatch;
        delay.min_factor = std::min(delay.min_factor, delay.factor);
        delay.avg_factor = (weight * delay.avg_factor + delay.factor) / (weight + 1);

        const float score =
            2 * delay.mismatch_sum + state.delays[i - 1].mismatch_sum + state.delays[i + 1].mismatch_sum;
        if (score < state.progress.best_score) {
            state.progress.best_score = score;
            state.tail_index = i;
        }
    }
}

void log_findings(const suppressor &state, const char *format)
{
    const delay_statistics &delay = state.delays[*state.tail_index];
    const unsigned time_ms = state.progress.segments * segment_ms;
    const auto tail_ms = static_cast<unsigned>(state.delays.size() - *state.tail_index) * segment_ms;
    const thousandths least{delay.min_factor};
    const thousandths average{delay.avg_factor};
    XQ_LOG(4, sender, format, time_ms / 1000, time_ms % 1000, tail_ms, least.whole, least.fraction, average.whole,
           average.fraction);
}

void learn_from(suppressor &state, xqmedia::samples recorded, xqmedia::samples played)
{
    append_level(state.recorded_levels, recorded);
    append_level(state.played_levels, played);
    if (state.progress.done() || ++state.progress.segments < state.played_levels.size() ||
        !compare_with_each_delay(state))
        return;

    const std::optional<std::size_t> previous_index = state.tail_index;
    score_delays(state);
    if (!state.tail_index)
        return;
    if (state.tail_index != previous_index)
        log_findings(state,
                     "Echo suppressor updated at t=%03d.%03ds, echo tail=%d msec, factor min/avg=%d.%03d/%d.%03d");

    ++state.progress.updates;
    if (state.progress.done()) {
        state.progress.residue_count = 0;
        log_findings(state,
                     "Echo suppressor learning done at t=%03d.%03ds, tail=%d ms, factor min/avg=%d.%03d/%d.%03d");
    }
}

talk_state who_talks(const suppressor &state)
{
    const unsigned recorded = peak_level(state.recorded_levels);
    const unsigned played = peak_level(state.played_window(*state.tail_index));
    if (played < speech_level)
        return recorded < speech_level ? talk_state::silence : talk_state::local_only;
    return recorded > played ? talk_state::double_talk : talk_state::echo;
}

float gain_for(talk_state talk, const delay_statistics &delay)
{
    switch (talk) {
    case talk_state::silence:
        return 1.5F * delay.avg_factor;
    case talk_state::double_talk:
        return 2 * delay.avg_factor;
    case talk_state::echo:
        return 0.5F * delay.min_factor;
    case talk_state::local_only:
        break;
    }
    return 1;
}

/// Opens quickly, so that no word's beginning is lost, and closes slowly.
float smoothed(float last_gain, float gain)
{
    return gain >= last_gain ? (last_gain + gain) / 2 : (19 * last_gain + gain) / 20;
}

/// The factors and the delay found so far stay in use meanwhile.
void start_learning_again(suppressor &state)
{
    for (delay_statistics &delay : state.delays)
        delay.mismatch_sum = 0;
    state.progress = {};
    XQ_LOG(4, sender, "Echo suppressor soft reset. Re-learning..");
}

/// Echo that stays audible means that the room, or the volume, has changed.
void watch_residue(suppressor &state, xqmedia::samples suppressed)
{
    learning_progress &progress = state.progress;
    const auto count = static_cast<float>(progress.residue_count++);
    progress.residue = (count * progress.residue + static_cast<float>(xqmedia::signal_level(suppressed))) / (count + 1);
    if (progress.residue_count <= state.residue_watch_frames)
        return;

    const thousandths residue{progress.residue};
    XQ_LOG(5, sender, "Echo suppressor residue = %d.%03d", residue.whole, residue.fraction);
    if (progress.residue > largest_residue && progress.done())
        start_learning_again(state);
    progress.residue_count = 0;
    progress.residue = 0;
}

xq_status cancel(xqmedia_echo_algorithm *base, xqmedia::mutable_samples recorded, xqmedia::samples played)
{
    auto &state = static_cast<suppressor &>(*base);
    for (std::size_t start = 0; start + state.segment_length <= recorded.size(); start += state.segment_length)
        learn_from(state, recorded.subspan(start, state.segment_length), played.subspan(start, state.segment_length));
    if (!state.tail_index)
        return XQ_SUCCESS;

    const talk_state talk = who_talks(state);
    state.last_gain = smoothed(state.last_gain, gain_for(talk, state.delays[*state.tail_index]));
    xqmedia::amplify(recorded, state.last_gain);
    if (talk == talk_state::echo)
        watch_residue(state, recorded);
    return XQ_SUCCESS;
}

void reset(xqmedia_echo_algorithm *base)
{
    auto &state = static_cast<suppressor &>(*base);
    state.recorded_levels = {};
    std::fill(state.played_levels.begin(), state.played_levels.end(), 0);
    std::fill(state.delays.begin(), state.delays.end(), delay_statistics{});
    state.tail_index.reset();
    state.progress = {};
    state.last_gain = 1;
}

xq_status create(xq_pool *pool, const xqmedia_echo_setting &setting, xqmedia_echo_algorithm **out)
{
    const unsigned segment_length = xqmedia::samples_per_frame(setting.clock_rate, setting.channel_count, segment_ms);
    if (segment_length == 0 || setting.samples_per_frame < segment_length)
        return XQ_ENOTSUP;

    auto *state = xq::pool_new<suppressor>(pool);
    state->segment_length = segment_length;
    state->residue_watch_frames =
        setting.clock_rate * setting.channel_count * residue_watch_seconds / setting.samples_per_frame;
    state->delays = xq::pool_array<delay_statistics>(pool, setting.tail_ms / segment_ms);
    state->played_levels = xq::pool_array<unsigned>(pool, state->delays.size() + window_length);
    *out = state;
    return XQ_SUCCESS;
}

} // namespace

constinit const xqmedia_echo_op xqmedia_echo_suppressor_op{
    .name = "Echo suppressor",
    .create = create,
    .destroy = [](xqmedia_echo_algorithm *) {},
    .reset = reset,
    .cancel = cancel,
};
