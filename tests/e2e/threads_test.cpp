// Four workers, the keyboard and the mixing tick all at work on the same calls. ThreadSanitizer is the chief judge.

#include <app/tests/support/phone.hpp>
#include <tests/e2e/media_modes.hpp>
#include <tests/e2e/mutator.hpp>
#include <tests/support/sipp.hpp>

#include <chrono>
#include <string>

namespace {

using namespace xq::test;

/// Whichever call is the current one gets these.
const words meddling[] = {
    {"h"}, {"h"}, {"]"}, {"["}, {"H"}, {"v"}, {"U"}, {"dq"}, {"dd"}, {"cl"}, {"#", "1"}, {"*", "2"},
};

/// Waits until the phone has worked through what was typed.
bool catch_up(phone &program)
{
    program.type({"sleep"});
    return program.await_output("Usage: sleep MSEC");
}

/// Calls until a call is confirmed. The I/O queues have 64 keys each, and a closed socket's key is free again only 500
/// ms later: the calls that have just ended may still hold them all. Meanwhile a new call is refused with 500 when the
/// media queue has none left; with ICE, whose sockets are in the SIP queue, the callee may instead close the caller's
/// TCP connection unanswered, and says so, and the call ends with 503. Any other end of a call, or a call that never
/// ends either way, is a failure.
bool call_once_sockets_are_free(phone &caller, const phone &callee)
{
    // A refused call holds some of the caller's own keys for as long, so calls are placed at most every 100 ms.
    constexpr auto pace = std::chrono::milliseconds{100};
    auto next_call = std::chrono::steady_clock::now();
    bool confirmed = false;
    const auto is_settled = [&] {
        if (std::chrono::steady_clock::now() < next_call)
            return false;
        next_call = std::chrono::steady_clock::now() + pace;
        const std::size_t before = caller.output().size();
        const std::size_t callee_before = callee.output().size();
        caller.type({"m", callee.uri()});
        std::string shown;
        const auto has_ended = [&] {
            shown = caller.output().substr(before);
            confirmed = shown.find("state changed to CONFIRMED") != std::string::npos;
            return confirmed || shown.find("is DISCONNECTED") != std::string::npos;
        };
        if (!wait_until(has_ended) || confirmed)
            return true;
        const bool connection_refused =
            shown.find("is DISCONNECTED [reason=503") != std::string::npos &&
            callee.output().find("refused: too few sockets left", callee_before) != std::string::npos;
        return shown.find("is DISCONNECTED [reason=500") == std::string::npos && !connection_refused;
    };
    return wait_until(is_settled) && confirmed;
}

using Threads = in_each_media_mode;

TEST_P(Threads, CallsComeAndGoFromAllSidesAtOnce)
{
    const words arguments =
        GetParam().arguments + words{"--thread-cnt=4",   "--max-calls=24",       "--auto-answer=200",
                                     "--add-codec=PCMU", "--log-file=/dev/null", "--app-log-level=3"};
    phone busy{{.port = 5060, .arguments = arguments, .tone = 440}};
    phone partner{{.port = 5062, .arguments = arguments, .tone = 700}};

    // SIPp counts the calls that are ended from the keyboard as failed, so its verdict is not asked for.
    sipp callers{{.scenario = "uac",
                  .remote = "127.0.0.1:5060",
                  .calls = 200,
                  .arguments = {"-r", "30", "-d", "200", "-rtp_echo", "-recv_timeout", "3000"}}};
    dice random;
    while (!callers.finished()) {
        busy.type(words{"m", partner.uri(), "sleep " + std::to_string(random.below(40))} + random.pick(meddling) +
                  random.pick(meddling) + words{random.one_in(8) ? "ha" : "h"});
        partner.type(random.pick(meddling));
        ASSERT_TRUE(catch_up(busy));
    }

    busy.type({"ha"});
    ASSERT_TRUE(catch_up(busy));
    phone latecomer{{.port = 5064, .arguments = GetParam().arguments, .tone = 1100}};
    ASSERT_TRUE(call_once_sockets_are_free(latecomer, busy));
    EXPECT_TRUE(latecomer.hears(440));
    EXPECT_TRUE(busy.hears(1100));
    for (const phone *program : {&busy, &partner})
        EXPECT_EQ(program->output().find("possibly system has deadlocked"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(, Threads, testing::ValuesIn(media_modes), name_of);

} // namespace
