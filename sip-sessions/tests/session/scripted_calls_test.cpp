// Calls with a peer that the test plays in plain text, and that says what a session of ours never would.
#include "switchboard.hpp"

#include <sip-core/tests/support/scripted_peer.hpp>
#include <tests/support/log_capture.hpp>
#include <xqmedia/sdp/parser.hpp>
#include <xqsip-session/invite_verify.hpp>
#include <xqsip/transaction/transaction_layer.hpp>

using namespace xq::test;

namespace {

const std::string sdp_type = "Content-Type: application/sdp\r\n";
const std::string challenge = "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n";

// One side is a real session, the other is text. A test starts with dial() or connect() for a call
// of ours and with be_called() for one of the peer's. The member next carries the peer's side of
// the dialog (To, Call-ID, CSeq) from one request to the following one, so the order of requests
// in a test matters, and a second incoming call needs it reset.
class ScriptedCall : public testing::Test, public switchboard {
protected:
    /// The one message that has arrived.
    std::string only()
    {
        // Takes everything that has arrived, so a message that an earlier step left behind fails
        // the count too. With none it returns an empty string, and the caller's checks fail
        // without a crash.
        const std::vector<std::string> all = peer.receive_all();
        EXPECT_EQ(all.size(), 1U) << testing::PrintToString(all);
        return all.empty() ? "" : all.back();
    }

    // For steps after which several messages may arrive, such as an ACK followed by a retry. An
    // empty result proves silence.
    std::string latest()
    {
        const std::vector<std::string> all = peer.receive_all();
        return all.empty() ? "" : all.back();
    }

    /// `extra` is for the peer's further header lines.
    void respond(const std::string &request, int code, const std::string &extra = {}, const std::string &offer = {},
                 const std::string &tag = "peer")
    {
        // The tag goes into the To header. Different tags for the same INVITE let the peer play
        // several forks, and an empty one gives a response that creates no dialog.
        peer.send(response_to(request, code, tag, peer.contact() + extra + (offer.empty() ? "" : sdp_type), offer));
    }

    /// Sends the peer's next request, in the dialog once there is one, and returns the last message that comes back.
    std::string ask(const std::string &method, const std::string &extra = {}, const std::string &content = {})
    {
        // ACK and CANCEL repeat the CSeq number of the request before them, other methods take the
        // next one.
        const bool follows_invite = method == "ACK" || method == "CANCEL";
        next.method = method;
        next.cseq += !follows_invite;
        // For an INVITE numbered 2 the branch ends in 2. Its CANCEL gets the same branch, by which
        // it is matched, while the ACK gets 2ack, as the ACK for a 2xx is a transaction of its
        // own.
        next.branch = "z9hG4bK" + std::to_string(next.cseq) + (method == "ACK" ? "ack" : "");
        // A case that brings its own Contact, such as "Contact: *", must not get a second one.
        next.extra = (extra.find("Contact:") == std::string::npos ? peer.contact() : "") + extra;
        next.content = content;
        peer.send(next);
        return latest();
    }

    /// Our call, whose INVITE is left in `invite`.
    leg &dial(const leg_setting &setting = {})
    {
        // Leftovers of an earlier call would otherwise be counted with the new INVITE.
        peer.receive_all();
        leg &caller = call(peer.uri(), setting);
        invite = only();
        // The peer's requests run the other way, so our From, tag included, is their To.
        next.to = header(invite, "From");
        next.call_id = header(invite, "Call-ID");
        return caller;
    }

    leg &connect(const std::string &extra = {})
    {
        leg &caller = dial();
        respond(invite, 200, extra, sdp("0"));
        // Taking the ACK here lets the test's next only() start from an empty queue.
        EXPECT_TRUE(only().starts_with("ACK"));
        return caller;
    }

    /// The peer's call.
    leg &be_called(const std::string &extra = sdp_type, const std::string &content = sdp())
    {
        EXPECT_EQ(status_code(ask("INVITE", extra, content)), 100);
        // Our tag is read from the dialog, as the response so far is just a 100. It is appended,
        // so next.to must have no tag yet when this function is called.
        next.to += ";tag=" + std::string{callee().inv->dlg->local.info->tag};
        return callee();
    }

    // Ends the call with a BYE, so it has to be the last step for that call. The re-INVITE shows
    // that no negotiation or transaction is still stuck.
    void expect_call_works(leg &ours)
    {
        EXPECT_EQ(status_code(ask("INVITE", sdp_type, sdp())), 200);
        ask("ACK");
        EXPECT_EQ(ours.state(), XQSIP_INV_STATE_CONFIRMED);
        EXPECT_EQ(status_code(ask("BYE")), 200);
    }

    log_capture log;
    scripted_peer peer{endpoint};
    sip_request next;
    std::string invite;
};

TEST_F(ScriptedCall, AnUnacceptableInviteIsRefusedWithTheReason)
{
    // With this setting a caller that does not support 100rel gets a 421. The cases without a
    // Supported line that expect another code also show that those checks come first.
    callee_setting.options = XQSIP_INV_REQUIRE_100REL;
    const std::string able = "Supported: 100rel\r\n";
    // With a sips request URI, a sip Contact is refused, and so is a sips Contact behind a sip
    // Record-Route. Of the three required extensions only the two unknown ones are listed as
    // unsupported. The to-tag in the Subject line must not be read as part of the Replaces line
    // before it, so no dialog is found.
    const struct {
        std::string extra, content;
        int code;
        const char *header, *value;
        const char *uri = "sip:local@127.0.0.1";
    } cases[]{
        {"Contact: *\r\n", "", 400, "Warning", "399 test \"Bad/missing Contact header\""},
        {"", "", 480, "Warning", "381 test \"SIPS Required\"", "sips:local@127.0.0.1"},
        {"Contact: <sips:p@h>\r\nRecord-Route: <sip:h;lr>\r\n", "", 480, "Warning", "381 ", "sips:local@127.0.0.1"},
        {"Content-Type: text/plain\r\n", "hello", 415, "Accept", "application/sdp"},
        {sdp_type, "v=1\r\n", 400, "Warning", "399 test "},
        {sdp_type, sdp("18"), 488, "Accept", "application/sdp"},
        {able + "Require: foo, replaces, bar\r\n", "", 420, "Unsupported", "foo, bar"},
        {"", "", 421, "Require", "100rel"},
        {"Replaces: abc\r\nSubject: a;to-tag=b\r\n", "", 481, "Warning", "399 test \"No dialog found"},
        {"Replaces: a;to-tag=b\r\nReplaces: c\r\n", "", 400, "Warning", "399 test \"Found multiple"},
    };
    for (const auto &c : cases) {
        next.uri = c.uri;
        const std::string response = ask("INVITE", c.extra, c.content);
        EXPECT_EQ(status_code(response), c.code) << c.extra;
        // Only the start is compared, since some warnings go on with text that the case leaves
        // open.
        EXPECT_TRUE(header(response, c.header).starts_with(c.value)) << response;
    }

    // Whoever requires an extension supports it.
    be_called("Require: 100rel\r\n", "").hang_up(603);
}

TEST_F(ScriptedCall, TwoDescriptionsAreVerifiedWithoutTheirInvite)
{
    const std::string offered = sdp("18");
    const std::string own = sdp();
    xqmedia_sdp_session *offer = nullptr;
    xqmedia_sdp_session *local = nullptr;
    ASSERT_OK(xqmedia_sdp_parse(endpoint.pool(), offered, &offer));
    ASSERT_OK(xqmedia_sdp_parse(endpoint.pool(), own, &local));

    unsigned options = 0;
    const auto verify = [&](const xqmedia_sdp_session *remote) {
        // There is no request to hand over, so the first argument is null and the verdict rests on
        // the two descriptions. The local one matches itself, while an offer of only payload type
        // 18 has nothing in common with it.
        return xqsip_inv_verify_request_with_sdp(nullptr, endpoint.pool(), &options, remote, local, nullptr,
                                                 endpoint.get(), nullptr);
    };
    EXPECT_OK(verify(local));
    EXPECT_EQ(verify(offer), xqsip_status_from_code(488));
}

TEST_F(ScriptedCall, ExtensionHeadersPrintAsTheyWereRead)
{
    // The headers come back in one form whatever the input: known parameters first, in fixed order
    // and spelling, then the unknown ones. The short name x turns into Session-Expires, and a
    // number beyond 32 bits is capped at 2147483647.
    const struct {
        const char *name, *value, *line;
    } cases[]{
        {"Replaces", "abc@h ;x=1;Early-Only;from-tag=f;TO-TAG=t", "Replaces: abc@h;to-tag=t;from-tag=f;early-only;x=1"},
        {"x", "90;y;Refresher=uas", "Session-Expires: 90;refresher=uas;y"},
        {"Min-SE", "99999999999;y=1", "Min-SE: 2147483647;y=1"},
    };
    for (const auto &[name, value, line] : cases) {
        xq::text_buffer<100> text;
        // Printing a clone shows that copying keeps every parameter.
        text << *xqsip_hdr_clone(endpoint.pool(), xqsip_parse_hdr(endpoint.pool(), name, value));
        EXPECT_EQ(text.str(), line);
    }
}

TEST_F(ScriptedCall, ABadRequestIsRefusedAndTheCallStaysUp)
{
    leg &caller = connect();
    // Requests in a running call, each refused or answered without harm to it. The intervals 60
    // and 89 lie below the minimum of 90 s, so those two get a 422, the only code here that comes
    // with a Min-SE. A PRACK that matches nothing still gets its 200.
    const struct {
        const char *method;
        std::string extra, content;
        int code;
    } cases[]{
        {"INVITE", "Content-Type: text/plain\r\n", "hello", 415},
        {"INVITE", sdp_type, sdp("96"), 415},
        {"INVITE", sdp_type, sdp("18"), 488},
        {"INVITE", sdp_type + "x: 60\r\n", sdp(), 422},
        {"UPDATE", sdp_type, "m=", 488},
        {"UPDATE", sdp_type, sdp("18"), 488},
        {"UPDATE", "Session-Expires: 89\r\n", "", 422},
        {"PRACK", "RAck:\r\n", "", 200},
        {"INFO", "", "", 500},
    };
    for (const auto &c : cases) {
        const std::string response = ask(c.method, c.extra, c.content);
        EXPECT_EQ(status_code(response), c.code) << c.method << ' ' << c.extra << c.content;
        EXPECT_EQ(header(response, "Min-SE"), c.code == 422 ? "90" : "");
        // Only a refused INVITE needs this, but the loop sends it after the other methods as well.
        ask("ACK");
    }

    // ask() raises this to 1, which is below the numbers already used in the dialog, so the BYE is
    // refused and the call goes on.
    next.cseq = 0;
    EXPECT_EQ(start_line(ask("BYE")), "SIP/2.0 500 Invalid CSeq");
    // Jumps past the numbers used so far, so that the next requests are in order again.
    next.cseq = 100;
    expect_call_works(caller);
}

TEST_F(ScriptedCall, RequestsOutOfTurnAreAnsweredInEveryState)
{
    leg &caller = dial();
    // Our own INVITE is still open, so the peer's collides with it. Before the 180 a BYE finds no
    // dialog and gets a 481, after it the BYE ends the call.
    EXPECT_EQ(status_code(ask("INVITE")), 491);
    EXPECT_EQ(status_code(ask("BYE")), 481);
    respond(invite, 180);
    EXPECT_EQ(status_code(ask("INVITE")), 491);
    EXPECT_EQ(status_code(ask("UPDATE", sdp_type, sdp())), 491);
    EXPECT_EQ(status_code(ask("BYE")), 200);
    EXPECT_EQ(status_code(ask("INVITE")), 481);
    EXPECT_EQ(caller.states, "CALLING EARLY DISCONNCTD");

    // The 200 crosses with the BYE. It still needs an ACK, or the peer would go on repeating it,
    // although the session is over.
    respond(invite, 200, {}, sdp("0"));
    const std::string late_ack = only();
    EXPECT_TRUE(late_ack.starts_with("ACK") && body(late_ack).empty());

    // A fresh request without the old To and Call-ID starts a new call.
    next = {.cseq = 100};
    leg &ringing = be_called();
    const std::string overlap = ask("INVITE");
    EXPECT_EQ(start_line(overlap), "SIP/2.0 500 Another INVITE transaction in progress");
    EXPECT_EQ(header(overlap, "Retry-After"), "1");
    // The offer of the first INVITE is unanswered, so a second one in an UPDATE has to wait.
    EXPECT_EQ(header(ask("UPDATE", sdp_type, sdp()), "Retry-After"), "1");
    // The last message is the 487 that closes the open INVITE.
    EXPECT_EQ(status_code(ask("BYE")), 487);
    EXPECT_EQ(ringing.inv->cause, 200);
}

TEST_F(ScriptedCall, OnlyTheInvitesOwnAckConfirms)
{
    // The description is the second part of a mixed body, after a plain text that has to be
    // skipped.
    const std::string parts = "--b\r\nContent-Type: text/plain\r\n\r\nhello\r\n--b\r\n" + sdp_type + "\r\n" + sdp("8");
    leg &ours = be_called("Content-Type: multipart/mixed;boundary=b\r\n", parts + "\r\n--b--\r\n");
    // An ACK before there is a final response must change nothing: only() below finds just the
    // 200.
    ask("ACK");
    ASSERT_OK(ours.answer(200));
    EXPECT_TRUE(body(only()).ends_with("RTP/AVP 8\r\n"));
    EXPECT_EQ(ours.answer(486), XQ_EINVALIDOP);

    // With a number one above the INVITE's, this ACK belongs to no response of ours, and the
    // session keeps waiting.
    ++next.cseq;
    ask("ACK");
    EXPECT_EQ(ours.state(), XQSIP_INV_STATE_CONNECTING);

    // With the INVITE's branch, it reaches the transaction instead of the dialog.
    next.branch = "z9hG4bK" + std::to_string(--next.cseq);
    peer.send(next);
    expect_call_works(ours);
}

TEST_F(ScriptedCall, AnOfferInA200ThatIsNeverAcknowledgedIsWithdrawn)
{
    leg &caller = connect();
    // Without a description in the re-INVITE, our 200 carries the offer and the ACK should bring
    // the answer. While that is missing, another INVITE is refused.
    EXPECT_FALSE(body(ask("INVITE")).empty());
    EXPECT_EQ(status_code(ask("INVITE")), 500);
    // Just beyond the 32 s for which a 200 waits for its ACK. Afterwards the offer must be gone,
    // or the next re-INVITE could not be negotiated.
    pass(33s);
    expect_call_works(caller);
}

TEST_F(ScriptedCall, AnotherForksAnswerIsNegotiatedAnew)
{
    leg &caller = dial();
    // Without a tag these two create no dialog, so the state stays at CALLING.
    respond(invite, 100, {}, {}, "");
    respond(invite, 180, {}, {}, "");
    EXPECT_EQ(caller.states, "CALLING");

    respond(invite, 183, {}, sdp("0"), "first");
    // The same fork has answered the offer already, so its second description is ignored and
    // payload type 0 stays.
    respond(invite, 183, {}, sdp("8"), "first");
    EXPECT_TRUE(caller.active().ends_with("RTP/AVP 0\r\n"));
    // This comes from the default tag, which is a new fork, so the offer is negotiated again and 8
    // replaces 0.
    respond(invite, 200, {}, sdp("8"));
    EXPECT_TRUE(caller.active().ends_with("RTP/AVP 8\r\n"));
    EXPECT_EQ(caller.forks_followed, 1U);
    expect_call_works(caller);
}

TEST_F(ScriptedCall, AForksAnswerWithoutADescriptionTakesUpItsEarlyAnswer)
{
    leg &caller = dial();
    respond(invite, 183, {}, sdp("0"));
    respond(invite, 183, {}, sdp("8"), "other");
    EXPECT_TRUE(caller.active().ends_with("RTP/AVP 8\r\n"));
    // Comes from the first fork without a body. The session must return to the answer which that
    // fork gave early, payload type 0, and not keep the 8 of the fork it followed in between. That
    // makes three media updates and two changes of fork.
    respond(invite, 200);
    EXPECT_TRUE(only().starts_with("ACK"));
    EXPECT_TRUE(caller.active().ends_with("RTP/AVP 0\r\n")) << caller.active();
    EXPECT_EQ(caller.forks_followed, 2U);
    EXPECT_EQ(caller.media, (std::vector<xq_status>{XQ_SUCCESS, XQ_SUCCESS, XQ_SUCCESS}));
    expect_call_works(caller);
}

TEST_F(ScriptedCall, ReliableResponsesAreAcknowledgedOnceAndInOrder)
{
    dial();
    // Each fork has its own sequence. After 5, a repeated 5 and a 7 that skips a number get no
    // PRACK, but 6 does. Fork b starts afresh with 0. 4294967296 does not fit in 32 bits,
    // 4294967295 does, and the 0 after it does not count as its successor.
    const struct {
        const char *tag, *rseq;
        bool acknowledged;
    } cases[]{
        {"a", "5", true},           {"a", "5", false},         {"a", "7", false}, {"a", "6", true},  {"b", "0", true},
        {"c", "4294967296", false}, {"c", "4294967295", true}, {"c", "0", false}, {"d", "x", false},
    };
    for (const auto &[tag, rseq, acknowledged] : cases) {
        respond(invite, 180, "Require: 100REL\r\nRSeq: " + std::string{rseq} + "\r\n", {}, tag);
        const std::string prack = latest();
        // The inner parentheses are needed: rseq is a plain pointer, and adding a character to it
        // first would move the pointer instead of joining text.
        EXPECT_EQ(header(prack, "RAck"), acknowledged ? rseq + (' ' + header(invite, "CSeq")) : "") << rseq;
        EXPECT_EQ(parameter(header(prack, "To"), "tag"), acknowledged ? tag : "");
        if (acknowledged)
            respond(prack, 200);
    }
    respond(invite, 603);
}

TEST_F(ScriptedCall, AReliableResponseIsRepeatedUntilItsOwnPrack)
{
    leg &ours = be_called("Require: 100rel\r\n" + sdp_type);
    // Steers the random numbers so that the first RSeq is 1, on which the RAck values below rely.
    random.set({32767, 1});
    ASSERT_OK(ours.answer(180));
    const std::string ringing = only();
    EXPECT_EQ(header(ringing, "RSeq"), "1");
    EXPECT_NE(header(ringing, "Contact"), "");

    // None of these names RSeq 1 of INVITE 2, so each gets its 200 but does not stop the
    // repetition. 4294967297 is 2 to the power of 32 plus 1 and would pass for 1 if it were cut to
    // 32 bits.
    for (const std::string rack : {"", "1", "1 ", "2 2 INVITE", "1 3 INVITE", "4294967297 2 INVITE"})
        EXPECT_EQ(status_code(ask("PRACK", "RAck: " + rack + "\r\n")), 200);
    // The gap doubles each time. The check 100 ms earlier shows that no copy comes too soon, and
    // the one that comes is identical to the first.
    for (const auto gap : {1s, 2s, 4s}) {
        pass(gap - 100ms);
        EXPECT_EQ(latest(), "");
        pass(100ms);
        EXPECT_EQ(only(), ringing);
    }

    ask("PRACK", "RAck: 1 2 INVITE\r\n");
    pass(40s);
    EXPECT_EQ(latest(), "");
    ASSERT_OK(ours.hang_up(486));
    // A final response is not sent reliably, so it has no RSeq.
    EXPECT_EQ(header(only(), "RSeq"), "");
}

TEST_F(ScriptedCall, AnOfferInAPrackNeverBlocksTheSession)
{
    leg &ours = be_called("Require: 100rel\r\n" + sdp_type);
    // Takes the reliable response that has just arrived and acknowledges it with a new offer. The
    // 2 is the CSeq of the call's INVITE.
    const auto prack_with_offer = [&] {
        return ask("PRACK", "RAck: " + header(only(), "RSeq") + " 2 INVITE\r\n" + sdp_type, sdp("8"));
    };
    ASSERT_OK(ours.answer(183));
    prack_with_offer();
    ASSERT_OK(ours.answer(183));
    EXPECT_TRUE(ours.active().ends_with("RTP/AVP 8\r\n"));

    // This one releases the 200, after which no response is left to answer it in.
    ASSERT_OK(ours.answer(200));
    // The 200 was held back until the 183 before it was acknowledged, so this PRACK sets it free
    // and the last message belongs to the INVITE.
    EXPECT_EQ(header(prack_with_offer(), "CSeq"), "2 INVITE");
    // The PRACKs have raised the number, but the ACK must carry the INVITE's. Afterwards 10 lies
    // above all those used.
    next.cseq = 2;
    ask("ACK");
    next.cseq = 10;
    expect_call_works(ours);
}

TEST_F(ScriptedCall, ChallengesAreAnsweredThroughoutTheCall)
{
    const auto expect_retry = [&](const std::string &request) {
        respond(request, 401, challenge);
        // For an INVITE the ACK of the 401 arrives as well, before the retry.
        const std::string retry = latest();
        EXPECT_EQ(start_line(retry), start_line(request));
        EXPECT_NE(header(retry, "Authorization"), "");
        return retry;
    };

    leg &caller = dial();
    respond(invite, 183, {}, sdp("8"), "first");
    // The retried INVITE is answered with payload type 0, and the early answer given to the first
    // attempt must not stand in its way.
    respond(expect_retry(invite), 200, {}, sdp("0"));
    EXPECT_EQ(body(only()), "");
    EXPECT_TRUE(caller.active().ends_with("RTP/AVP 0\r\n"));

    ASSERT_OK(caller.reinvite());
    respond(expect_retry(only()), 200, {}, sdp("8"));
    only();
    ASSERT_OK(caller.update());
    respond(expect_retry(only()), 200, {}, sdp("0"));
    // One success each for the 183, the 200, the re-INVITE and the UPDATE.
    EXPECT_EQ(caller.media, std::vector<xq_status>(4, XQ_SUCCESS));

    ASSERT_OK(caller.hang_up());
    expect_retry(only());
    // The BYE with credentials is left unanswered, and until it is settled the session does not
    // count as ended.
    pass(6s);
    EXPECT_EQ(caller.state(), XQSIP_INV_STATE_CONFIRMED);
}

TEST_F(ScriptedCall, A422IsRetriedOnlyForALongerInterval)
{
    const leg &caller = dial();
    respond(invite, 422, "Min-SE: 3600\r\n");
    const std::string retry = latest();
    // The list form proves that the old values were replaced and not joined by a second line.
    EXPECT_EQ(headers(retry, "Session-Expires"), std::vector<std::string>{"3600"});
    EXPECT_EQ(headers(retry, "Min-SE"), std::vector<std::string>{"3600"});
    // The retry already offered 3600 s, so asking again could not help and the call ends.
    respond(retry, 422, "Min-SE: 3600\r\n");
    EXPECT_TRUE(only().starts_with("ACK"));
    EXPECT_EQ(caller.inv->cause, 422);

    // Without the timer extension there is no interval to raise, so the first 422 is final.
    const leg &without_timers = dial({.options = 0});
    EXPECT_EQ(header(invite, "Supported"), "replaces, 100rel");
    respond(invite, 422, "Min-SE: 3600\r\n");
    EXPECT_EQ(without_timers.inv->cause, 422);

    leg &cancelled = dial();
    // The user has given up, so a 422 must not start a new INVITE: the ACK is all that is sent.
    ASSERT_OK(cancelled.hang_up(487));
    respond(invite, 422, "Min-SE: 3600\r\n");
    EXPECT_TRUE(only().starts_with("ACK"));
}

TEST_F(ScriptedCall, AFailedReinviteEndsOnlyADialogThatIsGone)
{
    leg &caller = connect();
    // None of these says that the dialog is gone. After each the offer must be withdrawn, or the
    // next reinvite() could not make a new one.
    for (const int code : {401, 422, 488, 491, 503, 603}) {
        ASSERT_OK(caller.reinvite()) << code;
        respond(only(), code);
        EXPECT_TRUE(only().starts_with("ACK"));
        EXPECT_EQ(xqmedia_sdp_neg_get_state(caller.inv->neg), XQMEDIA_SDP_NEG_STATE_DONE) << code;
    }

    ASSERT_OK(caller.reinvite());
    const std::string reinvite = only();
    ASSERT_OK(caller.cancel_reinvite());
    // A CANCEL may go out only after a provisional response, so the 100 sets it free. The next
    // line answers it with a 481, which concerns the CANCEL alone and must not end the call.
    respond(reinvite, 100);
    respond(only(), 481);
    respond(reinvite, 487);
    pass(40s);
    EXPECT_EQ(caller.state(), XQSIP_INV_STATE_CONFIRMED);

    peer.receive_all();
    ASSERT_OK(caller.reinvite());
    // As the answer to the re-INVITE itself, the same code means that the peer no longer knows the
    // dialog.
    respond(only(), 481);
    EXPECT_TRUE(latest().starts_with("BYE"));
    EXPECT_EQ(caller.inv->cause, 481);
}

TEST_F(ScriptedCall, ACancelLimitsTheWaitForTheFinalResponse)
{
    leg &caller = dial();
    respond(invite, 180);
    ASSERT_OK(caller.hang_up(487));
    respond(only(), 200);
    // The peer accepts the CANCEL but never ends the INVITE. The session waits 32 s for that, so
    // it is still there 100 ms before.
    pass(31900ms);
    EXPECT_EQ(caller.state(), XQSIP_INV_STATE_EARLY);
    pass(100ms);
    EXPECT_EQ(caller.state(), XQSIP_INV_STATE_DISCONNECTED);
}

TEST_F(ScriptedCall, ASessionEndsEvenWhenItsLastRequestCannotBeSent)
{
    leg &caller = dial();
    // The route set now leads to a tel URI, to which no request in the dialog can be sent.
    respond(invite, 200, "Record-Route: <tel:+123>\r\n", sdp("0"));
    EXPECT_NE(caller.reinvite(), XQ_SUCCESS);
    // The offer of the re-INVITE that failed has to be taken back.
    EXPECT_EQ(xqmedia_sdp_neg_get_state(caller.inv->neg), XQMEDIA_SDP_NEG_STATE_DONE);
    EXPECT_NE(caller.hang_up(), XQ_SUCCESS);
    EXPECT_EQ(caller.state(), XQSIP_INV_STATE_DISCONNECTED);
    EXPECT_EQ(caller.inv->cause, 200);

    const leg &redirected = dial();
    // Built directly, because respond() would add the peer's own Contact as a second target. The
    // only target left asks for a transport that cannot be used, so the call ends here.
    peer.send(response_to(invite, 302, "peer", "Contact: <sip:x@127.0.0.1;transport=sctp>\r\n"));
    EXPECT_EQ(redirected.state(), XQSIP_INV_STATE_DISCONNECTED);
}

TEST_F(ScriptedCall, AnOfferThatFailsInsideOnMediaUpdateSparesTheFreshDescriptions)
{
    leg &caller = dial();
    respond(invite, 200, "Record-Route: <tel:+123>\r\n", sdp("0"));
    // Runs in the middle of the peer's UPDATE. The new offer fails because of the route, and
    // undoing it must not discard the descriptions just agreed. Responses follow the Via header,
    // so the peer is still answered.
    caller.on_media = [&] { EXPECT_NE(caller.update(), XQ_SUCCESS); };

    EXPECT_TRUE(body(ask("UPDATE", sdp_type, sdp("8"))).ends_with("RTP/AVP 8\r\n"));
    EXPECT_TRUE(caller.active().ends_with("RTP/AVP 8\r\n"));
    expect_call_works(caller);
}

TEST_F(ScriptedCall, ARedirectionPlantsNoHeaderInTheCancelOrTheAck)
{
    leg &caller = dial();
    // The part after the question mark asks for an extra Route header in the new request.
    peer.send(response_to(invite, 302, "peer", "Contact: <" + peer.uri() + ";transport=udp?Route=planted>\r\n"));
    const std::string redirected = latest();
    // A provisional response has to come first, so that hanging up can send the CANCEL at once.
    respond(redirected, 180, {}, {}, "other");

    ASSERT_OK(caller.hang_up(487));
    const std::string cancel = only();
    respond(cancel, 200);
    respond(redirected, 487, {}, {}, "other");
    EXPECT_EQ(occurrences(redirected + cancel + only(), "planted"), 0U);
}

TEST_F(ScriptedCall, AReinviteThatStartsRingingAfterTheByeIsNotKeptForEver)
{
    ASSERT_OK(connect().reinvite());
    const std::string reinvite = only();
    EXPECT_EQ(status_code(ask("BYE")), 200);
    // A provisional response stops an INVITE's own timeout. Since the BYE has ended the session,
    // something else must end the transaction, and the count of 0 shows that it does.
    respond(reinvite, 180);

    pass(40s);
    EXPECT_EQ(xqsip_tsx_layer_get_tsx_count(), 0U);
}

TEST_F(ScriptedCall, ACalleeWhoseConnectionBreaksBeforeTheAckHangsUp)
{
    scripted_peer over_tcp{endpoint, XQSIP_TRANSPORT_TCP, 5072};
    // The Contact names the other peer, which listens apart from this connection, so a BYE can
    // still reach it after the connection is closed.
    over_tcp.send({.method = "INVITE", .via = "SIP/2.0/TCP 127.0.0.1", .extra = peer.contact()});
    ASSERT_OK(callee().answer(200));
    over_tcp.receive_all();
    // The 200 has been read, but the ACK can no longer come this way. The callee does not wait for
    // it and hangs up with cause 503.
    over_tcp.close_connection();
    respond(peer.receive(), 200);
    EXPECT_EQ(callee().inv->cause, 503);
}

TEST_F(ScriptedCall, ASecureDialogStaysOnSips)
{
    leg &caller = connect();
    // Set by hand, so the test needs no secured transport. From here on the peer's plain sip
    // Contact is not acceptable.
    caller.inv->dlg->secure = true;
    EXPECT_EQ(header(ask("UPDATE"), "Warning"), "381 test \"SIPS Required\"");
    EXPECT_EQ(status_code(ask("INVITE")), 480);
    ask("ACK");

    ASSERT_OK(caller.reinvite());
    respond(only(), 200, {}, sdp("0"));
    // The BYE arrives before the ACK, so it is taken singly and the ACK is left for only().
    const std::string bye = peer.receive();
    EXPECT_TRUE(bye.starts_with("BYE"));
    EXPECT_EQ(header(bye, "Warning"), "381 test \"SIPS Required\"");
    EXPECT_TRUE(only().starts_with("ACK"));
    EXPECT_EQ(caller.inv->cause, 480);
}

TEST_F(ScriptedCall, TheCalleeSettlesWhoRefreshes)
{
    // A caller without timer support leaves the refreshing to us, and we do not require the
    // extension. With support and no choice of its own, the caller refreshes and timer is
    // required. A choice it names is kept. Min-SE raises the interval, and values beyond 32 signed
    // bits are capped.
    const struct {
        const char *extra, *session_expires, *require;
    } cases[]{
        {"", "", ""},
        {"Session-Expires: 120\r\n", "120;refresher=uas", ""},
        {"Session-Expires: 120\r\nSupported: timer\r\n", "120;refresher=uac", "timer"},
        {"Session-Expires: 120;refresher=UAS\r\nSupported: timer\r\n", "120;refresher=uas", ""},
        {"Require: timer\r\nMin-SE: 2000\r\n", "2000;refresher=uas", ""},
        {"x: 4294967295\r\nMin-SE: 4294967295\r\n", "2147483647;refresher=uas", ""},
    };
    for (const auto &[extra, session_expires, require] : cases) {
        // Drops the last call's To and Call-ID but keeps the number rising.
        next = {.cseq = next.cseq};
        ASSERT_OK(be_called(extra + sdp_type).answer(200));
        const std::string response = only();
        EXPECT_EQ(header(response, "Session-Expires"), session_expires);
        EXPECT_EQ(header(response, "Require"), require);
        ask("ACK");
        // A refresh of ours falls due after half the interval, 60 s out of 120, so there must be
        // silence until now.
        pass(59s);
        EXPECT_EQ(latest(), "") << extra;
        ask("BYE");
    }
}

TEST_F(ScriptedCall, APeerWithoutUpdateIsRefreshedByReinviteOnceTheWayIsClear)
{
    leg &caller = connect("Session-Expires: 100\r\n");
    // With an interval of 100 s the refresh is due at 50 s. Our re-INVITE, begun at 49 s and open
    // until 52 s, blocks it, and it follows within a second once the way is clear.
    pass(49s);
    ASSERT_OK(caller.reinvite());
    const std::string in_the_way = only();
    respond(in_the_way, 100);
    pass(3s);
    respond(in_the_way, 488);
    only();

    pass(1s);
    const std::string refresh = peer.receive();
    EXPECT_TRUE(refresh.starts_with("INVITE"));
    EXPECT_EQ(header(refresh, "Session-Expires"), "100;refresher=uac");
    // A refresh repeats the agreed description, so the media do not change.
    EXPECT_EQ(body(refresh), caller.active());

    // A refusal is left to the expiry timer.
    respond(refresh, 491);
    // The steps add up to 99 s since the call was connected. The next second completes the
    // interval, and the session ends for want of a refresh.
    pass(46s);
    EXPECT_TRUE(latest().starts_with("ACK"));
    pass(1s);
    EXPECT_TRUE(latest().starts_with("BYE"));
    EXPECT_EQ(caller.inv->cause, 408);
}

TEST_F(ScriptedCall, ARefusedUpdateRefreshIsTriedWithAnOfferUnlessThePeerIsGone)
{
    // The first four mean that the peer or the dialog is gone, so the session ends with that code
    // as its cause. The 400 may just mean that an empty UPDATE is not understood, so it is tried
    // once more with an offer, and a second refusal leaves the call up.
    for (const int code : {408, 481, 502, 503, 400}) {
        const leg &caller = connect("Session-Expires: 100\r\nAllow: UPDATE\r\n");
        pass(50s);
        respond(only(), code);
        const std::string reaction = only();
        if (code == 400) {
            EXPECT_TRUE(reaction.starts_with("UPDATE") && !body(reaction).empty());
            respond(reaction, 400);
            EXPECT_EQ(status_code(ask("BYE")), 200);
        } else {
            EXPECT_TRUE(reaction.starts_with("BYE"));
            EXPECT_EQ(caller.inv->cause, code);
            respond(reaction, 200);
        }
    }
}

/// An owner that answers re-INVITEs and acknowledges in its own time.
struct slow_owner {
    slow_owner()
    {
        // By accepting the re-INVITE the owner takes on the answer. With on_send_ack set the ACK
        // is the owner's task too, so the CSeq number it needs is noted.
        switchboard::extra_callbacks = {
            .on_rx_reinvite = [](xqsip_inv_session *, const xqmedia_sdp_session *,
                                 xqsip_rx_data *) { return XQ_SUCCESS; },
            .on_send_ack = [](xqsip_inv_session *,
                              xqsip_rx_data *response) { owed.push_back(response->msg_info.cseq->number); },
        };
    }

    // Static because the callbacks capture nothing.
    static inline std::vector<int> owed;
};

// The order of the bases matters: slow_owner sets the callbacks before the switchboard within
// ScriptedCall is constructed.
class SlowOwnersCall : public slow_owner, public ScriptedCall {};

TEST_F(SlowOwnersCall, AcknowledgesAndAnswersLater)
{
    leg &caller = dial();
    respond(invite, 200, {}, sdp("0"));
    EXPECT_EQ(caller.state(), XQSIP_INV_STATE_CONNECTING);
    xqsip_tx_data *ack = nullptr;
    // The ACK must repeat the number of the INVITE it belongs to. at() throws if the callback has
    // not run.
    ASSERT_OK(xqsip_dlg_create_request(caller.inv->dlg, xqsip_get_ack_method(), owed.at(0), &ack));
    ASSERT_OK(xqsip_inv_send_msg(caller.inv, ack));
    const std::string sent = only();
    // A repeated 200 gets the same ACK again without the owner being asked, so owed does not grow.
    respond(invite, 200, {}, sdp("0"));
    EXPECT_EQ(only(), sent);
    EXPECT_EQ(owed.size(), 1U);

    caller.local = "";
    // Nothing goes back until the owner answers. The CANCEL then ends this re-INVITE with a 487,
    // the last message after the CANCEL's own response.
    EXPECT_EQ(ask("INVITE", sdp_type, sdp()), "");
    EXPECT_EQ(status_code(ask("CANCEL")), 487);
    ask("ACK");

    EXPECT_EQ(ask("INVITE", sdp_type, sdp("8")), "");
    caller.local = sdp();
    ASSERT_OK(caller.answer(200));
    EXPECT_TRUE(body(only()).ends_with("RTP/AVP 8\r\n"));
    ask("ACK");

    // Once more left unanswered. The BYE has to close it too, so the last message is the 487.
    ask("INVITE");
    EXPECT_EQ(status_code(ask("BYE")), 487);
}

} // namespace
