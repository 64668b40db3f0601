// A phone under attack in the middle of a call. The sanitizers are the chief judges here.

#include <app/tests/support/phone.hpp>
#include <tests/e2e/hostile_peer.hpp>
#include <tests/e2e/media_modes.hpp>
#include <tests/support/log_capture.hpp>

namespace {

using namespace xq::test;
using namespace std::chrono_literals;

constexpr unsigned mutated_messages = 12000;
/// An answer that is never acknowledged takes 32 s to give up on, and the BYE that follows as long again.
constexpr auto longest_aftermath = 64s + patience;

/// Makes the phone start transactions of its own, whose responses are then mutated. None touches the first call.
const words errands[] = {
    {"m", hostile_peer::uri}, {"i", hostile_peer::uri, "hello"}, {"s", "1"}, {"u", "1"}, {"rr"}, {"t"},
};

/// Those of accounts aside: a deleted account keeps its own until its slot is used again.
std::size_t pools_in_use(phone &victim)
{
    victim.type({"dd"});
    EXPECT_TRUE(victim.await_output("Dump complete"));
    const std::string shown = victim.output();
    const std::string dump = shown.substr(shown.rfind("Dumping all active pools:"));
    return occurrences(dump, "%) used\n") - occurrences(dump, " acc");
}

void besiege(phone &victim, hostile_peer &attacker)
{
    dice random;
    victim.type({"+a", "sip:me@127.0.0.1:5090", "sip:127.0.0.1:5090", "*", "me", "secret"});
    victim.type({"+b", hostile_peer::uri});
    while (attacker.mutated_count() < mutated_messages) {
        ASSERT_TRUE(attacker.attack()) << "the phone fell silent after " << attacker.mutated_count();
        victim.type(random.pick(errands));
    }
    attacker.relent();
}

bool await_pools_in_use(phone &victim, std::size_t count, hostile_peer &attacker)
{
    const auto are_back = [&] {
        attacker.serve_for(3s);
        return pools_in_use(victim) == count;
    };
    return wait_until(are_back, longest_aftermath);
}

using HostileInput = in_each_media_mode;

TEST_P(HostileInput, LeavesTheCallUpAndNothingBehind)
{
    const words arguments = GetParam().arguments + words{"--auto-answer=200", "--add-codec=PCMU", "--clock-rate=8000"};
    // The victim echoes, so the partner's own tone shows that audio passes through it both ways. Its sound
    // device stays open, so that the count of pools does not depend on the moment.
    phone victim{{.arguments = arguments + words{"--max-calls=24", "--log-level=3", "--auto-loop", "--no-vad",
                                                 "--snd-auto-close=-1"}}};
    phone partner{{.port = 5062, .arguments = arguments, .tone = 700}};
    hostile_peer attacker;

    const std::size_t idle_pools = pools_in_use(victim);
    ASSERT_TRUE(victim.call(partner.uri()));
    ASSERT_TRUE(partner.hears(700));

    attacker.aim_at(partner.output());
    ASSERT_NO_FATAL_FAILURE(besiege(victim, attacker));
    partner.forget_heard();
    EXPECT_TRUE(partner.hears(700));

    // A subscription may rightly last for minutes, but not beyond its buddy or its account.
    victim.type({"ha", "-b", "1", "-a", "2", "-a", "1", "-a", "0"});
    ASSERT_TRUE(await_pools_in_use(victim, idle_pools, attacker));

    victim.type({"+a", "sip:me@127.0.0.1", partner.uri(), "*", "me", "secret", "m", partner.uri()});
    ASSERT_SHOWS(victim, "(You currently have 0 calls)");
    ASSERT_SHOWS(victim, "state changed to CONFIRMED");
    partner.forget_heard();
    EXPECT_TRUE(partner.hears(700));
}

INSTANTIATE_TEST_SUITE_P(, HostileInput, testing::ValuesIn(media_modes), name_of);

} // namespace
