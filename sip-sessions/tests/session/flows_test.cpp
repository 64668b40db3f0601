// Calls in which both sides are sessions of ours. Nothing is delivered until the test polls, so two messages that are
// sent in a row cross on the wire.
#include "switchboard.hpp"

#include <tests/support/log_capture.hpp>
#include <xqmedia/errors.hpp>
#include <xqsip-session/redirection.hpp>

namespace {

// Plays whole calls between two sessions in one process and compares the messages they exchange
// with an expected string, in which "+" marks a message that carries a description. A test queues
// actions on either side, then settle(), pass() or wire() delivers them. wire() also hands over
// the record and starts a new one, while settle() lets it grow. callee() is the side that the
// latest INVITE created, so a test that needs an older one keeps a reference. Many tests end in
// expect_call_works(), which proves that the events before it left a usable session.
leg_setting with_options(unsigned options)
{
    return {.options = options};
}

// Makes the callee's provisional responses reliable: each is acknowledged by a PRACK, which has a
// 200 of its own.
const leg_setting reliable = with_options(XQSIP_INV_REQUIRE_100REL);
// The answer to this offer ends in a=recvonly, so the last line of active() tells whether the hold
// or an earlier description is in force.
const std::string hold = sdp("0", "a=sendonly\r\n");

class Flow : public testing::Test, public switchboard {
protected:
    /// The INVITE has been answered 100.
    leg &ring(const leg_setting &setting = {})
    {
        leg &caller = call(endpoint.uri("callee"), setting);
        settle();
        return caller;
    }

    /// The wire is empty afterwards.
    leg &connect(const leg_setting &setting = {})
    {
        leg &caller = ring(setting);
        EXPECT_OK(callee().answer(200));
        wire();
        // The callee is not checked, because tests that lose the ACK connect this way too, and
        // their callee is still CONNECTING here.
        EXPECT_EQ(caller.state(), XQSIP_INV_STATE_CONFIRMED);
        return caller;
    }

    /// Each side can still change the session, and then it ends cleanly.
    void expect_call_works(leg &caller)
    {
        // Takes whatever the test has left on the record, which would otherwise show up in the
        // first comparison.
        wire();
        EXPECT_OK(caller.reinvite(hold));
        EXPECT_EQ(wire(), "INVITE+ 200+ ACK");
        EXPECT_TRUE(callee().active().ends_with("a=recvonly\r\n"));
        EXPECT_OK(callee().reinvite());
        EXPECT_EQ(wire(), "INVITE+ 200+ ACK");
        EXPECT_OK(caller.hang_up());
        EXPECT_EQ(wire(), "BYE 200");
    }

    // The Contact value of a 302. The tel URI comes first and is no SIP target, so it is passed
    // over without a decision: three users need exactly three decisions, and one user needs one.
    std::string targets(std::initializer_list<const char *> users) const
    {
        std::string contacts = "<tel:+123>";
        for (const char *user : users)
            contacts += ", <" + endpoint.uri(user) + '>';
        return contacts;
    }

    xq::test::log_capture log;
};

// One call setup: the codes the callee answers with, and what they must lead to. `wire` runs from
// the INVITE to the last message, and `caller_states` leaves out the final CONNECTING CONFIRMED
// that all rows share.
struct setup {
    const char *name;
    leg_setting caller;
    std::vector<int> answers;
    /// Whether the callee gives all its answers before anything is delivered.
    bool at_once;
    const char *wire;
    const char *caller_states;
};

class CallSetup : public Flow, public testing::WithParamInterface<setup> {};

TEST_P(CallSetup, NegotiatesOnceAndLeavesAWorkingCall)
{
    leg &caller = ring(GetParam().caller);
    for (const int code : GetParam().answers) {
        ASSERT_OK(callee().answer(code));
        if (!GetParam().at_once)
            settle();
    }

    // Neither ring() nor settle() takes the record, so this covers the setup from its first
    // INVITE.
    EXPECT_EQ(wire(), GetParam().wire);
    EXPECT_EQ(caller.states, GetParam().caller_states + std::string{" CONNECTING CONFIRMED"});
    EXPECT_TRUE(callee().states.starts_with("INCOMING") && callee().states.ends_with("CONNECTING CONFIRMED"));
    for (const leg *side : {&caller, &callee()}) {
        // A single entry means that the description was negotiated once, even where both the 183
        // and the 200 carried one.
        EXPECT_EQ(side->media, std::vector{XQ_SUCCESS});
        EXPECT_TRUE(side->active().ends_with("RTP/AVP 0\r\n"));
    }

    expect_call_works(caller);
    EXPECT_EQ(callee().inv->cause_text, "Normal call clearing");
}

const leg_setting asking{.offers = false};
const leg_setting asking_reliably{.options = XQSIP_INV_REQUIRE_100REL, .offers = false};

// An offer in an INVITE is answered in the 183 or the 200, an offer in a 200 or an unreliable 183
// in the ACK, and one in a reliable 183 in the PRACK. In "responses_queue_behind_prack" the 183
// waits for the PRACK of the 180, and the 200 for that of the 183, whose description it then need
// not repeat. In "200_overtakes_ringing" the outstanding 180 has no description, so the 200 goes
// out at once and the second 180 is never sent.
const setup setups[]{
    {"offer_in_invite", {}, {180, 200}, false, "INVITE+ 100 180 200+ ACK", "CALLING EARLY"},
    {"offer_in_200", asking, {200}, false, "INVITE 100 200+ ACK+", "CALLING"},
    {"early_media", {}, {183, 200}, false, "INVITE+ 100 183+ 200+ ACK", "CALLING EARLY"},
    {"offer_in_unreliable_183", asking, {183, 200}, false, "INVITE 100 183+ 200+ ACK+", "CALLING EARLY"},
    {"reliable_answer", reliable, {183, 200}, false, "INVITE+ 100 183+ PRACK 200 200 ACK", "CALLING EARLY"},
    {"reliable_offer", asking_reliably, {183, 200}, false, "INVITE 100 183+ PRACK+ 200 200 ACK", "CALLING EARLY"},
    {"responses_queue_behind_prack",
     reliable,
     {180, 183, 200},
     true,
     "INVITE+ 100 180 PRACK 200 183+ PRACK 200 200 ACK",
     "CALLING EARLY EARLY"},
    {"200_overtakes_ringing", reliable, {180, 180, 200}, true, "INVITE+ 100 180 200+ PRACK ACK 200", "CALLING EARLY"},
};

INSTANTIATE_TEST_SUITE_P(Flow, CallSetup, testing::ValuesIn(setups), [](const auto &row) { return row.param.name; });

TEST_F(Flow, TheCalleeRefuses)
{
    const leg &caller = ring(reliable);
    ASSERT_OK(callee().answer(183));
    // The first 183 still awaits its PRACK, so this one is queued. The refusal does not wait: the
    // record below has one 183, then the 486, and the PRACK that crossed it gets a 500.
    ASSERT_OK(callee().answer(183));
    EXPECT_TRUE(log.contains("Reliable 183 response enqueued (1 pending)"));
    ASSERT_OK(callee().hang_up(486));
    pass(10s);

    EXPECT_EQ(wire(), "INVITE+ 100 183+ 486 PRACK ACK 500");
    EXPECT_EQ(caller.inv->cause, 486);
    EXPECT_EQ(callee().hang_up(), XQSIP_ESESSIONTERMINATED);
}

TEST_F(Flow, ACancelWaitsForTheFirstProvisionalResponse)
{
    leg &caller = call(endpoint.uri("callee"));
    // Nothing has been delivered yet, so the caller has no response and may not send a CANCEL. It
    // goes out after the 100, and the callee never answers the INVITE itself.
    ASSERT_OK(caller.hang_up(487));
    EXPECT_EQ(wire(), "INVITE+ 100 CANCEL 200 487 ACK");
    EXPECT_EQ(caller.states, "CALLING DISCONNCTD");
    EXPECT_EQ(callee().inv->cause, 487);
}

TEST_F(Flow, AWithheldPrackEndsTheCallAfter325Seconds)
{
    lost_method = "PRACK";
    ring(reliable);
    ASSERT_OK(callee().answer(183));
    // Queued behind the unacknowledged 183, so the callee stays EARLY for as long as it waits for
    // the PRACK.
    ASSERT_OK(callee().answer(200));

    // The caller's PRACK times out first, and its BYE must not end the callee's wait.
    pass(31900ms);
    lost_method = "BYE";
    EXPECT_EQ(xq::test::occurrences(wire(), "183"), 6U);
    // The clock is now at 31.9 + 0.5 = 32.4 seconds and the callee still waits. The next 100 ms
    // bring it to 32.5, where it gives up with 500.
    pass(500ms);
    EXPECT_EQ(callee().state(), XQSIP_INV_STATE_EARLY);
    pass(100ms);
    EXPECT_EQ(callee().inv->cause, 500);
    EXPECT_EQ(callee().inv->cause_text, "Reliable response timed out");
}

TEST_F(Flow, UpdateChangesAnEarlyAndAConfirmedSession)
{
    leg &caller = ring(reliable);
    // The caller's first offer has no answer yet, and a second offer may not be made on top of it.
    // The 183 and its PRACK complete that exchange, which is what permits the UPDATE below.
    EXPECT_EQ(caller.update(), XQ_EINVALIDOP);
    ASSERT_OK(callee().answer(183));
    wire();

    ASSERT_OK(caller.update(sdp("8")));
    // Refused for the same reason: the UPDATE just sent is still unanswered.
    EXPECT_EQ(caller.update(), XQ_EINVALIDOP);
    EXPECT_EQ(wire(), "UPDATE+ 200+");
    EXPECT_TRUE(callee().active().ends_with("RTP/AVP 8\r\n"));

    // The pending offer is the UPDATE's, and must stay out of the 200.
    ASSERT_OK(callee().update(hold));
    ASSERT_OK(callee().answer(200));
    // The first 200 answers the INVITE and has no description, as the 183 brought that answer long
    // ago. The second answers the UPDATE and carries the caller's recvonly.
    EXPECT_EQ(wire(), "UPDATE+ 200 200+ ACK");
    EXPECT_TRUE(caller.active().ends_with("a=recvonly\r\n"));
    expect_call_works(caller);
}

TEST_F(Flow, RefusedOffersAreFollowedByGoodOnes)
{
    leg &caller = connect();
    const std::string before = callee().active();

    // Payload type 18 is not among those the callee accepts. It refuses the offer with 488, which
    // has an ACK after a re-INVITE but none after an UPDATE.
    ASSERT_OK(caller.reinvite(sdp("18")));
    EXPECT_EQ(wire(), "INVITE+ 488 ACK");
    ASSERT_OK(caller.update(sdp("18")));
    EXPECT_EQ(wire(), "UPDATE+ 488");
    EXPECT_EQ(callee().media.back(), XQMEDIA_SDPNEG_NOANSCODEC);

    // Without a description of its own the callee cannot answer even a good offer. The refusal
    // must leave the negotiated description in force, hence the comparison with `before`.
    callee().local = "";
    ASSERT_OK(caller.reinvite());
    EXPECT_EQ(wire(), "INVITE+ 488 ACK");
    EXPECT_EQ(callee().active(), before);

    callee().local = sdp();
    expect_call_works(caller);
}

TEST_F(Flow, AReinviteWithoutAnOfferGetsOne)
{
    leg &caller = connect();
    // An empty offer sends the INVITE without a description, so the callee makes the offer in its
    // 200 and the caller answers in the ACK.
    ASSERT_OK(caller.reinvite(""));
    EXPECT_EQ(wire(), "INVITE 200+ ACK+");

    caller.local = "";
    ASSERT_OK(caller.reinvite(""));
    EXPECT_EQ(wire(), "INVITE 200+ ACK");
    // One success from the setup and one from the first re-INVITE. The ACK without an answer adds
    // no entry, and unlike in the initial INVITE it does not end the call.
    EXPECT_EQ(callee().media.size(), 2U);

    caller.local = sdp();
    expect_call_works(caller);
}

TEST_F(Flow, AnOfferInThe200ThatGetsNoAnswerEndsTheCall)
{
    // The caller neither offers nor has anything to answer with. Both sides find the exchange
    // failed, the caller as it sends the ACK and the callee as it gets it, so their BYEs cross.
    const leg &caller = ring({.local = "", .offers = false});
    ASSERT_OK(callee().answer(200));

    EXPECT_EQ(wire(), "INVITE 100 200+ ACK BYE BYE 200 200");
    EXPECT_EQ(caller.states, "CALLING CONNECTING DISCONNCTD");
    EXPECT_EQ(callee().states, "INCOMING CONNECTING DISCONNCTD");
    EXPECT_EQ(caller.inv->cause, 406);
    EXPECT_EQ(callee().inv->cause, 406);
}

TEST_F(Flow, A422IsRetriedAndTheCallerThenRefreshes)
{
    // The callee accepts no interval below 600 seconds, so the caller's 100 gets a 422. The caller
    // then repeats the INVITE by itself, and its owner sees CALLING just once.
    callee_setting.timer = {.min_se = 600, .sess_expires = 600};
    leg &caller = ring({.timer = {.sess_expires = 100}});
    ASSERT_OK(callee().answer(200));
    EXPECT_EQ(wire(), "INVITE+ 422 ACK INVITE+ 100 200+ ACK");
    EXPECT_EQ(caller.states, "CALLING CONNECTING CONFIRMED");

    // The refresh is due after half the interval, 600 / 2 = 300 seconds. Nothing may be sent at
    // 299, and each refresh starts the period afresh.
    for (int round = 0; round < 3; ++round) {
        pass(299s);
        EXPECT_EQ(wire(), "");
        pass(1s);
        EXPECT_EQ(wire(), "UPDATE 200");
    }
    expect_call_works(caller);
}

TEST_F(Flow, A422ToAReinviteOrAnUpdateIsRetriedWithinTheCall)
{
    leg &caller = connect();
    // Raises the caller's minimum above the interval in use, so that the callee's re-INVITE draws
    // the 422. Later 3000 on the other side does the same to the caller's UPDATE.
    ASSERT_OK(xqsip_timer_init_session(caller.inv, {.min_se = 2000, .sess_expires = 2000}));
    ASSERT_OK(callee().reinvite());
    EXPECT_EQ(wire(), "INVITE+ 422 ACK INVITE+ 200+ ACK");

    ASSERT_OK(xqsip_timer_init_session(callee().inv, {.min_se = 3000, .sess_expires = 3000}));
    ASSERT_OK(caller.update());
    EXPECT_EQ(wire(), "UPDATE+ 422 UPDATE+ 200+");
    // The setup, the re-INVITE and the UPDATE. The attempts that got a 422 are not reported to the
    // owner.
    EXPECT_EQ(caller.media.size(), 3U);
    expect_call_works(caller);
}

TEST_F(Flow, TheCalleeRefreshesForACallerWithoutTimers)
{
    callee_setting.options |= XQSIP_INV_ALWAYS_USE_TIMER;
    leg &caller = connect(with_options(0));
    // The caller knows nothing of timers, so the refreshes are the callee's: two in 1800 seconds,
    // one for every 900.
    pass(1800s);
    EXPECT_EQ(wire(), "UPDATE 200 UPDATE 200");
    ASSERT_OK(caller.hang_up());
}

TEST_F(Flow, ACallerThatRequiresTimersHangsUpOnACalleeWithout)
{
    callee_setting.options = 0;
    // The callee's 200 shows no support for timers. The caller still has to acknowledge it, but it
    // ends the call with 421.
    const leg &caller = ring(with_options(XQSIP_INV_REQUIRE_TIMER));
    ASSERT_OK(callee().answer(200));
    EXPECT_EQ(wire(), "INVITE+ 100 200+ BYE ACK 200");
    EXPECT_EQ(caller.inv->cause, 421);
}

TEST_F(Flow, ASessionThatIsNotRefreshedExpires)
{
    // A side that sees no refresh gives up before the full interval, by a third of it or 32
    // seconds, whichever is less: 1800 - 32 = 1768, and 90 - 30 = 60.
    for (const auto &[interval, lifetime] : {std::pair{1800U, 1768s}, std::pair{90U, 60s}}) {
        leg &caller = connect({.timer = {.sess_expires = interval}});
        // Sets the caller's timer up anew, after which it sends no refresh and the callee is left
        // waiting.
        ASSERT_OK(xqsip_timer_init_session(caller.inv));
        pass(lifetime - 1s);
        EXPECT_EQ(wire(), "");
        pass(1s);
        EXPECT_EQ(wire(), "BYE 200");
        EXPECT_EQ(callee().inv->cause, 408);
    }
}

TEST_F(Flow, ARedirectionGoesThroughItsTargets)
{
    leg &caller = ring();
    // One decision for each SIP target in order: "unwanted" gets no INVITE, "away" is tried and
    // answers 408, and "home" is tried next. The last decision also puts the target into the
    // dialog's remote party, which is checked below.
    caller.decisions = {XQSIP_REDIRECT_REJECT, XQSIP_REDIRECT_ACCEPT, XQSIP_REDIRECT_ACCEPT_REPLACE};
    ASSERT_OK(callee().answer(183));
    ASSERT_OK(callee().answer(302, targets({"unwanted", "away", "home"})));
    settle();
    ASSERT_OK(callee().answer(408));
    settle();
    ASSERT_OK(callee().answer(200));

    EXPECT_EQ(wire(), "INVITE+ 100 183+ 302 ACK INVITE+ 100 408 ACK INVITE+ 100 200+ ACK");
    EXPECT_NE(caller.inv->dlg->remote.info_str.view().find("sip:home@"), std::string::npos);
    // The 183 of the first callee and the 200 of the last. The second callee sent no description.
    EXPECT_EQ(caller.media, (std::vector{XQ_SUCCESS, XQ_SUCCESS}));
    EXPECT_EQ(caller.forks_followed, 1U);

    // The transactions of the failed attempts end now.
    pass(40s);
    expect_call_works(caller);
}

TEST_F(Flow, ADecisionOnARedirectionMayWait)
{
    // Brings a caller to the point where its redirection awaits a decision. The declared return
    // type keeps the result a reference to the leg, and since the lambda returns a value it uses
    // EXPECT, as ASSERT compiles only in functions returning void.
    const auto redirected = [&]() -> leg & {
        leg &caller = ring();
        // There is nothing to decide before a redirection has come, and never on the callee's
        // side.
        EXPECT_EQ(xqsip_inv_process_redirect(caller.inv, XQSIP_REDIRECT_ACCEPT), XQ_EINVALIDOP);
        EXPECT_EQ(xqsip_inv_process_redirect(callee().inv, XQSIP_REDIRECT_STOP), XQ_EINVALIDOP);
        caller.decisions = {XQSIP_REDIRECT_PENDING};
        EXPECT_OK(callee().answer(302, targets({"home"})));
        // The decision may come long after the INVITE transaction is over, so that has time to end
        // first.
        pass(40s);
        wire();
        return caller;
    };

    leg &rejecting = redirected();
    // Neither PENDING nor an unknown value decides anything. Both are refused and leave the
    // session waiting, as the REJECT after them shows by ending it for want of another target.
    EXPECT_EQ(xqsip_inv_process_redirect(rejecting.inv, XQSIP_REDIRECT_PENDING), XQ_EINVAL);
    EXPECT_EQ(xqsip_inv_process_redirect(rejecting.inv, static_cast<xqsip_redirect_op>(5)), XQ_EINVAL);
    EXPECT_EQ(xqsip_inv_process_redirect(rejecting.inv, XQSIP_REDIRECT_REJECT), XQSIP_ESESSIONTERMINATED);
    EXPECT_EQ(rejecting.inv->cause, 487);

    leg &hanging_up = redirected();
    EXPECT_OK(hanging_up.hang_up(603));
    // The 302 already ended the INVITE, so there is nobody to send a CANCEL or BYE to. The cause
    // is 487, whatever code the owner gave.
    EXPECT_EQ(wire(), "");
    EXPECT_EQ(hanging_up.inv->cause, 487);

    EXPECT_OK(xqsip_inv_terminate(redirected().inv, 500, true));

    leg &accepting = redirected();
    EXPECT_OK(xqsip_inv_process_redirect(accepting.inv, XQSIP_REDIRECT_ACCEPT));
    EXPECT_EQ(wire(), "INVITE+ 100");
    ASSERT_OK(callee().answer(200));
    expect_call_works(accepting);
}

TEST_F(Flow, ARedirectionThatCrossesTheCancelIsNotFollowed)
{
    leg &caller = ring();
    ASSERT_OK(callee().answer(302, targets({"home"})));
    // The caller has not seen the 302 yet and sends a CANCEL. When the 302 arrives it is
    // acknowledged, but no INVITE to "home" follows.
    ASSERT_OK(caller.hang_up(487));
    EXPECT_EQ(wire(), "INVITE+ 100 302 CANCEL ACK 200");
}

TEST_F(Flow, ReplacesNamesTheSessionThatMayBeReplaced)
{
    // Calls with a Replaces header in the URI, where %3B and %3D stand for ";" and "=". The tags
    // are named from the target's point of view, its own as to-tag. Returns the newcomer's cause,
    // and `more` follows directly after the from-tag, so it adds a parameter or spoils the tag.
    const auto try_to_replace = [&](const leg &target, const std::string &more = {}) {
        const xqsip_dialog &dlg = *target.inv->dlg;
        wire();
        // The same session is tried repeatedly, and a match left from an earlier try would pass
        // for a grant.
        replaced = nullptr;
        leg &newcomer =
            call(endpoint.uri("callee") + "?Replaces=" + std::string{dlg.call_id->value} + "%3Bto-tag%3D" +
                 std::string{dlg.local.info->tag} + "%3Bfrom-tag%3D" + std::string{dlg.remote.info->tag} + more);
        settle();
        // A granted replacement is turned down here with 600, a code that no refusal in this test
        // has, so the cause tells the two apart.
        if (replaced == target.inv)
            callee().hang_up(600);
        settle();
        return newcomer.inv->cause;
    };
    constexpr int granted = 600;

    leg &caller = ring();
    leg &first_callee = callee();
    ASSERT_OK(first_callee.answer(180));
    settle();
    EXPECT_EQ(try_to_replace(caller, "%3Bearly-only"), granted);
    // An early session can be replaced only at the side that placed the call, so the callee's is
    // reported as not found. Once confirmed it can be replaced, but then "early-only" gets 486.
    EXPECT_EQ(try_to_replace(first_callee), 481);

    ASSERT_OK(first_callee.answer(200));
    EXPECT_EQ(try_to_replace(first_callee), granted);
    EXPECT_EQ(try_to_replace(first_callee, "%3Bearly-only"), 486);
    EXPECT_EQ(try_to_replace(first_callee, "x"), 481);

    ASSERT_OK(caller.hang_up());
    EXPECT_EQ(try_to_replace(first_callee), 603);
}

// RFC 5407.

TEST_F(Flow, ACancelCrossesThe200)
{
    leg &caller = ring();
    ASSERT_OK(callee().answer(200));
    // The caller has not seen the 200, so this is a CANCEL, and it comes too late. The call
    // stands, and the owner has to hang up a second time to get a BYE.
    ASSERT_OK(caller.hang_up(487));
    EXPECT_EQ(wire(), "INVITE+ 100 200+ CANCEL ACK 200");

    EXPECT_EQ(caller.state(), XQSIP_INV_STATE_CONFIRMED);
    ASSERT_OK(caller.hang_up());
    EXPECT_EQ(wire(), "BYE 200");
}

TEST_F(Flow, AByeComesBeforeTheAck)
{
    lost_method = "ACK";
    leg &caller = connect();
    ASSERT_OK(caller.hang_up());
    EXPECT_EQ(wire(), "BYE 200");
    // The callee never reaches CONFIRMED, as it gets the BYE while still waiting for the ACK.
    EXPECT_EQ(callee().states, "INCOMING CONNECTING DISCONNCTD");

    // The caller's session is over, and it still answers the repeated 200.
    lost_method = "";
    pass(4s);
    EXPECT_EQ(wire(), "200+ ACK");
}

TEST_F(Flow, ARepeated200GetsTheSameAckWhichReleasesTheCalleesBye)
{
    lost_method = "ACK";
    // Two ACKs are lost: the one with the answer to the callee's offer, and the one for the 491.
    // While its offer is unanswered, the callee refuses the re-INVITE.
    lose_count = 2;
    leg &caller = connect(asking);
    ASSERT_OK(caller.reinvite());
    EXPECT_EQ(wire(), "INVITE+ 491 ACK");
    // The callee may not send a BYE before it has the ACK of its 200, so nothing goes out until
    // the repeated 200 brings that ACK again.
    ASSERT_OK(callee().hang_up());
    EXPECT_EQ(wire(), "");

    pass(500ms);
    const std::string sent = wire();
    EXPECT_EQ(xq::test::occurrences(sent, "ACK+"), 1U);
    EXPECT_TRUE(sent.ends_with("BYE 200")) << sent;
    EXPECT_EQ(callee().states, "INCOMING CONNECTING CONFIRMED DISCONNCTD");
}

TEST_F(Flow, ACalleeThatNeverGetsTheAckSaysBye)
{
    lost_method = "ACK";
    connect();
    ASSERT_OK(callee().hang_up(603));
    // The callee waits 64 times 500 ms for the ACK, which is 32 seconds, and then sends the BYE it
    // has held back.
    pass(32s);
    EXPECT_TRUE(wire().ends_with("BYE 200"));
}

TEST_F(Flow, OffersCross)
{
    leg &caller = connect();
    ASSERT_OK(caller.reinvite());
    EXPECT_EQ(caller.reinvite(), XQ_EINVALIDOP);
    ASSERT_OK(callee().reinvite());
    EXPECT_EQ(wire(), "INVITE+ INVITE+ 491 491 ACK ACK");

    ASSERT_OK(caller.update());
    ASSERT_OK(callee().reinvite());
    // Each side refuses the other's offer while its own is open. An UPDATE has no ACK, so there is
    // one here and two above.
    EXPECT_EQ(wire(), "UPDATE+ INVITE+ 491 491 ACK");
    expect_call_works(caller);
}

TEST_F(Flow, TheAckOfAReinviteLeavesANewerOfferAlone)
{
    leg &caller = connect();
    lost_method = "ACK";
    ASSERT_OK(caller.reinvite());
    settle();

    // From now on ACKs get through. The 200 is repeated at 500 ms and its ACK reaches the callee
    // while the UPDATE, sent at 100 ms and lost, is still open. The UPDATE is repeated at 100 +
    // 500 = 600 ms, and its offer must have survived that ACK.
    lost_method = "UPDATE";
    pass(100ms);
    ASSERT_OK(callee().update(hold));
    pass(400ms);
    lost_method = "";
    pass(100ms);
    EXPECT_TRUE(callee().active().ends_with("a=sendonly\r\n"));
    expect_call_works(caller);
}

TEST_F(Flow, AByeCrossesAReinviteAndAnotherBye)
{
    leg &caller = connect();
    ASSERT_OK(caller.hang_up());
    ASSERT_OK(callee().reinvite());
    // A side whose session is over still completes the transactions: the caller answers the
    // re-INVITE with 200 although it has said BYE, and the callee acknowledges that.
    EXPECT_EQ(wire(), "BYE INVITE+ 200 200+ ACK");

    leg &second = connect();
    ASSERT_OK(second.hang_up());
    ASSERT_OK(callee().hang_up());
    EXPECT_EQ(wire(), "BYE BYE 200 200");
}

TEST_F(Flow, ACancelThatCameTooLateForOneReinviteSparesTheNext)
{
    leg &caller = connect();
    ASSERT_OK(caller.reinvite());
    // No response has come, so the CANCEL is put off. The 200 makes it pointless, and a flag that
    // stayed set would cancel the next re-INVITE.
    ASSERT_OK(caller.cancel_reinvite());
    EXPECT_EQ(wire(), "INVITE+ 200+ ACK");
    EXPECT_FALSE(caller.inv->pending_cancel);
    expect_call_works(caller);
}

TEST_F(Flow, TheOwnerMayEndTheSessionInsideAnyCallback)
{
    for (const bool as_caller : {true, false}) {
        // After ring() the caller has four callbacks: EARLY, CONNECTING, CONFIRMED and one for its
        // media. The values 0 to 3 end the session in each of them.
        for (int nth = 0; nth < 4; ++nth) {
            leg &caller = ring(reliable);
            leg &quitter = as_caller ? caller : callee();
            // Both callbacks are copies of one lambda. The shared counter makes them count
            // together, where a plain int would be counted in each copy.
            quitter.on_state = quitter.on_media = [&quitter, nth, calls = std::make_shared<int>()] {
                if ((*calls)++ == nth)
                    xqsip_inv_terminate(quitter.inv, 500, true);
            };
            for (const int code : {183, 200}) {
                // The result is ignored here and at the hang-ups below, because the session may
                // already be over.
                callee().answer(code);
                settle();
            }
            EXPECT_EQ(quitter.state(), XQSIP_INV_STATE_DISCONNECTED) << nth;
            caller.hang_up(487);
            callee().hang_up(603);
            pass(70s);
        }
    }
}

TEST_F(Flow, AThousandReinvitesDoNotMakeASessionGrow)
{
    xq_log_set_level(0);
    leg &caller = connect();
    const auto used = [&] {
        // Adds up three pools on both sides, so growth in any of them shows.
        std::size_t total = 0;
        for (const xqsip_inv_session *inv : {caller.inv, callee().inv})
            for (const xq_pool *pool : {inv->pool, inv->pool_prov, inv->pool_active})
                total += xq_pool_get_used_size(pool);
        return total;
    };
    const auto exchange = [&](int count, const std::string &offer, const std::string &callee_local) {
        callee().local = callee_local;
        for (int i = 0; i < count; ++i) {
            ASSERT_OK(caller.reinvite(offer));
            settle();
        }
    };
    // Re-INVITEs that are accepted, refused for their codec, and refused because the callee has no
    // description. A count of 1000 makes 1000 + 500 + 500 = 2000 of them.
    const auto every_outcome = [&](int count) {
        exchange(count, sdp(), sdp());
        exchange(count / 2, sdp("18"), sdp());
        exchange(count / 2, sdp(), "");
    };

    // The first rounds may still allocate what later ones reuse, so the measurement starts after
    // them.
    every_outcome(4);
    const std::size_t before = used();
    every_outcome(1000);
    EXPECT_EQ(used(), before);
    ASSERT_OK(caller.hang_up());
}

} // namespace
