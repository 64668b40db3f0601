#include <tests/support/listener.hpp>

#include <tests/support/temp_dir.hpp>
#include <tests/support/wait.hpp>
#include <xq/bytes.hpp>

#include <cmath>
#include <utility>

namespace xq::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t wav_channel_count_offset = 22;
constexpr std::size_t wav_header_size = 44;

/// Ten packets: one that is lost, doubled or out of place shifts the phase, which costs more than is allowed here.
constexpr auto intact_length = 200ms;
constexpr double least_purity = 0.98;
constexpr double level_tolerance_db = 1.5;

bool is_intact(const sound &stretch, double frequency)
{
    const double amplitude = stretch.amplitude_at(frequency);
    return amplitude >= least_purity * stretch.amplitude() &&
           std::abs(decibels(amplitude / default_amplitude)) <= level_tolerance_db;
}

} // namespace

template <class Judge>
bool listener::await_sound(Judge is_enough)
{
    std::chrono::milliseconds examined{-1};
    const bool heard_enough = wait_until([&] {
        const sound so_far = heard();
        return std::exchange(examined, so_far.duration()) != so_far.duration() &&
               is_enough(so_far.after(listened_up_to_));
    });
    if (heard_enough)
        listened_up_to_ = examined;
    return heard_enough;
}

bool listener::hears(double frequency, std::chrono::milliseconds length)
{
    return await_sound([&](const sound &news) { return news.time_with_tone(frequency) >= length; });
}

testing::AssertionResult listener::hears_intact(double frequency)
{
    sound latest;
    const bool intact = await_sound([&](const sound &news) {
        latest = news.last(intact_length).channel(0);
        return latest.duration() == intact_length && is_intact(latest, frequency);
    });
    return testing::AssertionResult{intact} << "the last " << latest.duration().count() << " ms have the amplitude "
                                            << latest.amplitude() << ", and " << latest.amplitude_at(frequency)
                                            << " at " << frequency << " Hz";
}

sound listener::await_call(std::chrono::milliseconds length) const
{
    constexpr auto start = 500ms;
    EXPECT_TRUE(wait_until([&] { return heard().duration() >= start + length; }, length + patience));
    return heard().after(start).first(length);
}

sound read_unfinished_wav(const std::string &path)
{
    const std::string file = read_file(path);
    if (file.size() < wav_header_size)
        return {};

    byte_reader header{as_bytes(file)};
    header.skip(wav_channel_count_offset);
    const unsigned channel_count = header.le16();
    const unsigned clock_rate = header.le32();
    // Some programs write the header's format only when they write the first samples.
    if (channel_count == 0 || clock_rate == 0)
        return {};
    return {clock_rate, raw_samples(std::string_view{file}.substr(wav_header_size)), channel_count};
}

} // namespace xq::test
