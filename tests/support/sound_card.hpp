// What ALSA's "default" device leads to during a test. Each of these points the environment at itself while it lives,
// so it serves this process and those that it starts. Make one before the media endpoint, and before any thread.
#pragma once

#include <tests/support/process.hpp>
#include <tests/support/sound.hpp>

#include <list>

namespace xq::test {

/// Sets an environment variable, and restores it.
class scoped_variable {
public:
    scoped_variable(std::string name, const std::string &value);
    ~scoped_variable();
    scoped_variable(const scoped_variable &) = delete;
    scoped_variable &operator=(const scoped_variable &) = delete;

private:
    std::string name_;
    std::optional<std::string> old_value_;
};

/// Replaces all of ALSA's configuration.
class alsa_configuration {
public:
    explicit alsa_configuration(std::string_view text);

private:
    temp_dir directory_;
    scoped_variable path_;
};

/// No sound device, whatever the machine has.
struct no_sound_card : alsa_configuration {
    no_sound_card() : alsa_configuration{""} {}
};

/// A device without a clock: it takes and gives frames as fast as it is asked to.
struct clockless_sound_card : alsa_configuration {
    clockless_sound_card() : alsa_configuration{"pcm.default { type null }"} {}
};

/// A device that runs in real time: a PulseAudio server of its own, with a microphone to speak into and a speaker to
/// listen to.
class pulse_sound_card {
public:
    pulse_sound_card();

    /// Starts to speak, in place of whatever was being said.
    void speak(const sound &speech);

    /// All that the speaker has played so far, at 16000 Hz.
    sound heard() const;
    /// Waits until the speaker has played so much of the tone.
    [[nodiscard]] bool await_tone(double frequency, std::chrono::milliseconds length = std::chrono::milliseconds{200});

    /// Ends the server, as if the device had been unplugged.
    void unplug() { server_->kill(); }

private:
    temp_dir directory_;
    alsa_configuration alsa_{"pcm.default { type pulse }"};
    std::list<scoped_variable> variables_;
    std::optional<process> server_;
    std::optional<process> listener_;
    std::optional<process> talker_;
};

} // namespace xq::test
