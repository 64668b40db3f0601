// Against Kamailio and dnsmasq.
#include "endpoint_test.hpp"

#include <tests/support/dnsmasq.hpp>
#include <tests/support/kamailio.hpp>

#include <algorithm>

namespace {

// Sends requests to real servers and waits for their codes. A test uses outcome_of for a request
// that is sent once, and authenticate for one that is repeated with credentials after a challenge.
// Both collect the codes in outcomes and clear it first, so only one such request may be under way
// at a time.
class RealServer : public endpoint_test {
protected:
    int outcome_of(xqsip::tdata_ref tdata)
    {
        outcomes.clear();
        // The returned status is dropped because the code that reaches the callback is what
        // counts, such as 502 for a name without an address.
        static_cast<void>(send_stateful(std::move(tdata)));
        EXPECT_TRUE(endpoint.run_until([this] { return !outcomes.empty(); }));
        // With no code in time the expectation above has failed already, and 0 matches no SIP
        // code.
        return outcomes.empty() ? 0 : outcomes.front();
    }

    /// The codes of a request and of its retries. `refusal` says why the last challenge was not answered.
    codes authenticate(xqsip::tdata_ref tdata, const char *password)
    {
        const xqsip_cred_info credential{.realm = "*", .scheme = "Digest", .username = "local", .data = password};
        // Each call starts the session afresh, so counting of nonce uses begins again at 1. The
        // session is a member because on_outcome needs it for as long as retries go on.
        EXPECT_OK(xqsip_auth_clt_init(&session, endpoint.pool()));
        EXPECT_OK(xqsip_auth_clt_set_credentials(&session, {&credential, 1}));
        outcomes.clear();
        refusal = XQ_SUCCESS;

        EXPECT_OK(xqsip_endpt_send_request_stateful(endpoint.get(), tdata.release(), -1, this, on_outcome));
        EXPECT_TRUE(endpoint.run_until([this] {
            // A challenge alone does not end the wait, since a retry is then on its way. It ends
            // with a refusal or with a code that is no challenge, so 401 followed by 200 ends at
            // the 200.
            return refusal != XQ_SUCCESS || (!outcomes.empty() && !xqsip_code_is_challenge(outcomes.back()));
        }));
        return outcomes;
    }

    // Passes itself on as the callback of each retry, so the chain goes on until a code is no
    // challenge or the session refuses to answer one. The refusal is stored for authenticate,
    // which waits for it.
    static void on_outcome(void *token, xqsip_event *event)
    {
        auto *self = static_cast<RealServer *>(token);
        self->outcomes.push_back(event->tsx->status_code);
        if (!xqsip_code_is_challenge(event->tsx->status_code))
            return;

        xqsip_tx_data *retry = nullptr;
        self->refusal = xqsip_auth_clt_reinit_req(&self->session, event->rdata, event->tsx->last_tx, &retry);
        if (self->refusal != XQ_SUCCESS)
            return;
        // A request repeated with credentials is a new transaction and needs a higher CSeq number.
        // It has to be raised before the retry is sent.
        ++xqsip_msg_find_hdr<xqsip_cseq_hdr>(retry->msg, XQSIP_H_CSEQ)->number;
        EXPECT_OK(xqsip_endpt_send_request_stateful(self->endpoint.get(), retry, -1, self, on_outcome));
    }

    xqsip_auth_session session;
    xq_status refusal = XQ_SUCCESS;
};

const strings transports{"udp", "tcp"};

TEST_F(RealServer, ChallengesAreAnsweredWithAndWithoutQop)
{
    for (const bool qop : {true, false}) {
        // The user's password contains a space and differs from the general one, so a 200 shows
        // that the right one was used unaltered.
        kamailio server{{.password = "other", .user_passwords = {{"local", "se cret"}}, .qop = qop}};
        for (const std::string &transport : transports) {
            SCOPED_TRACE(transport + (qop ? " with qop" : ""));
            const std::string target = server.uri() + ";transport=" + transport;

            xqsip::tdata_ref registration = request("REGISTER", target);
            // The host differs by transport, so the two registrations leave two bindings rather
            // than one. They belong to "peer", the user in the To header that request() writes.
            add_header(registration.get(), "Contact", "<sip:local@" + transport + ".test>");
            // authenticate gives its reference away. This second one keeps the message readable
            // afterwards, when the retry has added the credentials to it.
            const xqsip::tdata_ref sent = xqsip::share(registration.get());
            EXPECT_EQ(authenticate(std::move(registration), "se cret"), (codes{401, 200}));
            // The nonce count goes with qop, so it must be there with qop and missing without it.
            EXPECT_EQ(header(printed(sent.get()), "Authorization").find("nc=00000001") != std::string::npos, qop);

            // The registration is challenged with 401, as by a registrar, and the OPTIONS with
            // 407, as by a proxy.
            EXPECT_EQ(authenticate(request("OPTIONS", target), "se cret"), (codes{407, 200}));
            // Two requests, each sent once without and once with credentials, make four.
            EXPECT_EQ(occurrences(server.log(), "over " + transport), 4u);
        }
        EXPECT_EQ(server.bindings("peer").size(), 2u);

        // The old server is stopped and the endpoint drained before the next round starts another
        // server.
        server.stop();
        EXPECT_TRUE(endpoint.drain(clock));
    }
}

TEST_F(RealServer, AWrongPasswordEndsTheRetries)
{
    const kamailio server{{.password = "secret"}};
    for (const std::string &transport : transports) {
        const codes seen = authenticate(request("REGISTER", server.uri() + ";transport=" + transport), "wrong");

        // Which of the two it is depends on whether the server's nonce has changed meanwhile.
        EXPECT_TRUE(refusal == XQSIP_EFAILEDCREDENTIAL || refusal == XQSIP_EAUTHSTALECOUNT) << refusal;
        // The parentheses build as many 401s as there are codes. Braces would make a list of two
        // numbers.
        EXPECT_EQ(seen, codes(seen.size(), 401));
        EXPECT_LE(seen.size(), 4u);
    }
}

TEST_F(RealServer, ALooseRouteTakesARequestWhoseOwnHostIsUnreachable)
{
    const kamailio server;
    for (const std::string &transport : transports) {
        // The first host is from a range reserved for documentation, and a tel URI has no host at
        // all, so only the Route can lead to the server.
        for (const std::string target : {"sip:bob@192.0.2.1", "tel:+15551234"}) {
            xqsip::tdata_ref options = request("OPTIONS", target);
            add_header(options.get(), "Route", '<' + server.uri() + ";lr;transport=" + transport + '>');

            EXPECT_EQ(outcome_of(std::move(options)), 200);
            // The log shows the target unchanged: a loose route decides where the request goes,
            // not its request URI.
            EXPECT_EQ(occurrences(server.log(), "received OPTIONS " + target + " over " + transport), 1u);
        }
    }
}

TEST_F(RealServer, ARefusingSrvTargetIsPassedOverAndTheCancelGoesToTheSecond)
{
    // The lower SRV priority is tried first, so port 5071, where nothing listens, comes before the
    // peer on 5070.
    const dnsmasq dns{{dnsmasq::srv("_sip._tcp.example.test", "dead.example.test", 5071, 1),
                       dnsmasq::srv("_sip._tcp.example.test", "live.example.test", 5070, 2),
                       dnsmasq::host("dead.example.test", "127.0.0.1"),
                       dnsmasq::host("live.example.test", "127.0.0.1")}};
    endpoint.use_name_server();
    scripted_peer peer{endpoint, XQSIP_TRANSPORT_TCP, 5070};
    log_capture log;

    const xqsip::tdata_ref invite = request("INVITE", "sip:peer@example.test;transport=tcp");
    // Only a shared reference is sent, because the CANCEL is made from the INVITE later.
    ASSERT_OK(send_stateful(xqsip::share(invite.get())));
    const std::string received = peer.receive();
    EXPECT_EQ(log.count("TCP connect() error"), 1u);
    // A CANCEL may go out only once a provisional response has come.
    peer.send(response_to(received, 180));

    xqsip::tdata_ref cancel;
    ASSERT_OK(xqsip_endpt_create_cancel(endpoint.get(), invite.get(), cancel.out()));
    ASSERT_OK(send_stateful(std::move(cancel)));
    // The Via has to be the same, since its branch ties the CANCEL to the INVITE.
    EXPECT_EQ(header(peer.receive(), "Via"), header(received, "Via"));
    // Still one error, so the CANCEL went straight to the second target without trying the first
    // again.
    EXPECT_EQ(log.count("TCP connect() error"), 1u);
}

TEST_F(RealServer, NamesAreFoundBySrvOrARecordAndEndWith502WithoutAnAddress)
{
    const kamailio server{{.port = 5080}};
    const dnsmasq dns{{dnsmasq::srv("_sip._udp.example.test", "host.example.test", 5080),
                       dnsmasq::host("host.example.test", "127.0.0.1"), dnsmasq::host("six.example.test", "::1"),
                       dnsmasq::srv("_sip._udp.hollow.test", "six.example.test", 5080)}};
    endpoint.use_name_server();

    // A name without a port is looked up by SRV, one with a port by its address record. So
    // example.test, which has only an SRV record, still reaches port 5080. Six has only an IPv6
    // address, which does not count here, and hollow has an SRV record that leads to six.
    const std::pair<std::string, int> cases[] = {
        {"sip:example.test", 200},      {"sip:host.example.test:5080", 200}, {"sip:unknown.test", 502},
        {"sip:unknown.test:5080", 502}, {"sip:six.example.test:5080", 502},  {"sip:six.example.test", 502},
        {"sip:hollow.test", 502},
    };
    for (const auto &[target, code] : cases)
        EXPECT_EQ(outcome_of(request("OPTIONS", target)), code) << target;
    EXPECT_TRUE(endpoint.drain(clock));
}

TEST_F(RealServer, ThePresenceServerTakesASubscriptionAndNotifies)
{
    const kamailio server{{.presence = true}};
    xqsip::locked_dialog dlg;
    ASSERT_OK(xqsip_dlg_create_uac(xqsip_ua_instance(), endpoint.uri("local"), {}, server.uri("bob"), {}, &dlg));
    ASSERT_OK(xqsip_dlg_add_usage(dlg.get(), &app, nullptr));
    strings finished;
    app.on_transaction = [&](xqsip_transaction *tsx, xqsip_event *event) {
        // An arriving NOTIFY is answered here, since the dialog leaves that to its user. It then
        // completes with 200 and is noted like the SUBSCRIBE.
        if (tsx->state == XQSIP_TSX_STATE_TRYING)
            xqsip_dlg_respond(dlg.get(), event->rdata, 200);
        else if (tsx->state == XQSIP_TSX_STATE_COMPLETED && xqsip_code_is_success(tsx->status_code))
            finished.emplace_back(tsx->method.name.view());
    };

    xqsip_tx_data *subscribe = nullptr;
    ASSERT_OK(xqsip_dlg_create_request(dlg.get(), method_named("SUBSCRIBE"), -1, &subscribe));
    add_header(subscribe, "Event", "presence");
    ASSERT_OK(xqsip_dlg_send_request(dlg.get(), subscribe));

    EXPECT_TRUE(endpoint.run_until([&] { return finished.size() == 2; }));
    // The NOTIFY may overtake the answer to the SUBSCRIBE, so the names are counted and their
    // order is left open.
    EXPECT_EQ(std::ranges::count(finished, "NOTIFY"), 1);
    // The handler refers to locals of this test, while app lives on until the fixture ends.
    app.on_transaction = nullptr;
}

} // namespace
