// Calls over a network that loses one packet in ten.

#include <app/tests/support/phone.hpp>
#include <tests/e2e/media_modes.hpp>

namespace {

using namespace xq::test;

/// With so many, some of the signalling is all but sure to be lost.
constexpr int call_count = 8;

// The input hook sees what arrives for either phone, signalling and audio alike. The counter comes
// before the drop and after the match, so it counts just the dropped packets.
constexpr const char *lossy_rules = R"(
table inet lossy {
    chain input {
        type filter hook input priority 0
        numgen random mod 10 == 0 counter drop
    }
})";

// Stops at the first wait that fails, so one missing call does not cost a wait for each of the
// rest.
bool shows(phone &program, std::string_view text, int times)
{
    for (; times > 0; --times)
        if (!program.await_output(text))
            return false;
    return true;
}

using PacketLoss = in_each_media_mode;

TEST_P(PacketLoss, CallsConnectCarryAudioAndEnd)
{
    // The temporary directory object lives until the end of the full expression, so it outlasts
    // nft's reading of the rules.
    ASSERT_EQ(run({"nft", "-f", temp_dir{}.write("rules", lossy_rules)}).status, 0);

    // Both phones answer by themselves, because bob later calls alice too.
    const words arguments = GetParam().arguments + words{"--max-calls=16", "--auto-answer=200", "--add-codec=PCMU"};
    phone alice{{.port = 5060, .arguments = arguments, .tone = 440}};
    phone bob{{.port = 5062, .arguments = arguments, .tone = 700}};

    ASSERT_TRUE(alice.call(bob.uri()));
    ASSERT_SHOWS(bob, "state changed to CONFIRMED");
    EXPECT_TRUE(alice.hears(700));
    EXPECT_TRUE(bob.hears(440));

    // With 8 calls in all, bob adds 7 to the one already up, so 7 more confirmations but 8 endings
    // are awaited.
    bob.type({"M", std::to_string(call_count - 1), alice.uri()});
    ASSERT_TRUE(shows(alice, "state changed to CONFIRMED", call_count - 1));
    ASSERT_TRUE(shows(bob, "state changed to CONFIRMED", call_count - 1));

    alice.type({"ha"});
    EXPECT_TRUE(shows(bob, "is DISCONNECTED [reason=200", call_count));
    EXPECT_TRUE(shows(alice, "is DISCONNECTED", call_count));
    // A count still at zero would mean that the calls passed without any loss to survive.
    EXPECT_EQ(run({"nft", "list", "ruleset"}).output.find("packets 0 "), std::string::npos) << "nothing was dropped";
}

INSTANTIATE_TEST_SUITE_P(, PacketLoss, testing::ValuesIn(media_modes), name_of);

} // namespace
