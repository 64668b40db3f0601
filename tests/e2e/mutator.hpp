// Damage done at random to SIP messages, and junk for media ports. The same seed makes the same choices.
#pragma once

#include <iterator>
#include <random>
#include <string>

namespace xq::test {

class dice {
public:
    /// Seeded by GoogleTest, so `--gtest_shuffle --gtest_repeat=N` tries new throws each time round.
    dice();

    std::size_t below(std::size_t limit) { return engine_() % limit; }
    bool one_in(std::size_t cases) { return below(cases) == 0; }
    std::string bytes(std::size_t count);

    template <class Choices>
    const auto &pick(const Choices &choices)
    {
        return choices[below(std::size(choices))];
    }

private:
    std::mt19937 engine_;
};

/// One to three changes to the head or the body. Most leave the Content-Length right and many leave the syntax
/// intact, since a message that the parser refuses tests nothing behind the parser.
std::string mutate(const std::string &message, dice &random);

/// A datagram that starts like RTP, RTCP or STUN and goes on anyhow, or mere noise.
std::string media_junk(dice &random);

} // namespace xq::test
