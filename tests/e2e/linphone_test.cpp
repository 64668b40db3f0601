// Speex calls with a second phone that we did not write, placed from either side.

#include <app/tests/support/phone.hpp>
#include <tests/support/linphone.hpp>

namespace {

using namespace xq::test;
using namespace std::chrono_literals;

constexpr double our_tone = 440;
constexpr double their_tone = 700;

enum class role { caller, callee };

struct speex_call {
    role ours;
    unsigned clock_rate;
};

std::string codec_of(const speex_call &call)
{
    return "speex/" + std::to_string(call.clock_rate);
}

class Linphone : public testing::TestWithParam<speex_call> {
protected:
    Linphone()
        : theirs{{.clock_rate = GetParam().clock_rate, .codecs = {codec_of(GetParam())}}},
          ours{{.arguments = {"--dis-codec=*", "--add-codec=" + codec_of(GetParam()), "--auto-answer=200"},
                .tone = our_tone}}
    {}

    bool connect()
    {
        if (GetParam().ours == role::caller)
            return ours.call(theirs.uri()) && theirs.await_output(" connected.");
        return theirs.call(ours.uri()) && ours.await_output("state changed to CONFIRMED");
    }

    linphone theirs;
    phone ours;
};

TEST_P(Linphone, SpeexCarriesItsSteadyToneToUsAndOurBeepsToIt)
{
    ASSERT_TRUE(connect());
    ASSERT_TRUE(ours.await_anywhere("Audio updated, stream #0: speex (sendrecv)"));

    EXPECT_TRUE(is_clean_tone(ours.await_call(10s), their_tone));
    // Its own decoder, given a steady tone, strays as ours did, so it hears beeps: a pause lets a decoder catch up.
    EXPECT_TRUE(theirs.hears_intact(our_tone));

    theirs.command("terminate");
    EXPECT_TRUE(ours.await_output("is DISCONNECTED [reason=200"));
}

INSTANTIATE_TEST_SUITE_P(, Linphone,
                         testing::Values(speex_call{role::caller, 8000}, speex_call{role::caller, 16000},
                                         speex_call{role::callee, 8000}, speex_call{role::callee, 16000}),
                         [](const auto &info) {
                             return std::string{info.param.ours == role::caller ? "WeCall" : "ItCalls"} +
                                    std::to_string(info.param.clock_rate);
                         });

TEST(LinphoneTransfer, WeTransferItToAThirdPhone)
{
    linphone theirs;
    phone ours{{.arguments = {"--auto-answer=200"}, .tone = our_tone}};
    constexpr double third_tone = 1100;
    phone third{{.port = 5062, .arguments = {"--auto-answer=200"}, .tone = third_tone}};
    ASSERT_TRUE(ours.call(theirs.uri()));

    ours.type({"x", third.uri()});
    ASSERT_SHOWS(ours, "call transferred successfully");
    ASSERT_SHOWS(ours, "Call 0 is DISCONNECTED");
    EXPECT_TRUE(third.hears(their_tone));
    theirs.forget_heard();
    EXPECT_TRUE(theirs.hears(third_tone));
}

} // namespace
