#include <tests/support/sound.hpp>

#include <tests/support/process.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace xq::test {

namespace {

constexpr double full_turn = 2 * std::numbers::pi;

/// Short enough to fall between a call's gaps, long enough to tell tones 50 Hz apart.
constexpr milliseconds piece_length = 40ms;
/// Long enough that a tone's energy hardly leaks away from its frequency.
constexpr milliseconds clean_piece_length = 200ms;

std::size_t samples_in(const sound &format, milliseconds duration)
{
    return static_cast<std::size_t>(duration.count()) * format.clock_rate / 1000 * format.channel_count;
}

sound part(const sound &whole, std::size_t start, std::size_t count)
{
    start = std::min(start, whole.samples.size());
    const auto begin = whole.samples.begin() + static_cast<std::ptrdiff_t>(start);
    const auto end = begin + static_cast<std::ptrdiff_t>(std::min(count, whole.samples.size() - start));
    return {whole.clock_rate, {begin, end}, whole.channel_count};
}

double strongest_between(const sound &heard, double lowest, double highest, double step)
{
    double best_frequency = 0;
    double best = 0;
    for (double frequency = lowest; frequency < highest; frequency += step) {
        if (const double amplitude = heard.amplitude_at(frequency); amplitude > best) {
            best = amplitude;
            best_frequency = frequency;
        }
    }
    return best_frequency;
}

std::int16_t rounded(double value)
{
    return static_cast<std::int16_t>(std::clamp(std::round(value), -32768.0, 32767.0));
}

std::string run_sox(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "sox");
    const run_result result = run(arguments);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output.find("WARN"), std::string::npos) << result.output;
    return result.output;
}

} // namespace

milliseconds sound::duration() const
{
    return milliseconds{samples.size() / channel_count * 1000 / clock_rate};
}

sound sound::channel(unsigned index) const
{
    sound one{clock_rate};
    for (std::size_t i = index; i < samples.size(); i += channel_count)
        one.samples.push_back(samples[i]);
    return one;
}

sound sound::after(milliseconds start) const
{
    return part(*this, samples_in(*this, start), samples.size());
}

sound sound::first(milliseconds length) const
{
    return part(*this, 0, samples_in(*this, length));
}

sound sound::last(milliseconds length) const
{
    return part(*this, samples.size() - std::min(samples_in(*this, length), samples.size()), samples.size());
}

double sound::rms() const
{
    double energy = 0;
    for (const double sample : samples)
        energy += sample * sample;
    return samples.empty() ? 0 : std::sqrt(energy / static_cast<double>(samples.size()));
}

double sound::amplitude() const
{
    return rms() * std::numbers::sqrt2;
}

// Goertzel's algorithm: one bin of a Fourier transform.
double sound::amplitude_at(double frequency) const
{
    const double coupling = 2 * std::cos(full_turn * frequency / clock_rate);
    double newer = 0;
    double older = 0;
    for (const double sample : samples)
        older = std::exchange(newer, sample + coupling * newer - older);
    const double power = std::max(newer * newer + older * older - coupling * newer * older, 0.0);
    return samples.empty() ? 0 : 2 * std::sqrt(power) / static_cast<double>(samples.size());
}

double sound::share_at(double frequency) const
{
    const std::size_t length = samples_in(*this, clean_piece_length);
    double at_frequency = 0;
    double all = 0;
    for (std::size_t start = 0; start + length <= samples.size(); start += length) {
        const sound piece = part(*this, start, length).channel(0);
        at_frequency += std::pow(piece.amplitude_at(frequency), 2);
        all += std::pow(piece.amplitude(), 2);
    }
    return all > 0 ? at_frequency / all : 0;
}

double sound::pitch() const
{
    // A short piece has broad peaks, which a coarse search cannot miss.
    const sound middle = after(duration() / 4);
    const double rough = strongest_between(middle.first(20ms), 50, clock_rate / 2.0, 25);
    return strongest_between(middle.first(200ms), rough - 30, rough + 30, 0.25);
}

double sound::roughness(double frequency) const
{
    const double coupling = 2 * std::cos(full_turn * frequency / clock_rate);
    double worst = 0;
    for (std::size_t i = 1; i + 1 < samples.size(); ++i)
        worst = std::max(worst, std::abs(samples[i - 1] + samples[i + 1] - coupling * samples[i]));
    return worst;
}

milliseconds sound::time_with_tone(double frequency) const
{
    constexpr double faintest = 100;
    const std::size_t length = samples_in(*this, piece_length);
    milliseconds total{0};
    for (std::size_t start = 0; start + length <= samples.size(); start += length) {
        const sound piece = part(*this, start, length).channel(0);
        if (piece.amplitude_at(frequency) >= std::max(faintest, piece.amplitude() / 2))
            total += piece_length;
    }
    return total;
}

sound make_tone(double frequency, unsigned clock_rate, milliseconds duration, double amplitude)
{
    sound tone{clock_rate};
    tone.samples.resize(samples_in(tone, duration));
    for (std::size_t i = 0; i < tone.samples.size(); ++i)
        tone.samples[i] = rounded(amplitude * std::sin(full_turn * frequency * static_cast<double>(i) / clock_rate));
    return tone;
}

sound make_beeps(double frequency, unsigned clock_rate, std::chrono::seconds duration)
{
    sound second = make_tone(frequency, clock_rate, 900ms);
    second.samples.resize(clock_rate);

    sound beeps{clock_rate};
    while (beeps.duration() < duration)
        beeps.append(second.samples);
    return beeps;
}

sound make_babble(unsigned clock_rate, milliseconds duration, double amplitude, unsigned seed)
{
    std::mt19937 random{seed};
    const auto between = [&](double low, double high) { return low + (high - low) * random() / random.max(); };

    sound babble{clock_rate};
    double noise = 0;
    while (babble.duration() < duration) {
        const double loudness = amplitude * between(0.4, 1);
        const double length = clock_rate * between(0.08, 0.25);
        for (int i = 0; i < length; ++i) {
            noise = 0.6 * noise + 0.4 * between(-1, 1);
            babble.samples.push_back(rounded(noise * loudness * (0.6 - 0.4 * std::cos(full_turn * i / length))));
        }
    }
    return babble.first(duration);
}

sound make_stereo(const sound &left, const sound &right)
{
    sound both{left.clock_rate, {}, 2};
    for (std::size_t i = 0; i < std::min(left.samples.size(), right.samples.size()); ++i)
        both.samples.insert(both.samples.end(), {left.samples[i], right.samples[i]});
    return both;
}

double decibels(double amplitude_ratio)
{
    return 20 * std::log10(amplitude_ratio);
}

testing::AssertionResult is_tone(const sound &heard, double frequency, double amplitude, double tolerance_db)
{
    const double pitch = heard.pitch();
    if (std::abs(pitch - frequency) <= frequency / 100 &&
        std::abs(decibels(heard.amplitude() / amplitude)) <= tolerance_db)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << heard.duration().count() << " ms of " << pitch << " Hz at amplitude "
                                       << heard.amplitude() << ", not " << frequency << " Hz at " << amplitude;
}

testing::AssertionResult is_clean_tone(const sound &heard, double frequency, double amplitude)
{
    constexpr double least_share = 0.95;
    constexpr double tolerance_db = 1;
    const double share = heard.share_at(frequency);
    const double level_db = decibels(heard.amplitude() / amplitude);
    return testing::AssertionResult{share >= least_share && std::abs(level_db) <= tolerance_db}
           << heard.duration().count() << " ms with " << share * 100 << "% of the energy at " << frequency << " Hz, at "
           << level_db << " dB";
}

testing::AssertionResult holds_tone(const sound &heard, double frequency, milliseconds at_least)
{
    const milliseconds time = heard.time_with_tone(frequency);
    return testing::AssertionResult{time >= at_least} << frequency << " Hz is heard for " << time.count() << " of "
                                                      << heard.duration().count() << " ms";
}

std::string raw_bytes(const sound &source)
{
    return {reinterpret_cast<const char *>(source.samples.data()), source.samples.size() * sizeof(std::int16_t)};
}

std::vector<std::int16_t> raw_samples(std::string_view bytes)
{
    std::vector<std::int16_t> samples(bytes.size() / sizeof(std::int16_t));
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(std::int16_t));
    return samples;
}

void write_wav(const std::string &path, const sound &source, const std::vector<std::string> &format)
{
    const temp_dir scratch;
    std::vector<std::string> arguments{"--no-dither",
                                       "-t",
                                       "s16",
                                       "-r",
                                       std::to_string(source.clock_rate),
                                       "-c",
                                       std::to_string(source.channel_count),
                                       scratch.write("raw", raw_bytes(source))};
    arguments.insert(arguments.end(), format.begin(), format.end());
    arguments.insert(arguments.end(), {"-t", "wav", path});
    run_sox(arguments);
}

sound read_wav(const std::string &path)
{
    const auto header_field = [&](const char *option) {
        return static_cast<unsigned>(std::max(std::atoi(run_sox({"--info", option, path}).c_str()), 1));
    };
    const temp_dir scratch;
    run_sox({"--no-dither", path, "-t", "s16", scratch.path("raw")});
    return {header_field("-r"), raw_samples(read_file(scratch.path("raw"))), header_field("-c")};
}

} // namespace xq::test
