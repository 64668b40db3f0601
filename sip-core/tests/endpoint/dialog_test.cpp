/*
 * Drives dialogs as client and as server against a scripted peer, and checks the text that goes
 * out as well as the state that stays behind. The fixture's `dlg` holds the current dialog locked:
 * a test creates one as client, or the request hook does so as server when the peer writes from
 * outside a dialog. send() returns a request as the peer received it, preview() shows one without
 * sending it, and ask() puts a request into the dialog and returns the code of the response. The
 * codes of ended transactions gather in `outcomes`.
 */
#include "endpoint_test.hpp"

namespace {

// The fork callback is a free function without a context argument, so a test hooks in through this
// variable. TearDown clears it, because it would otherwise reach into the next test.
std::function<xqsip_dialog *(xqsip_dialog *, xqsip_rx_data *)> on_fork;

xqsip_dialog *forward_fork(xqsip_dialog *first, xqsip_rx_data *response)
{
    return on_fork ? on_fork(first, response) : first;
}

/// The application accepts dialogs and holds the latest in `dlg`, and answers 200 to whatever else comes within one.
class Dialog : public endpoint_test {
protected:
    Dialog() : endpoint_test{{.ua = {forward_fork}}}
    {
        app.on_request = [this](xqsip_rx_data *rdata) {
            if (xqsip_rdata_get_dlg(rdata))
                return false;
            // Takes the place of the dialog that the last request made. A refusal stays in
            // `created` for the test to read.
            created = xqsip_dlg_create_uas(xqsip_ua_instance(), rdata, "<sip:local@contact>", &dlg);
            if (created == XQ_SUCCESS) {
                EXPECT_OK(xqsip_dlg_add_usage(dlg.get(), &app, nullptr));
                EXPECT_OK(xqsip_dlg_respond(dlg.get(), rdata, first_answer));
            }
            return true;
        };
        app.on_transaction = [this](xqsip_transaction *tsx, xqsip_event *event) {
            // INFO is left without an answer on purpose, to show what the dialog does when none of
            // its usages responds.
            if (tsx->state == XQSIP_TSX_STATE_TRYING && tsx->method.name != "INFO")
                xqsip_dlg_respond(xqsip_tsx_get_dlg(tsx), event->rdata, 200);
            else if (tsx->state == XQSIP_TSX_STATE_TERMINATED)
                outcomes.push_back(tsx->status_code);
        };
    }

    void TearDown() override
    {
        on_fork = nullptr;
        // Lets go of the dialog and its lock before the endpoint is taken down.
        dlg.reset();
        endpoint_test::TearDown();
    }

    xq_status create_client(const std::string &target)
    {
        return xqsip_dlg_create_uac(xqsip_ua_instance(), "sip:local@here", endpoint.uri("local"), target, {}, &dlg);
    }

    /// The request as the peer gets it.
    std::string send(xq_str method, std::int32_t cseq = -1)
    {
        // A cseq of -1 takes the dialog's next number; an ACK passes the number of its INVITE
        // instead.
        xqsip_tx_data *tdata = nullptr;
        EXPECT_OK(xqsip_dlg_create_request(dlg.get(), method_named(method), cseq, &tdata));
        EXPECT_OK(xqsip_dlg_send_request(dlg.get(), tdata));
        return peer.receive();
    }

    // Leaves the INVITE unanswered and returns it, so that each test can build its own responses
    // from it. The usage is added first, so that the application hears of the transaction from the
    // start.
    std::string call()
    {
        EXPECT_OK(create_client(peer.uri()));
        EXPECT_OK(xqsip_dlg_add_usage(dlg.get(), &app, nullptr));
        return send("INVITE");
    }

    /// What a request would look like now.
    std::string preview(xq_str method = "BYE")
    {
        // Dropped unsent, and without spending a CSeq number: the first test previews twice after
        // INVITE 1 and still sends its next INVITE as 2.
        xqsip::tdata_ref tdata;
        EXPECT_OK(xqsip_dlg_create_request(dlg.get(), method_named(method), -1, tdata.out()));
        return printed(tdata.get());
    }

    /// The code that the peer's request within the dialog gets; 0 for none.
    int ask(sip_request incoming)
    {
        // A new branch makes each request a transaction of its own; with the old one it would pass
        // for a repeat.
        incoming.branch += std::to_string(++branches);
        // The dialog's own tag in To is what places the request within it.
        incoming.to += ";tag=" + std::string{dlg->local.info->tag.view()};
        peer.send(incoming);
        const strings responses = peer.receive_all();
        // Kept so that a test can look at the reason phrase as well as the code.
        last = responses.empty() ? "" : responses.back();
        return status_code(last);
    }

    scripted_peer peer{endpoint};
    xqsip::locked_dialog dlg;
    xq_status created = XQ_EUNKNOWN;
    int first_answer = 200;
    int branches = 0;
    std::string last;
};

TEST_F(Dialog, AClientNumbersItsRequestsAndLearnsThePeerFromTheResponses)
{
    // The first CSeq comes from a random value. 0x18001 has bits 0, 15 and 16 set, and the result
    // of 1 shows that the upper two are cut off.
    random.set({0x18001});
    const std::string invite = call();
    EXPECT_EQ(header(invite, "CSeq"), "1 INVITE");
    EXPECT_EQ(header(invite, "Contact"), "<sip:local@127.0.0.1:5060>");

    // Without a tag, a response neither establishes the dialog nor teaches it anything about the
    // peer.
    peer.send(response_to(invite, 100, ""));
    EXPECT_EQ(dlg->state, XQSIP_DIALOG_STATE_NULL);
    EXPECT_EQ(xqsip_dlg_remote_has_cap(dlg.get(), XQSIP_H_ALLOW, {}, "UPDATE"), XQSIP_DIALOG_CAP_UNKNOWN);

    peer.send(response_to(invite, 180, "peer",
                          "Record-Route: <sip:far;lr>, <sip:near;lr>\r\nContact: <sip:early>\r\nAllow: BYE\r\n"
                          "Allow: update\r\n"));
    EXPECT_EQ(dlg->state, XQSIP_DIALOG_STATE_ESTABLISHED);
    EXPECT_EQ(start_line(preview()), "BYE sip:early SIP/2.0");
    // A client uses the recorded route in reverse, so the proxy listed last becomes its first hop.
    EXPECT_EQ(headers(preview(), "Route"), (strings{"<sip:near;lr>", "<sip:far;lr>"}));

    // The 200 replaces both the route and the target that the 180 had set. The new route leads to
    // the peer itself, so what follows does arrive there.
    const std::string proxy = '<' + peer.uri() + ";lr>";
    peer.send(response_to(invite, 200, "peer", "Record-Route: " + proxy + "\r\nContact: <sip:final>\r\n"));
    EXPECT_EQ(header(send("ACK", 1), "CSeq"), "1 ACK");
    // Learned from the 180, where it was written in lower case, and kept although the 200 brought
    // no Allow. INFO is now known to be missing, no longer merely unknown.
    EXPECT_EQ(xqsip_dlg_remote_has_cap(dlg.get(), XQSIP_H_ALLOW, {}, "UPDATE"), XQSIP_DIALOG_CAP_SUPPORTED);
    EXPECT_EQ(xqsip_dlg_remote_has_cap(dlg.get(), XQSIP_H_ALLOW, {}, "INFO"), XQSIP_DIALOG_CAP_UNSUPPORTED);

    const std::string again = send("INVITE");
    EXPECT_EQ(header(again, "CSeq"), "2 INVITE");
    // The answer to a second INVITE moves the target but must not change the route, which the BYE
    // below confirms.
    peer.send(response_to(again, 200, "peer", "Record-Route: <sip:late;lr>\r\nContact: <sip:moved>\r\n"));

    const std::string bye = send("BYE");
    EXPECT_EQ(start_line(bye), "BYE sip:moved SIP/2.0");
    EXPECT_EQ(headers(bye, "Route"), strings{proxy});
    EXPECT_EQ(header(bye, "CSeq"), "3 BYE");
    EXPECT_EQ(parameter(header(bye, "To"), "tag"), "peer");
    EXPECT_EQ(header(bye, "Contact"), "");
}

TEST_F(Dialog, TheFirstTargetsUriHeadersAreKeptForTheFirstRequest)
{
    ASSERT_OK(create_client("Bob <sip:bob@far?Subject=hi&CSeq=planted&Require=one%2Ctwo>"));
    EXPECT_EQ(dlg->remote.info_str, "\"Bob\" <sip:bob@far>");
    // Subject and Require are kept, while CSeq is left out because a URI must not set it. The %2C
    // turns into a comma, so Require holds two values.
    EXPECT_EQ(dlg->inv_hdr.size(), 2u);
    EXPECT_TRUE(xqsip_generic_array_hdr_contains(xqsip_hdr_find<xqsip_generic_array_hdr>(dlg->inv_hdr, XQSIP_H_REQUIRE),
                                                 "two"));
    // The kept headers are for the first INVITE and must not appear in other requests.
    EXPECT_EQ(header(preview(), "Subject"), "");

    EXPECT_EQ(create_client("<sip:unclosed"), XQSIP_EINVALIDURI);
}

TEST_F(Dialog, APeersContactCannotPlantHeadersInOurRequests)
{
    // The "*" is passed over and the SIP address after it is used, but without the headers in its
    // URI.
    const std::string contact = "Contact: *, <sip:peer@far?Event=planted&Subject=planted>\r\n";
    peer.send(response_to(call(), 200, "peer", contact));
    EXPECT_EQ(start_line(preview()), "BYE sip:peer@far SIP/2.0");
    EXPECT_EQ(occurrences(preview(), "planted"), 0u);

    // The same contact now arrives in a request that makes us the server, and after that in an
    // UPDATE that moves the target.
    peer.send(sip_request{.method = "INVITE", .extra = contact});
    ASSERT_OK(created);
    EXPECT_EQ(occurrences(preview(), "planted"), 0u);

    EXPECT_EQ(ask({.method = "UPDATE", .cseq = 2, .extra = "Contact: <sip:moved?Event=planted>\r\n"}), 200);
    EXPECT_EQ(start_line(preview()), "BYE sip:moved SIP/2.0");
    EXPECT_EQ(occurrences(preview(), "planted"), 0u);
}

TEST_F(Dialog, AServerNeedsACreatingMethodAndASipContact)
{
    // A missing contact, a "*" and a tel address are each a bad request, whereas MESSAGE fails
    // because it cannot create a dialog at all.
    const xq_status bad_request = xqsip_status_from_code(400);
    const std::pair<sip_request, xq_status> cases[] = {
        {{.method = "INVITE"}, bad_request},
        {{.method = "INVITE", .extra = "Contact: *\r\n"}, bad_request},
        {{.method = "SUBSCRIBE", .extra = "Contact: <tel:1234>\r\n"}, bad_request},
        {{.method = "MESSAGE", .extra = peer.contact()}, XQ_EINVALIDOP},
    };
    for (const auto &[incoming, status] : cases) {
        peer.send(incoming);
        EXPECT_EQ(created, status);
        // A refused request must not leave a half-made dialog or transaction behind.
        EXPECT_TRUE(endpoint.is_idle());
    }

    // Addresses that are too long to print do not prevent the dialog; a marker takes the place of
    // their text.
    const std::string endless = "<sip:" + std::string(200, 'x') + "@host>";
    peer.send(sip_request{.method = "INVITE", .from = endless + ";tag=peer", .to = endless, .extra = peer.contact()});
    ASSERT_OK(created);
    EXPECT_EQ(dlg->local.info_str, "<-error: uri too long->");
    EXPECT_EQ(dlg->remote.info_str, "<-error: uri too long->");
}

TEST_F(Dialog, AServersResponsesGetTheHeadersThatTheirCodeCallsFor)
{
    const xq_str values[] = {"x"};
    ASSERT_OK(xqsip_endpt_add_capability(endpoint.get(), XQSIP_H_ALLOW, values));
    ASSERT_OK(xqsip_endpt_add_capability(endpoint.get(), XQSIP_H_SUPPORTED, values));
    const std::pair<int, std::string> cases[] = {
        {100, ""},
        {180, "tag Contact Allow"},
        {200, "tag Contact Allow Supported"},
        {302, "tag Contact"},
        {405, "tag Allow"},
        {486, "tag"},
    };
    for (const auto &[code, expected] : cases) {
        first_answer = code;
        // The branch includes the code, so that each round is a new INVITE and not a repeat of the
        // last.
        peer.send(sip_request{.method = "INVITE",
                              .branch = "z9hG4bK" + std::to_string(code),
                              .extra = peer.contact() + "Record-Route: <sip:near;lr>, <sip:far;lr>\r\n"});
        const std::string response = peer.receive();

        // Collects what is present, in a fixed order. A header counts when it occurs exactly once,
        // so a doubled one would be missing from the text and fail the comparison.
        std::string found = dlg->local.info->tag == parameter(header(response, "To"), "tag") ? "tag" : "";
        for (const std::string name : {"Contact", "Allow", "Supported"})
            found += headers(response, name).size() == 1 ? ' ' + name : "";
        EXPECT_EQ(found, expected);
        // A 100 carries no tag of ours, so it leaves the dialog unestablished.
        EXPECT_EQ(dlg->state, code == 100 ? XQSIP_DIALOG_STATE_NULL : XQSIP_DIALOG_STATE_ESTABLISHED);
    }
    // A server keeps the recorded order, whereas a client reverses it.
    EXPECT_EQ(headers(preview(), "Route"), (strings{"<sip:near;lr>", "<sip:far;lr>"}));
}

TEST_F(Dialog, AResponseIsReusedForTheNextAndACancelFindsItsDialogByTheBranch)
{
    // A provisional answer keeps the INVITE open, so that there is something to cancel.
    first_answer = 180;
    peer.send(sip_request{.method = "INVITE", .extra = peer.contact()});
    peer.send(sip_request{.method = "CANCEL", .branch = "z9hG4bKother"});
    peer.send(sip_request{.method = "CANCEL"});
    // The 180 answers the INVITE, the 481 the CANCEL with a foreign branch, and the 200 the one
    // whose branch matches.
    EXPECT_EQ(status_codes(peer.receive_all()), (codes{180, 481, 200}));

    const xqsip::locked_tsx invite = xqsip_tsx_layer_find_tsx("s$z9hG4bKpeer$127.0.0.1:0$");
    ASSERT_TRUE(invite);
    // Turns the 180 that was sent last into a 487 in place, instead of building a new response.
    ASSERT_OK(xqsip_dlg_modify_response(dlg.get(), invite->last_tx, 487, {}));
    ASSERT_OK(xqsip_dlg_send_response(dlg.get(), invite.get(), invite->last_tx));
    const std::string response = peer.receive();
    EXPECT_EQ(start_line(response), "SIP/2.0 487 Request Terminated");
    // The 180 had a Contact, which has to be removed, since a refusal does not carry one.
    EXPECT_EQ(header(response, "Contact"), "");
}

TEST_F(Dialog, OneThatAPeerMadeOverTcpKeepsTheConnectionUntilItEnds)
{
    scripted_peer caller{endpoint, XQSIP_TRANSPORT_TCP, 5071};
    caller.send(sip_request{.method = "INVITE", .extra = caller.contact()});
    ASSERT_OK(created);
    EXPECT_EQ(status_code(caller.receive()), 200);

    // Long after its transaction, which holds the connection, has gone.
    endpoint.advance(clock, 100s, 1s);
    EXPECT_EQ(connections(), 1u);
    // Ends the dialog and with it the last hold on the connection, which then closes within the 40
    // seconds that follow.
    dlg.reset();
    endpoint.advance(clock, 40s, 1s);
    EXPECT_EQ(connections(), 0u);
}

TEST_F(Dialog, RequestsOutOfOrderOrForNobodyAreRefused)
{
    peer.send(sip_request{.method = "INVITE", .cseq = 5, .extra = peer.contact()});
    peer.receive();

    // The number of the INVITE itself is already used; a request needs a higher one.
    EXPECT_EQ(ask({.cseq = 5}), 500);
    EXPECT_EQ(start_line(last), "SIP/2.0 500 Invalid CSeq");
    // Gaps are allowed, so 7 may follow 5, but 6 then comes too late.
    EXPECT_EQ(ask({.cseq = 7}), 200);
    // A late ACK must not open the way for replays.
    EXPECT_EQ(ask({.method = "ACK", .cseq = 5}), 0);
    EXPECT_EQ(ask({.cseq = 6}), 500);

    // The refusal comes from the dialog itself, because the application leaves INFO alone.
    EXPECT_EQ(ask({.method = "INFO", .cseq = 8}), 500);
    EXPECT_EQ(start_line(last), "SIP/2.0 500 Unhandled by dialog usages");
    EXPECT_EQ(ask({.from = "<sip:stranger@far>;tag=other", .cseq = 9}), 481);
    // The right tags but another call; had the dialog taken it, CSeq 10 would be spent.
    EXPECT_EQ(ask({.call_id = "another", .cseq = 10}), 481);
    EXPECT_EQ(ask({.cseq = 10}), 200);

    // Neither finds a dialog, but an ACK never gets a response, so the single 481 belongs to the
    // BYE.
    peer.send(sip_request{.method = "ACK", .branch = "z9hG4bKack", .to = "<sip:local@here>;tag=unknown"});
    peer.send(sip_request{.method = "BYE", .to = "<sip:local@here>;tag=unknown"});
    EXPECT_EQ(status_codes(peer.receive_all()), codes{481});
}

TEST_F(Dialog, LivesUntilItsLastSessionAndItsLastTransactionHaveGone)
{
    const std::size_t pools = endpoint.pools_in_use();
    const std::string invite = call();
    xqsip_dialog *kept = dlg.get();
    // Keeps the dialog alive once `dlg` is reset, which is why `kept` may still be used.
    xqsip_dlg_inc_session(kept, &app);
    // Binds the dialog to the UDP transport; the reference count at the end shows that this hold
    // is given back.
    xqsip_dlg_set_transport(kept, {endpoint.udp()});
    peer.send(response_to(invite, 200, "peer", peer.contact()));
    dlg.reset();

    const std::string call_id = header(invite, "Call-ID");
    const std::string tag = parameter(header(invite, "From"), "tag");
    EXPECT_FALSE(xqsip_ua_find_dialog("other", tag, "peer"));
    EXPECT_FALSE(xqsip_ua_find_dialog(call_id, tag, "other"));
    // Call-ID and remote tag both have to match, but the tag does so without regard to case.
    dlg = xqsip_ua_find_dialog(call_id, tag, "PEER");
    ASSERT_EQ(dlg.get(), kept);
    // This thread holds the dialog's lock, so only another thread can find it busy.
    std::thread{[&] {
        xqsip::locked_dialog found;
        EXPECT_EQ(xqsip_ua_try_find_dialog(call_id, tag, "peer", &found), XQ_EBUSY);
    }}.join();

    peer.send(response_to(send("BYE"), 200));
    // Stands for a timer that still refers to the dialog's group lock and so keeps its memory from
    // being released.
    xq::group_ref armed_timer{kept->grp_lock};
    xqsip_dlg_dec_session(kept, &app);
    dlg.reset();
    // With the session gone, only the finished BYE transaction holds the dialog. It lingers for 5
    // seconds over UDP, so the dialog is still there at 4.9 and gone at 5.0.
    pass(4900ms);
    EXPECT_EQ(xqsip_ua_get_dlg_set_count(), 1u);
    pass(100ms);
    EXPECT_EQ(xqsip_ua_get_dlg_set_count(), 0u);

    // A timer that fires late still finds memory to lock.
    EXPECT_FALSE(xqsip::locked_dialog { kept } -> dlg_set);
    // Gives up the last reference, after which the dialog's pools have to be back.
    armed_timer.reset();
    EXPECT_EQ(endpoint.pools_in_use(), pools);
    EXPECT_EQ(endpoint.udp()->ref_cnt, 1);

    // A repeated 200 for the ended call finds no dialog and is merely logged.
    log_capture log;
    peer.send(response_to(invite, 200));
    EXPECT_TRUE(log.contains("Received strayed 2xx response"));
}

TEST_F(Dialog, ItsTransactionsMemoryGoesWhileItLivesOn)
{
    peer.send(response_to(call(), 200, "peer", peer.contact()));
    const std::size_t pools = endpoint.pools_in_use();
    const std::size_t used = xq_pool_get_used_size(dlg->pool);
    // Both sides send 50 target refreshes. Each makes a transaction and brings a Contact, so a
    // leak or a growing dialog pool would add up.
    for (int cseq = 1; cseq <= 50; ++cseq) {
        peer.send(response_to(send("UPDATE"), 200, "peer", peer.contact()));
        EXPECT_EQ(ask({.method = "UPDATE",
                       .call_id = std::string{dlg->call_id->value.view()},
                       .cseq = cseq,
                       .extra = peer.contact()}),
                  200);
    }
    // Long enough for the transactions on both sides to end, as the server's wait 32 seconds for
    // repeats over UDP.
    pass(32s);
    EXPECT_EQ(endpoint.pools_in_use(), pools);
    // Refreshing the target again and again must not use up more of the dialog's own pool.
    EXPECT_EQ(xq_pool_get_used_size(dlg->pool), used);
}

TEST_F(Dialog, ARequestThatCannotBeSentLeavesNothingBehind)
{
    for (const auto &[target, status] :
         {std::pair{"sips:127.0.0.1", XQSIP_EUNSUPTRANSPORT}, {"tel:1", XQSIP_ENOROUTESET}}) {
        ASSERT_OK(create_client(target));
        ASSERT_OK(xqsip_dlg_add_usage(dlg.get(), &app, nullptr));
        xqsip_tx_data *invite = nullptr;
        ASSERT_OK(xqsip_dlg_create_request(dlg.get(), xqsip_get_invite_method(), -1, &invite));
        // The first target asks for a secure transport that is not available; the second is a
        // telephone number, which gives no address to send to.
        EXPECT_EQ(xqsip_dlg_send_request(dlg.get(), invite), status);

        dlg.reset();
        endpoint.settle();
        EXPECT_TRUE(endpoint.is_idle());
    }
    // Two requests failed, but just one of them shows up as an ended transaction.
    EXPECT_EQ(outcomes, codes{503});
}

TEST_F(Dialog, UsagesHearOfTheEndOnceWhenOneOfThemEndsTheTransaction)
{
    test_module impatient{endpoint, XQSIP_MOD_PRIORITY_DIALOG_USAGE};
    // Ends the transaction from within a notification about it, so a second notification starts
    // before the first is over.
    impatient.on_transaction = [](xqsip_transaction *tsx, xqsip_event *) { xqsip_tsx_terminate(tsx, 487); };
    const std::string invite = call();
    ASSERT_OK(xqsip_dlg_add_usage(dlg.get(), &impatient, nullptr));

    peer.send(response_to(invite, 180));
    // The application hears of the end from the inner notification and must not hear of it again
    // when the outer one goes on.
    EXPECT_EQ(outcomes, codes{487});
    EXPECT_EQ(dlg->tsx_count, 0);
}

TEST_F(Dialog, ALargeAckFallsBackToUdp)
{
    peer.send(response_to(call(), 200, "peer", peer.contact()));
    xqsip_tx_data *ack = nullptr;
    ASSERT_OK(xqsip_dlg_create_request(dlg.get(), xqsip_get_ack_method(), 1, &ack));
    // Makes the ACK larger than the size from which SIP prefers TCP. This peer answers over UDP
    // alone, so the request reaches it only by falling back.
    add_header(ack, "Subject", std::string(1300, 'x'));
    ASSERT_OK(xqsip_dlg_send_request(dlg.get(), ack));
    EXPECT_TRUE(peer.receive().starts_with("ACK "));
}

TEST_F(Dialog, ASecondForksAnswerGetsItsOwnDialogWhichAcknowledgesAndAuthenticatesByItself)
{
    // Makes a dialog for the second answer and hangs it up at once. The BYE's transaction keeps
    // the fork alive after the lock is released on return.
    on_fork = [](xqsip_dialog *first, xqsip_rx_data *response) {
        xqsip::locked_dialog fork;
        xqsip_tx_data *bye = nullptr;
        EXPECT_OK(xqsip_dlg_fork(first, response, &fork));
        EXPECT_OK(xqsip_dlg_create_request(fork.get(), xqsip_get_bye_method(), -1, &bye));
        EXPECT_OK(xqsip_dlg_send_request(fork.get(), bye));
        return fork.get();
    };
    const std::string invite = call();
    const xqsip_cred_info credential{"*", "Digest", "local", 0, "pw"};
    // Set on the first dialog before it forks; the retry at the end shows that the fork has the
    // credentials too.
    ASSERT_OK(xqsip_auth_clt_set_credentials(&dlg->auth_sess, {&credential, 1}));
    peer.send(response_to(invite, 200, "first", peer.contact()));
    peer.send(response_to(invite, 200, "second", "Contact: <sip:second@127.0.0.1:5070>\r\n"));

    // The BYE arrives first because the callback sends it, and the ACK for the fork follows
    // without the test asking for one.
    const std::string bye = peer.receive();
    EXPECT_EQ(start_line(bye), "BYE sip:second@127.0.0.1:5070 SIP/2.0");
    const std::string ack = peer.receive();
    EXPECT_EQ(start_line(ack), "ACK sip:second@127.0.0.1:5070 SIP/2.0");
    EXPECT_EQ(parameter(header(ack, "To"), "tag"), "second");
    // The first dialog keeps its own peer although another one has answered.
    EXPECT_EQ(dlg->remote.info->tag, "first");

    log_capture log;
    // Our tag, but another call's 2xx: no fork of ours.
    std::string other_call = invite;
    const std::string call_id = header(invite, "Call-ID");
    other_call.replace(other_call.find(call_id), call_id.size(), "another");
    peer.send(response_to(other_call, 200, "third"));
    EXPECT_TRUE(log.contains("Received strayed 2xx"));
    EXPECT_EQ(peer.receive_all(), strings{});

    xqsip_ua_dump(true);
    EXPECT_TRUE(log.contains("  [out] [est]  To: <sip:peer@127.0.0.1>;tag=first"));
    EXPECT_TRUE(log.contains("    [forked] [est]  To: <sip:peer@127.0.0.1>;tag=second"));

    // The set outlives the dialog that began it.
    dlg.reset();
    // The first dialog has gone, yet the fork still answers a challenge to its BYE, with a
    // credential and the next CSeq number.
    peer.send(response_to(bye, 401, "second", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n"));
    const std::string retry = peer.receive();
    EXPECT_NE(header(retry, "Authorization"), "");
    EXPECT_EQ(std::stoi(header(retry, "CSeq")), std::stoi(header(bye, "CSeq")) + 1);
    peer.send(response_to(retry, 200));
    EXPECT_TRUE(endpoint.drain(clock));
}

TEST_F(Dialog, AnEarlyDialogFollowsTheForkThatSpokeLastUnlessTheCallbackDropsIt)
{
    const std::string invite = call();
    peer.send(response_to(invite, 180, "first", "Supported: timer\r\n"));
    peer.send(response_to(invite, 180, "second"));
    // Without a callback of the test's own, a provisional answer with another tag moves the same
    // dialog to the new peer.
    EXPECT_EQ(dlg->remote.info->tag, "second");
    // What the first peer said it supports must not be taken for a statement of the second.
    EXPECT_FALSE(xqsip_dlg_get_remote_cap_hdr(dlg.get(), XQSIP_H_SUPPORTED));

    // Returning null drops the response, so the third tag leaves no trace in the dialog.
    on_fork = [](xqsip_dialog *, xqsip_rx_data *) { return nullptr; };
    peer.send(response_to(invite, 180, "third"));
    EXPECT_EQ(dlg->remote.info->tag, "second");
}

} // namespace
