// Transfer and Replaces, from each of the three sides.
#include "scripted_call.hpp"

#include <tests/support/steering.hpp>
#include <xqsip/message/errors.hpp>

using namespace std::chrono_literals;
using namespace xq::test;

namespace {

const std::string refer_to_target = "Refer-To: <sip:target@127.0.0.1:5072>\r\n";

void notify(scripted_call &remote, const std::string &state, const std::string &status)
{
    // Naming the type here keeps `content_headers` from calling the body SDP.
    const std::string headers =
        "Event: refer\r\nSubscription-State: " + state + "\r\nContent-Type: message/sipfrag\r\n";
    EXPECT_EQ(status_code(remote.ask("NOTIFY", "SIP/2.0 " + status + "\r\n", headers)), 200);
}

/// The state and the code of the next NOTIFY, as in "active 100".
std::string next_report(scripted_call &remote)
{
    const std::string request = remote.expect("NOTIFY");
    remote.respond(request, 200);
    const std::string state = header(request, "Subscription-State");
    // "SIP/2.0" is 7 characters long, so the 4 from there are the space and the code: "SIP/2.0 180
    // Ringing" gives " 180". With "active;expires=60" cut at the semicolon, the result is "active
    // 180". A state without a semicolon is taken whole.
    return state.substr(0, state.find(';')) + body(request).substr(7, 4);
}

TEST(Transferor, HearsOfTheProgressAndUnsubscribesAfterSuccess)
{
    call_stage stage;
    stage.call_out();
    EXPECT_OK(xqsua_call_xfer(0, "sip:target@127.0.0.1", nullptr));
    const std::string refer = stage.remote.expect("REFER");
    EXPECT_EQ(header(refer, "Refer-To"), "sip:target@127.0.0.1");
    EXPECT_TRUE(has(header(refer, "Referred-By"), "sip:local@127.0.0.1"));

    stage.remote.respond(refer, 202);
    EXPECT_TRUE(stage.agent.sees("0 transfer 100 so far"));
    notify(stage.remote, "active;expires=60", "180 Ringing");
    EXPECT_TRUE(stage.agent.sees("0 transfer 180 so far"));
    // The state is still active although the transfer has succeeded, so it is the agent that has
    // to end the subscription, with a SUBSCRIBE that expires at once.
    notify(stage.remote, "active;expires=60", "200 OK");
    EXPECT_EQ(header(stage.remote.expect("SUBSCRIBE"), "Expires"), "0");
}

TEST(Transferor, HangsUpAfterAFinalNotifyWhoseReasonHoldsAnEqualsSign)
{
    // As the phone does: the final report of a successful transfer ends the call that it transferred, with 410.
    user_agent_options options = call_options();
    options.config.cb.on_call_transfer_status = [](int call, int code, xq_str, bool final, bool *go_on) {
        // Both conditions matter: a 200 may come in a report that is not final, and a final report
        // may bring a failure.
        if (final && xqsip_code_is_success(code)) {
            EXPECT_OK(xqsua_call_hangup(call, XQSIP_SC_GONE, {}, nullptr));
            *go_on = false;
        }
    };
    call_stage stage{options};
    stage.call_out();
    EXPECT_OK(xqsua_call_xfer(0, "sip:target@127.0.0.1", nullptr));
    stage.remote.respond(stage.remote.expect("REFER"), 202);

    // What a widely used phone sends once the transferee talks to the target.
    notify(stage.remote, "terminated;reason=reason=noresource", "200 Ok");
    // The BYE shows that the callback was told of a final success, in spite of the second equals
    // sign in the reason.
    stage.remote.respond(stage.remote.expect("BYE"), 200);
    EXPECT_TRUE(stage.agent.sees("0 DISCONNCTD 410"));
}

TEST(Transferor, HearsOfARefusalOrOfNoSubscription)
{
    call_stage stage;
    stage.call_out();
    EXPECT_OK(xqsua_call_xfer(0, "sip:target@127.0.0.1", nullptr));
    // The transferee accepts but will send no NOTIFY, so the 202 itself has to settle the
    // transfer, as a final 200.
    stage.remote.respond(stage.remote.expect("REFER"), 202, {}, "Refer-Sub: false\r\n");
    EXPECT_TRUE(stage.agent.sees("0 transfer 200 final"));
    // Has to come before the second transfer, which does log a final 500.
    EXPECT_EQ(stage.agent.count("0 transfer 500 final"), 0u);

    EXPECT_OK(xqsua_call_xfer(0, "sip:target@127.0.0.1", nullptr));
    // The application hears 500 and not the 603 of the response.
    stage.remote.respond(stage.remote.expect("REFER"), 603);
    EXPECT_TRUE(stage.agent.sees("0 transfer 500 final"));
}

TEST(Transferor, ALateNotifyDoesNotReachTheSlotsNextCall)
{
    user_agent_options options = call_options();
    // With a single slot, the next call is bound to be number 0 again, the number that the old
    // subscription belonged to.
    options.config.max_calls = 1;
    call_stage stage{options};
    stage.call_out();
    EXPECT_OK(xqsua_call_xfer(0, "sip:target@127.0.0.1", nullptr));
    stage.remote.respond(stage.remote.expect("REFER"), 202);
    stage.remote.ask("BYE");

    stage.agent.auto_answer = 200;
    // Has a Call-ID of its own, "call@peer", while `stage.remote` still holds the dialog that the
    // agent began. The NOTIFY below therefore goes to the ended call's dialog.
    EXPECT_EQ(status_code(scripted_call{stage.peer}.ask("INVITE", sdp())), 200);
    notify(stage.remote, "terminated", "200 OK");
    EXPECT_EQ(stage.agent.count("0 transfer 200 final"), 0u);
}

TEST(Transferor, EscapesWhatNamesTheReplacedCall)
{
    call_stage stage;
    stage.call_in();
    // The Call-ID has characters that would end or split the URI, and a "%41" that must not be
    // read as an "A". This is call 1, the one to be replaced.
    const std::string answer = scripted_call{stage.peer, "a&b>%41@host"}.ask("INVITE", sdp());
    EXPECT_OK(xqsua_call_xfer_replaces(0, 1, 0, nullptr));
    const std::string refer = stage.remote.expect("REFER");
    stage.remote.respond(refer, 603);
    // Each special character is escaped once: "&" becomes "%26", ">" becomes "%3e" and "%41"
    // becomes "%2541". The tags are seen from the party that gets the Replaces: its own, "peer",
    // is the to-tag, and the agent's is the from-tag. The comparison is exact, down to the case of
    // the hex digits.
    EXPECT_EQ(header(refer, "Refer-To"),
              "<sip:peer@127.0.0.1:5070?Require=replaces&Replaces=a%26b%3e%2541%40host%3Bto-tag%3Dpeer%3Bfrom-tag%3D" +
                  parameter(header(answer, "To"), "tag") + ">");

    // Every "%" takes three characters once escaped, so 200 of them grow to 600 and the transfer
    // of call 0 to call 2 is refused before a REFER is sent.
    scripted_call{stage.peer, std::string(200, '%')}.ask("INVITE", sdp());
    EXPECT_EQ(xqsua_call_xfer_replaces(0, 2, 0, nullptr), XQSIP_EURITOOLONG);
}

TEST(Transferee, CallsTheTargetAndReportsEvenAfterTheFirstCallHasEnded)
{
    call_stage stage;
    // On a port of its own, the one in `refer_to_target`, so that the INVITE to the target and the
    // reports to the transferor arrive in separate queues.
    ua_peer target_peer{stage.agent, 5072};
    scripted_call target{target_peer};
    stage.call_in();

    EXPECT_EQ(status_code(stage.remote.ask("REFER", {}, refer_to_target + "Referred-By: <sip:boss@x>\r\n")), 202);
    EXPECT_EQ(next_report(stage.remote), "active 100");
    const std::string invite = target.expect("INVITE");
    EXPECT_EQ(header(invite, "Referred-By"), "<sip:boss@x>");
    target.respond(invite, 180);
    EXPECT_EQ(next_report(stage.remote), "active 180");

    // Ends call 0 while the target still rings. The subscription that the REFER made has to
    // outlive it, or the last report would not come.
    stage.remote.ask("BYE");
    target.respond(invite, 200, sdp());
    EXPECT_EQ(next_report(stage.remote), "terminated 200");
    EXPECT_TRUE(stage.agent.sees("1 CONFIRMED"));
}

TEST(Transferee, ReportsFailuresAndHonoursReferSub)
{
    user_agent_options options = call_options();
    // Leaves the code untouched for other targets, so the later transfers in this test go ahead.
    options.config.cb.on_call_transfer_request = [](int, xq_str target, int *code) {
        if (has(std::string{target}, "forbidden"))
            *code = 603;
    };
    call_stage stage{options};
    ua_peer target_peer{stage.agent, 5072};
    scripted_call target{target_peer};
    stage.call_in();

    EXPECT_EQ(status_code(stage.remote.ask("REFER")), 400);
    // "r" is the compact form of Refer-To.
    EXPECT_EQ(status_code(stage.remote.ask("REFER", {}, "r: <sip:forbidden@127.0.0.1>\r\n")), 603);

    // A target that cannot be called is still accepted, and the failure comes as a report: first
    // 100, then the final 500.
    stage.remote.ask("REFER", {}, "Refer-To: nonsense\r\n");
    EXPECT_EQ(next_report(stage.remote), "active 100");
    EXPECT_EQ(next_report(stage.remote), "terminated 500");

    stage.remote.ask("REFER", {}, refer_to_target);
    EXPECT_EQ(next_report(stage.remote), "active 100");
    target.respond(target.expect("INVITE"), 486);
    EXPECT_EQ(next_report(stage.remote), "terminated 486");

    EXPECT_EQ(header(stage.remote.ask("REFER", {}, refer_to_target + "Refer-Sub: false\r\n"), "Refer-Sub"), "false");
    target.accept_invite();
    // By now the target has been answered and has sent its ACK, so a report of the progress would
    // already have been sent to the transferor.
    EXPECT_EQ(stage.peer.receive_now(), "");
}

TEST(Replaces, TakesOverACallWithOrWithoutAnOfferAndIce)
{
    // Without an offer the agent's 200 makes one and the newcomer's answer goes in the ACK. With
    // ICE the old call has to last until the candidates are gathered.
    for (const auto &[ice, offer] : {std::pair{false, sdp()}, {false, ""}, {true, sdp()}, {true, ""}}) {
        call_stage stage{ice ? with_ice(call_options()) : call_options()};
        ua_peer other{stage.agent, 5072};
        scripted_call newcomer{other, "new"};
        stage.call_in();

        const std::string answer = newcomer.ask("INVITE", offer, stage.remote.replaces());
        EXPECT_TRUE(has(answer, "m=audio"));
        if (offer.empty())
            newcomer.acknowledge(answer, sdp());
        stage.remote.respond(stage.remote.expect("BYE"), 200);
        EXPECT_TRUE(stage.agent.sees("0 replaced by 1"));
        EXPECT_TRUE(stage.agent.sees("0 DISCONNCTD 410"));
        EXPECT_TRUE(stage.agent.sees("1 CONFIRMED"));
        // The takeover is announced as a replacement and not as a new incoming call.
        EXPECT_EQ(stage.agent.count("1 incoming"), 0u);
    }
}

TEST(Replaces, AnswersInPlaceOfACallOfOursThatStillRings)
{
    call_stage stage;
    ua_peer other{stage.agent, 5072};
    stage.agent.call(stage.peer.uri());
    // The 180 leaves the call early, without a final response, which is why the agent later gives
    // it up with CANCEL and not with BYE.
    stage.remote.respond(stage.remote.expect("INVITE"), 180);
    ASSERT_TRUE(stage.agent.sees("0 EARLY"));

    EXPECT_EQ(status_code(scripted_call{other}.ask("INVITE", sdp(), stage.remote.replaces())), 200);
    stage.remote.expect("CANCEL");
}

TEST(Replaces, SurvivesTheOldCallsEndDuringGathering)
{
    user_agent_options options = with_ice(call_options());
    call_stage stage{options};
    ua_peer other{stage.agent, 5072};
    scripted_call newcomer{other, "new"};
    stage.call_in();

    // From here on time moves only by `advance`, which holds the gathering open while the old call
    // is ended.
    steered_clock clock;
    newcomer.send("INVITE", sdp(), stage.remote.replaces());
    // The newcomer's INVITE is still unanswered at this point, and the call that it names goes
    // away. The INVITE must still get its 200 afterwards, as a plain call with nothing left to
    // replace.
    stage.remote.ask("BYE");
    EXPECT_TRUE(stage.agent.sees("0 DISCONNCTD 200"));
    stage.agent.advance(clock, 1ms);
    EXPECT_EQ(status_code(newcomer.response()), 200);
    EXPECT_EQ(stage.agent.count("0 replaced by 1"), 0u);
}

TEST(Replaces, MayBeRefusedByTheApplication)
{
    user_agent_options options = call_options();
    options.config.cb.on_call_replace_request = [](int, xqsip_rx_data *, int *code, xq_str *) { *code = 403; };
    call_stage stage{options};
    stage.call_in();
    EXPECT_EQ(start_line(scripted_call{stage.peer, "new"}.ask("INVITE", sdp(), stage.remote.replaces())),
              "SIP/2.0 403 Forbidden");
    // The refusal leaves the call that was to be replaced in place.
    EXPECT_EQ(xqsua_call_get_count(), 1u);
}

/// The library plays all three parties, so each side meets what the others really send.
TEST(AttendedTransfer, ConnectsTheTwoPeers)
{
    user_agent_options options = call_options(2);
    options.config.max_calls = 8;
    call_agent agent{options};
    agent.auto_answer = 200;
    // The agent calls itself, so each call takes two slots: 0 calls 1, and 2 calls 3.
    agent.call(agent.uri("transferee"));
    ASSERT_TRUE(agent.sees("1 CONFIRMED"));
    agent.call(agent.uri("target"));
    ASSERT_TRUE(agent.sees("3 CONFIRMED"));

    // Sends the far end of call 0, which is call 1, to the far end of call 2, which is call 3. The
    // transferee's new call is 4 and arrives as 5, which takes the place of 3. Ending 3 then ends
    // 2.
    EXPECT_OK(xqsua_call_xfer_replaces(0, 2, 0, nullptr));
    EXPECT_TRUE(agent.sees("3 replaced by 5"));
    EXPECT_TRUE(agent.sees("2 DISCONNCTD 200"));
    EXPECT_TRUE(agent.sees("0 transfer 200 final"));
    EXPECT_TRUE(agent.sees("4 CONFIRMED"));
    EXPECT_TRUE(xqsua_call_has_media(5));
}

} // namespace
