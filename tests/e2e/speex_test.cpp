// Speex between two of our phones, with a steady tone: a decoder that misses a single frame of it never recovers.
// Each side's tone starts after a lead-in of silence, as a receiver may rightly miss the first packets of a call.

#include <app/tests/support/phone.hpp>

namespace {

using namespace xq::test;
using namespace std::chrono_literals;

constexpr double alice_tone = 700;
constexpr double bob_tone = 1000;

class SpeexBetweenOurPhones : public testing::TestWithParam<const char *> {};

TEST_P(SpeexBetweenOurPhones, CarriesASteadyToneBothWaysForTenSeconds)
{
    const words arguments{"--dis-codec=*", "--add-codec=" + std::string{GetParam()}, "--auto-answer=200"};
    phone alice{{.port = 5060, .arguments = arguments, .tone = alice_tone, .unbroken_tone = true}};
    phone bob{{.port = 5062, .arguments = arguments, .tone = bob_tone, .unbroken_tone = true}};

    // Judged from a second after the tone begins, once the jitter buffer holds it.
    constexpr auto judged_from = unbroken_tone_lead_in + 1s;
    ASSERT_TRUE(alice.call(bob.uri()));
    EXPECT_TRUE(is_clean_tone(alice.await_call(judged_from + 10s).after(judged_from), bob_tone))
        << "what the caller hears";
    EXPECT_TRUE(is_clean_tone(bob.await_call(judged_from + 10s).after(judged_from), alice_tone))
        << "what the callee hears";
    EXPECT_TRUE(alice.await_anywhere("Audio updated, stream #0: speex (sendrecv)"));
}

INSTANTIATE_TEST_SUITE_P(, SpeexBetweenOurPhones, testing::Values("speex/8000", "speex/16000", "speex/32000"),
                         [](const auto &info) { return std::string{info.param}.substr(6); });

} // namespace
