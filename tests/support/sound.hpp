// Making sounds and measuring them, without the media stack.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace xq::test {

inline constexpr double default_amplitude = 8000;

/// 16-bit samples, interleaved when there are several channels. Every measure but `rms` is for one channel.
struct sound {
    unsigned clock_rate = 8000;
    std::vector<std::int16_t> samples{};
    unsigned channel_count = 1;

    std::chrono::milliseconds duration() const;
    void append(std::span<const std::int16_t> more) { samples.insert(samples.end(), more.begin(), more.end()); }

    // Parts of it, cut to what there is.
    sound channel(unsigned index) const;
    sound after(std::chrono::milliseconds start) const;
    sound first(std::chrono::milliseconds length) const;
    sound last(std::chrono::milliseconds length) const;

    double rms() const;
    /// The amplitude of a sine that is as loud.
    double amplitude() const;
    /// The amplitude of what it holds at one frequency.
    double amplitude_at(double frequency) const;
    /// The part of the energy that lies at one frequency, judged piece by piece: a shift of phase does no harm.
    double share_at(double frequency) const;
    /// The strongest frequency, to a fraction of a hertz in a steady tone.
    double pitch() const;
    /// How far any sample strays from the sine that its two neighbours lie on. A click makes this large.
    double roughness(double frequency) const;
    /// For how long in all the frequency is clearly heard, judged piece by piece: gaps, shifts of phase and another
    /// tone beside it do no harm.
    std::chrono::milliseconds time_with_tone(double frequency) const;
};

sound make_tone(double frequency, unsigned clock_rate, std::chrono::milliseconds duration,
                double amplitude = default_amplitude);

/// A tone that pauses at the end of each second. A predictive decoder that joins a stream late, as after a hold, never
/// catches up with an unbroken one.
sound make_beeps(double frequency, unsigned clock_rate, std::chrono::seconds duration);

/// Noise that swells and fades like syllables. The same seed gives the same sound.
sound make_babble(unsigned clock_rate, std::chrono::milliseconds duration, double amplitude = default_amplitude,
                  unsigned seed = 1);

sound make_stereo(const sound &left, const sound &right);

double decibels(double amplitude_ratio);

/// For a steady tone: its pitch within 1% and its level within the tolerance.
testing::AssertionResult is_tone(const sound &heard, double frequency, double amplitude = default_amplitude,
                                 double tolerance_db = 1);

/// For a steady tone that has come through a codec: at least 95% of its energy at the frequency, and the level within
/// 1 dB.
testing::AssertionResult is_clean_tone(const sound &heard, double frequency, double amplitude = default_amplitude);

/// For a recording of a call, which has silences too.
testing::AssertionResult holds_tone(const sound &heard, double frequency,
                                    std::chrono::milliseconds at_least = std::chrono::milliseconds{200});

// Between samples and the bytes of a raw file.
std::string raw_bytes(const sound &source);
std::vector<std::int16_t> raw_samples(std::string_view bytes);

// WAV files, by way of sox; the test fails when sox complains. `format` holds options for sox such as {"-e", "a-law"}.
void write_wav(const std::string &path, const sound &source, const std::vector<std::string> &format = {});
sound read_wav(const std::string &path);

} // namespace xq::test
