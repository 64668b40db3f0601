// Calls with SIPp, and calls under several threads.
#include "switchboard.hpp"

#include <tests/support/sipp.hpp>
#include <xq/log.hpp>

using namespace xq::test;

namespace {

// Calls between our session and a SIPp process, over UDP and TCP, and a load test in which worker
// threads handle messages while the test thread acts as owner. The clock runs by itself here, as
// SIPp and the workers do not wait for the test, so the tests wait for a state instead of
// comparing the wire. Each SIPp test checks both our states and SIPp's own verdict.
class WithSipp : public testing::TestWithParam<bool>, public switchboard {
protected:
    WithSipp() : switchboard{steered_clock::running} {}

    bool reaches(const leg &side, xqsip_inv_state state)
    {
        return endpoint.run_until([&] { return side.state() == state; });
    }

    const bool tcp = GetParam();
};

TEST_P(WithSipp, WeCall)
{
    sipp peer{{.scenario = "uas", .tcp = tcp}};
    leg &caller = call(peer.uri());
    ASSERT_TRUE(reaches(caller, XQSIP_INV_STATE_CONFIRMED));
    EXPECT_EQ(caller.media, std::vector{XQ_SUCCESS});

    ASSERT_OK(caller.hang_up());
    ASSERT_TRUE(reaches(caller, XQSIP_INV_STATE_DISCONNECTED));
    EXPECT_EQ(caller.states, "CALLING EARLY CONNECTING CONFIRMED DISCONNCTD");
    EXPECT_TRUE(peer.succeeded());
}

TEST_P(WithSipp, ItCalls)
{
    sipp peer{{.scenario = "uac", .remote = "127.0.0.1:5060", .tcp = tcp}};
    ASSERT_TRUE(endpoint.run_until([&] { return callee_count() == 1; }));
    ASSERT_OK(callee().answer(180));
    // We do not hang up after this, because SIPp's "uac" scenario sends the BYE itself.
    ASSERT_OK(callee().answer(200));

    ASSERT_TRUE(reaches(callee(), XQSIP_INV_STATE_DISCONNECTED));
    EXPECT_EQ(callee().states, "INCOMING EARLY CONNECTING CONFIRMED DISCONNCTD");
    EXPECT_EQ(callee().media, std::vector{XQ_SUCCESS});
    EXPECT_TRUE(peer.succeeded());
}

INSTANTIATE_TEST_SUITE_P(Sessions, WithSipp, testing::Bool(),
                         [](const auto &row) { return row.param ? "tcp" : "udp"; });

/// The clock races ahead, so that retransmissions, refreshes and expiries fire while the owner answers and hangs up.
TEST(Sessions, TimersAndMessagesRaceWithTheOwner)
{
    constexpr unsigned call_count = 120;

    switchboard board{steered_clock::running};
    xq_log_set_level(0);
    board.endpoint.start_workers(3);
    const leg_setting eager{.options = XQSIP_INV_REQUIRE_100REL | XQSIP_INV_SUPPORT_TIMER,
                            .timer = {.sess_expires = 90}};

    std::vector<leg *> legs;
    for (unsigned i = 0; i < call_count; ++i) {
        // The callee's session is created on a worker thread. Until the count has grown, callee()
        // would still return the previous call's.
        const std::size_t taken = board.callee_count();
        leg &caller = board.call(board.endpoint.uri("callee"), eager);
        ASSERT_TRUE(wait_until([&] { return board.callee_count() > taken; }));
        leg &callee = board.callee();
        legs.insert(legs.end(), {&caller, &callee});

        callee.answer(183);
        // Odd calls jump a second ahead, past the first 500 ms retransmission, and even ones do
        // not.
        board.clock.advance(i % 2 * 1s);
        callee.answer(200);
        if (i % 3 != 0) {
            // Waits for the callee to have the ACK. A later state counts too, so a call that has
            // already ended does not stall the loop.
            ASSERT_TRUE(wait_until([&] { return callee.state() >= XQSIP_INV_STATE_CONFIRMED; }));
            caller.reinvite();
            callee.update();
            // Half of the 90-second interval, when a refresh is due, so it competes with the
            // offers just made and the hang-up that follows. Results are not checked, as any of
            // these calls may lose its race.
            board.clock.advance(45s);
        }
        (i % 4 < 2 ? caller : callee).hang_up(603);
    }

    // A hang-up that crossed the 200 has left a call behind.
    board.endpoint.stop_workers();
    // Lets open transactions run out before the second round of hang-ups, which does nothing for
    // sessions that have ended.
    board.pass(40s);
    for (leg *side : legs)
        side->hang_up(603);
}

} // namespace
