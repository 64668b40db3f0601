// What a short call costs the kernel.
#include "call_agent.hpp"

#include <tests/support/sipp.hpp>
#include <xq/platform/socket.hpp>

namespace {

using namespace std::chrono_literals;
using namespace xq::test;

// A call makes its RTP and RTCP sockets and nothing more: the host's interfaces, which each media start asks about,
// are kept rather than read from the system each time. The count covers the whole process, start-up included.
TEST(ShortCalls, MakeTwoSocketsEachStartUpIncluded)
{
    constexpr unsigned calls = 200;
    user_agent_options options = call_options(1);
    options.config.max_calls = 16;
    call_agent agent{options};
    agent.auto_answer = 200;
    // At 25 calls a second, the media I/O queue's keys, free again half a second after their call, do not run out.
    sipp callers{{.scenario = "uac",
                  .remote = "127.0.0.1:5060",
                  .calls = calls,
                  .arguments = {"-r", "25", "-d", "100", "-rtp_echo", "-recv_timeout", "5000"}}};
    ASSERT_TRUE(callers.succeeded(60s)) << "every call answered";

    const double per_call = static_cast<double>(xq::platform::sockets_made()) / calls;
    EXPECT_LE(per_call, 2.1);
    EXPECT_TRUE(agent.becomes_idle());
}

} // namespace
