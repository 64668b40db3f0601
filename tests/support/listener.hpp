// Following what a phone hears while its call goes on.
#pragma once

#include <tests/support/sound.hpp>

namespace xq::test {

/// A program that records what it hears.
class listener {
public:
    virtual ~listener() = default;

    /// What has reached the recording so far.
    virtual sound heard() const = 0;

    /// Waits until the recording has gained so much of the tone since the last wait that succeeded.
    [[nodiscard]] bool hears(double frequency, std::chrono::milliseconds length = std::chrono::milliseconds{300});

    /// Likewise, but for one unbroken stretch of the tone, at the level of `make_tone` and with nothing beside it.
    [[nodiscard]] testing::AssertionResult hears_intact(double frequency);

    /// Waits until the recording holds so much after its first half second, which holds the gap before the first
    /// packet, and returns that much of it.
    sound await_call(std::chrono::milliseconds length) const;

    /// Makes the next wait disregard all that has been heard up to now.
    void forget_heard() { listened_up_to_ = heard().duration(); }

private:
    template <class Judge>
    bool await_sound(Judge is_enough);

    std::chrono::milliseconds listened_up_to_{0};
};

/// A 16-bit WAV file that is still being written. Its header has no sizes yet, so no other program would read it.
sound read_unfinished_wav(const std::string &path);

} // namespace xq::test
