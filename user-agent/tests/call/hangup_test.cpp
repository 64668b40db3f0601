// However and whenever a call ends, its slot, its ports and its memory come back.
#include "scripted_call.hpp"

#include <tests/support/steering.hpp>

#include <random>
#include <thread>

using namespace std::chrono_literals;
using namespace xq::test;

namespace {

/// Gathering goes on for seconds, since nobody answers at the TURN server's port.
struct slow_gathering : udp_peer, call_stage {
    // The base udp_peer holds the TURN port and is built before the agent, so the requests find an
    // open socket that stays silent. The SIP side of the test is the other one, stage.peer.
    slow_gathering() : udp_peer{3479}, call_stage{options()} {}

    static user_agent_options options()
    {
        user_agent_options options = with_ice(call_options());
        options.media.turn = {.enabled = true, .server = "127.0.0.1"};
        return options;
    }

    /// A TURN socket outlives its transport until its request has timed out.
    ~slow_gathering()
    {
        // The body runs before the clock and the agent are destroyed, so both can still be used to
        // let 20 seconds pass.
        for (int second = 0; second < 20; ++second)
            agent.advance(clock, 1s);
    }

    bool hurry_until(const std::string &line)
    {
        // Each check moves the clock on by half a second, so time-outs of many seconds pass in a
        // few rounds.
        return agent.run_until([&] {
            clock.advance(500ms);
            return agent.count(line) > 0;
        });
    }

    steered_clock clock{steered_clock::running};
};

TEST(Hangup, DuringGatheringKeepsTheInviteFromLeaving)
{
    slow_gathering stage;
    stage.agent.call(stage.peer.uri());
    // A request at the TURN port proves that gathering has begun. The call holds slot 0 by then,
    // but its INVITE session has not started, hence the NULL state.
    EXPECT_TRUE(stage.receive());
    EXPECT_EQ(call_info(0).state, XQSIP_INV_STATE_NULL);
    EXPECT_FALSE(xqsua_call_is_active(0));

    xqsua_call_hangup_all();
    EXPECT_TRUE(stage.hurry_until("0 DISCONNCTD 487"));
    // The peer has been sent nothing at all, neither an INVITE nor a CANCEL.
    EXPECT_EQ(stage.peer.receive_now(), "");
    EXPECT_TRUE(stage.agent.becomes_idle());
}

TEST(Hangup, FailedGatheringEndsTheCallWith480)
{
    slow_gathering stage;
    stage.agent.call(stage.peer.uri());
    EXPECT_TRUE(stage.hurry_until("0 DISCONNCTD 480"));
    EXPECT_TRUE(stage.agent.becomes_idle());
}

TEST(Hangup, ByThePeersCancelDuringGatheringClosesTheTransports)
{
    slow_gathering stage;
    // The 200 has to wait until gathering is over, so the CANCEL still finds the INVITE unanswered
    // and ends it with 487.
    stage.agent.auto_answer = 200;
    stage.remote.send("INVITE", sdp());
    ASSERT_TRUE(stage.agent.sees("0 incoming"));
    stage.remote.cancel();
    EXPECT_TRUE(stage.agent.sees("0 DISCONNCTD 487"));
    EXPECT_TRUE(stage.agent.becomes_idle());
}

TEST(Hangup, AnAnswerThatCrossesOurCancelGetsOneBye)
{
    call_stage stage;
    stage.agent.call(stage.peer.uri());
    const std::string invite = stage.remote.expect("INVITE");
    stage.remote.respond(invite, 180);
    ASSERT_TRUE(stage.agent.sees("0 EARLY"));
    EXPECT_OK(xqsua_call_hangup(0, 0, {}, nullptr));
    stage.remote.respond(stage.remote.expect("CANCEL"), 200);

    // The CANCEL has been accepted, but the INVITE succeeds all the same. That sets up a dialog
    // which only a BYE can end, and the answer's SDP must not start any media.
    stage.remote.respond(invite, 200, sdp());
    stage.remote.respond(stage.remote.expect("BYE"), 200);
    EXPECT_TRUE(stage.agent.becomes_idle());
    // A second BYE would turn up here.
    EXPECT_EQ(stage.peer.receive_now(), "");
    EXPECT_EQ(stage.agent.count("0 media"), 0u);
}

TEST(Hangup, BeforeTheAckWaitsForIt)
{
    call_stage stage;
    stage.agent.auto_answer = 200;
    stage.remote.send("INVITE", sdp());
    const std::string answer = stage.remote.response();
    EXPECT_OK(xqsua_call_hangup(0, 0, {}, nullptr));
    // A callee may not send BYE before its 200 is acknowledged, so the hangup is remembered and
    // nothing leaves until the ACK comes.
    EXPECT_EQ(stage.peer.receive_now(), "");

    stage.remote.acknowledge(answer);
    stage.remote.respond(stage.remote.expect("BYE"), 200);
    EXPECT_TRUE(stage.agent.becomes_idle());
}

TEST(Hangup, FromInsideAnyCallbackOfTheMediaIsClean)
{
    // Counts down over all the callbacks below, and the one that brings it to zero hangs up: with
    // 3, the third callback does. When fewer come than the turn asks for, the call goes on until
    // xqsua_call_hangup_all. It is static because a lambda without captures has to reach it.
    static int calls_left = 0;
    static constexpr auto hang_up_in_turn = [](xqsua_call_id id, auto...) {
        if (--calls_left == 0)
            xqsua_call_hangup(id, 0, {}, nullptr);
    };
    for (const bool ice : {false, true}) {
        user_agent_options options = ice ? with_ice(call_options()) : call_options();
        xqsua_callback &cb = options.config.cb;
        cb.on_call_media_transport_state = [](int id, const xqsua_med_tp_state_info &) { hang_up_in_turn(id); };
        cb.on_call_sdp_created = hang_up_in_turn;
        cb.on_stream_created = hang_up_in_turn;
        cb.on_stream_destroyed = hang_up_in_turn;
        cb.on_call_media_state = hang_up_in_turn;
        cb.on_call_tsx_state = hang_up_in_turn;
        options.media.quality = 1;
        call_agent agent{options};
        agent.auto_answer = 200;
        steered_clock clock{steered_clock::running};

        // The library calls itself, so both roles have their turn.
        for (int turn = 1; turn <= 24; ++turn) {
            calls_left = turn;
            // The result is not checked, since a callback may hang up while the call is still
            // being made.
            xqsua_call_make_call(agent.account, agent.uri("self"), nullptr, nullptr, nullptr, nullptr);
            // One second of steered time lets both ends go through their callbacks before whatever
            // is left is ended.
            for (int step = 0; step < 5; ++step)
                agent.advance(clock, 200ms);
            xqsua_call_hangup_all();
            ASSERT_TRUE(agent.becomes_idle()) << "at turn " << turn;
        }
    }
}

/// The library calls itself, so whatever a thread does to one end races with the workers and with the other end.
void race_both_ends(user_agent_options options)
{
    // The actions draw their ids from 0 to 7, one for each slot. Many hit a free slot or a call in
    // the wrong state, so their results are ignored.
    options.config.max_calls = 8;
    // A redirected call stays pending until the action that accepts redirects happens to pick it.
    options.config.cb.on_call_redirected = [](int, const xqsip_uri *, const xqsip_event *) {
        return XQSIP_REDIRECT_PENDING;
    };
    call_agent agent{options};
    const std::string self = agent.uri("self");
    const std::string contact = "<" + agent.uri("elsewhere") + ">";

    // The contact is an address of this same agent, so a redirect that is followed comes back as
    // one more incoming call.
    const auto redirect = [&](xqsua_call_id id) {
        xqsip_generic_string_hdr header;
        xqsip_generic_string_hdr_init(&header, "Contact", contact);
        xqsua_msg_data data;
        data.headers.push_back(&header);
        xqsua_call_answer(id, 302, nullptr, {}, &data);
    };
    // Answering with 200 and hanging up are listed twice, which gives each 2 chances in 13 where
    // the others have 1. The call to be replaced is two slots further on, round the end: 7 goes
    // with 1.
    const std::function<void(xqsua_call_id)> actions[] = {
        [&](int) { xqsua_call_make_call(agent.account, self, nullptr, nullptr, nullptr, nullptr); },
        [](int id) { xqsua_call_answer(id, 183, nullptr, {}, nullptr); },
        [](int id) { xqsua_call_answer(id, 200, nullptr, {}, nullptr); },
        [](int id) { xqsua_call_answer(id, 200, nullptr, {}, nullptr); },
        redirect,
        [](int id) { xqsua_call_process_redirect(id, XQSIP_REDIRECT_ACCEPT); },
        [](int id) { xqsua_call_hold(id, nullptr); },
        [](int id) { xqsua_call_update2(id, &unhold, nullptr); },
        [&](int id) { xqsua_call_xfer(id, self, nullptr); },
        [](int id) { xqsua_call_xfer_replaces(id, (id + 2) % 8, 0, nullptr); },
        [](int id) { xqsua_call_hangup(id, 0, {}, nullptr); },
        [](int id) { xqsua_call_hangup(id, 0, {}, nullptr); },
        [](int id) {
            char text[2000];
            xqsua_call_dump(id, true, text, "");
            xqsua_call_get_conf_port(id);
        },
    };
    const auto act_at_random = [&](unsigned seed) {
        // With fixed seeds each thread draws the same actions in every run; what varies is how the
        // two interleave.
        std::minstd_rand random{seed};
        for (int step = 0; step < 1000; ++step) {
            actions[random() % std::size(actions)](static_cast<xqsua_call_id>(random() % 8));
            std::this_thread::sleep_for(random() % 1500 * 1us);
        }
    };
    {
        // Both threads are joined at the end of this block, before the clock is steered.
        const std::jthread one{act_at_random, 1}, other{act_at_random, 2};
    }

    // Some calls wait for a time-out, and some transfers are still on their way.
    steered_clock clock{steered_clock::running};
    EXPECT_TRUE(wait_until([&] {
        xqsua_call_hangup_all();
        clock.advance(100ms);
        return xqsua_call_get_count() == 0;
    }));
    EXPECT_TRUE(agent.becomes_idle());
    // Shows that some call got as far as media; without that the race would have missed the part
    // that matters.
    EXPECT_TRUE(agent.log.contains("Audio updated"));
}

TEST(Hangup, RacesWithEverythingElse)
{
    race_both_ends(call_options(2));
}

TEST(Hangup, RacesWithIce)
{
    race_both_ends(with_ice(call_options(2)));
}

TEST(Destroy, EndsCallsAtEveryStage)
{
    constexpr unsigned ways[] = {0, XQSUA_DESTROY_NO_RX_MSG, XQSUA_DESTROY_NO_RX_MSG | XQSUA_DESTROY_NO_TX_MSG};
    for (const unsigned flags : ways) {
        user_agent_options options = with_ice(call_options(1));
        options.config.max_calls = 8;
        call_stage stage{options};
        stage.call_in();
        // The REFER makes the agent call a port where nobody answers, which leaves call 1 at
        // CALLING.
        stage.remote.ask("REFER", {}, "Refer-To: <sip:nobody@127.0.0.1:5099>\r\n");
        stage.remote.expect("NOTIFY");
        ASSERT_TRUE(stage.agent.sees("1 CALLING"));

        ua_peer other{stage.agent, 5072};
        // The 200 to this INVITE is not acknowledged, so call 2 stays at CONNECTING.
        scripted_call{other, "unacknowledged"}.send("INVITE", sdp());
        ASSERT_TRUE(stage.agent.sees("2 CONNECTING"));
        // With 180 as the answer, the agent's call to itself rings on: call 3 is the calling end
        // and call 4 the called one. The call to the silent peer after it makes six calls for the
        // eight slots.
        stage.agent.auto_answer = 180;
        stage.agent.call(stage.agent.uri("self"));
        ASSERT_TRUE(stage.agent.sees("3 EARLY"));
        stage.agent.call(other.uri());

        stage.agent.destroy(flags);
        // The confirmed call 0 gets its BYE unless sending is forbidden; refusing to receive does
        // not prevent it.
        EXPECT_EQ(stage.agent.log.contains("BYE sip:peer"), !(flags & XQSUA_DESTROY_NO_TX_MSG));
    }
}

} // namespace
