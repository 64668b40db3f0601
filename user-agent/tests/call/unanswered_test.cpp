// An incoming call that nobody answers, as a scanner leaves behind, ends by itself; an answered one does not.
#include "scripted_call.hpp"

#include <tests/support/steering.hpp>

#include <map>

using namespace std::chrono_literals;
using namespace xq::test;

namespace {

// The default, code 0 at 0 s, stands for no final response.
struct ending {
    int code = 0;
    std::chrono::seconds at{};

    bool operator==(const ending &) const = default;
};

std::ostream &operator<<(std::ostream &out, const ending &end)
{
    return out << end.code << " after " << end.at.count() << " s";
}

/// Lets time pass a second at a time, up to the limit, and notes the first final response to each INVITE by Call-ID.
std::map<std::string, ending> final_responses(call_stage &stage, steered_clock &clock, std::chrono::seconds limit)
{
    std::map<std::string, ending> ends;
    for (std::chrono::seconds now = 0s;; now += 1s) {
        // The queue is emptied before the limit is checked, so a response in the last second still
        // counts, and one sent before time moves is noted at 0 s. The CSeq check leaves out the
        // 200 to a CANCEL, and `try_emplace` keeps the time of the first response when it is
        // repeated.
        for (std::string message = stage.peer.receive_now(); !message.empty(); message = stage.peer.receive_now())
            if (status_code(message) >= 200 && header(message, "CSeq").ends_with("INVITE"))
                ends.try_emplace(header(message, "Call-ID"), ending{status_code(message), now});
        if (now == limit)
            return ends;
        stage.agent.advance(clock, 1s);
    }
}

/// None when it has had none.
ending of(const std::map<std::string, ending> &ends, const std::string &call_id)
{
    const auto found = ends.find(call_id);
    return found == ends.end() ? ending{} : found->second;
}

std::size_t ended_by_themselves(const call_agent &agent)
{
    // Goes by the wording of the agent's log: the first text is logged when the INVITE's own
    // Expires runs out, the second at the agent's limit of 180 s.
    return agent.log.count("unanswered, ending it with 487") + agent.log.count("ending it with 480");
}

TEST(UnansweredCall, ScannersLeftoversGiveWayToARealCaller)
{
    call_stage stage;
    // The scans below must fill every slot, or the caller that comes too soon would not be turned
    // away with 486.
    ASSERT_EQ(xqsua_call_get_max_count(), 4u);
    steered_clock clock;

    // Each an INVITE that is never answered, acknowledged or cancelled.
    for (int scan = 0; scan < 4; ++scan)
        scripted_call{stage.peer, "scan" + std::to_string(scan)}.send("INVITE", sdp(),
                                                                      scan == 0 ? "Expires: 5\r\n" : "");
    ASSERT_TRUE(stage.agent.sees("3 incoming"));
    // A peer of its own, so that its responses do not end up among those that `final_responses`
    // reads from `stage.peer`.
    ua_peer caller{stage.agent, 5072};
    EXPECT_EQ(status_code(scripted_call{caller, "too soon"}.ask("INVITE", sdp())), 486);

    // Ten seconds past the agent's limit, enough to see the three scans without an Expires end at
    // 180 s.
    const std::map<std::string, ending> ends = final_responses(stage, clock, 190s);
    EXPECT_EQ(ends.size(), 4u);
    EXPECT_EQ(of(ends, "scan0"), (ending{487, 5s}));
    for (const char *scan : {"scan1", "scan2", "scan3"})
        EXPECT_EQ(of(ends, scan), (ending{480, 180s})) << scan;
    EXPECT_TRUE(stage.agent.log.contains(
        "Call 0 (Call-ID scan0): the INVITE has expired after 5 s unanswered, ending it with 487"));
    EXPECT_TRUE(stage.agent.log.contains("Call 3 (Call-ID scan3): nobody has answered in 180 s, ending it with 480"));
    EXPECT_TRUE(stage.agent.sees("0 DISCONNCTD 487"));
    EXPECT_TRUE(stage.agent.sees("3 DISCONNCTD 480"));
    EXPECT_TRUE(stage.agent.becomes_idle());

    // Set only now, since the scans had to stay unanswered. The 180 shows that the slots are free
    // again.
    stage.agent.auto_answer = 180;
    scripted_call real{caller, "real"};
    real.send("INVITE", sdp());
    EXPECT_EQ(status_code(real.response()), 180);
}

TEST(UnansweredCall, EndsOnlyWhileNoFinalResponseHasGone)
{
    // Whichever of the Expires and the 180 s comes first decides the code: 600 s is cut short at
    // 180 s with 480, while 30 s ends with 487. A provisional answer stops neither. A CANCEL or a
    // refusal ends the call at 0 s, before either has run out.
    const struct {
        std::string extra;
        /// 0 for none.
        int answer;
        bool cancelled;
        ending expected;
    } cases[] = {
        {"", 180, false, {480, 180s}},
        {"Expires: 600\r\n", 183, false, {480, 180s}},
        {"Expires: 30\r\n", 180, false, {487, 30s}},
        {"Expires: 5\r\n", 0, true, {487, 0s}},
        {"Expires: 5\r\n", 486, false, {486, 0s}},
    };
    for (const auto &row : cases) {
        call_stage stage;
        steered_clock clock;
        stage.remote.send("INVITE", sdp(), row.extra);
        ASSERT_TRUE(stage.agent.sees("0 incoming"));
        if (row.answer != 0) {
            EXPECT_OK(xqsua_call_answer(0, row.answer, nullptr, {}, nullptr));
        }
        if (row.cancelled)
            stage.remote.cancel();

        const std::map<std::string, ending> ends = final_responses(stage, clock, 200s);
        EXPECT_EQ(of(ends, "call@peer"), row.expected) << row.extra << row.answer;
        // An end at 0 s came from the caller or the application, so the log must show no timeout
        // for it, even after 200 s.
        EXPECT_EQ(ended_by_themselves(stage.agent), row.expected.at > 0s ? 1u : 0u) << row.extra << row.answer;
        EXPECT_TRUE(stage.agent.sees("0 DISCONNCTD " + std::to_string(row.expected.code)));
        EXPECT_TRUE(stage.agent.becomes_idle());
    }
}

TEST(UnansweredCall, AnAnsweredOneLastsPastItsExpiry)
{
    call_stage stage;
    steered_clock clock;
    stage.agent.auto_answer = 200;
    EXPECT_EQ(status_code(stage.remote.ask("INVITE", sdp(), "Expires: 5\r\n")), 200);
    ASSERT_TRUE(stage.agent.sees("0 CONFIRMED"));

    // `ask` has already read and acknowledged the 200, so nothing final is left to come. The 200 s
    // go past both the 5 s of the Expires and the limit of 180 s.
    EXPECT_TRUE(final_responses(stage, clock, 200s).empty());
    EXPECT_EQ(call_info(0).state, XQSIP_INV_STATE_CONFIRMED);
    EXPECT_EQ(ended_by_themselves(stage.agent), 0u);
}

} // namespace
