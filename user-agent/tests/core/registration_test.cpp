/*
 * Tests registration against a registrar played by the test itself, which picks the status code,
 * the reported address and the moment of each answer. The usual round is to take a REGISTER from
 * the peer, answer it, let the agent settle and step the frozen clock to the next request.
 * Requests have to be taken in the order they were sent, since one left behind would turn up in
 * the next read. The callbacks fill the global reports, where account numbers start from 0 in each
 * test. A second fixture does the same over a TCP connection that it can cut.
 */
#include "reports.hpp"

using namespace std::chrono_literals;
using namespace xq::test;

namespace {

const std::string challenge = "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n";

class Registration : public scripted_test {
protected:
    /// Answers with `seen`, such as "received=192.0.2.9;rport=7", in the Via.
    void answer_seeing(const std::string &seen, const std::string &request, int code, const std::string &extra = {})
    {
        std::string response = response_to(request, code, "peer", extra);
        peer.send(response.replace(response.find(";rport"), 6, ';' + seen));
        agent.settle();
    }
};

TEST_F(Registration, IsReportedAndShownInTheAccountsInformation)
{
    // This account has no registrar and takes number 0, which is why the reports at the end speak
    // of account 1.
    EXPECT_EQ(account_info(agent.add_account("local")).status_text, "does not register");
    EXPECT_EQ(xqsua_acc_set_registration(0, true), XQ_EINVALIDOP);

    xqsua_acc_config config = registering_account();
    // The zeros leave both times to the library, which then refreshes after 295 s. The clock
    // stands still between steps, so the remaining time can be compared exactly.
    config.reg_timeout = config.reg_delay_before_refresh = 0s;
    const xqsua_acc_id id = agent.add_account(config);
    EXPECT_EQ(account_info(id).status_text, "In Progress");
    answer(peer.receive(), 200);
    EXPECT_EQ(account_info(id).status, 200);
    EXPECT_EQ(account_info(id).expires, 295);
    answer(receive_after(295s), 200);

    ASSERT_OK(xqsua_acc_set_registration(id, false));
    answer(peer.receive(), 200);
    EXPECT_EQ(account_info(id).expires, -1);
    // There is no binding left to remove, so the second call fails and adds no report to the list
    // below.
    EXPECT_EQ(xqsua_acc_set_registration(id, false), XQ_EINVALIDOP);
    EXPECT_EQ(reports.take(), (lines{"register 1 200", "register 1 200", "unregister 1 200"}));
}

TEST_F(Registration, IsRetriedAroundItsIntervals)
{
    // The random number counts milliseconds from the lower end of the spread. For 60 s, 10 s and 1
    // the first retry comes at 60,000 - 10,000 + 1 = 50,001 ms, and the later one at 300,000 -
    // 10,000 + 1 = 290,001 ms. The number 19,999 gives the upper end, and without a spread the
    // number 7 changes nothing.
    struct {
        std::chrono::seconds first, spread;
        std::int32_t random_number;
        std::chrono::milliseconds first_delay, later_delay;
    } const cases[] = {
        {60s, 10s, 1, 50'001ms, 290'001ms},
        {60s, 10s, 19'999, 69'999ms, 309'999ms},
        {0s, 10s, 19'999, 9'999ms, 309'999ms},
        {60s, 0s, 7, 60s, 300s},
    };
    for (const auto &[first, spread, random_number, first_delay, later_delay] : cases) {
        random.set({random_number});
        xqsua_acc_config config = registering_account();
        config.reg_first_retry_interval = first;
        config.reg_retry_random_interval = spread;
        const xqsua_acc_id id = agent.add_account(config);

        answer(peer.receive(), 503);
        // The first failure is followed by the first interval, the second by the regular one. A
        // 403 is retried just as a 503 is.
        answer(receive_after(first_delay), 403);
        answer(receive_after(later_delay), 403);
        EXPECT_EQ(account_info(id).status, 403);
        ASSERT_OK(xqsua_acc_del(id));
    }
    // Each account was deleted with a retry still due, and none of those retries may fire in the
    // next hour.
    EXPECT_EQ(receive_after(1h), "");
}

TEST_F(Registration, IsNotRetriedAfterAnySuccessOrWhenUnwanted)
{
    const xqsua_acc_id id = agent.add_account(registering_account());
    // A 202 has to count as success as well. After a failure these same settings bring a retry
    // within a millisecond, so 60 s of silence are proof enough, and they end before the refresh
    // at 295 s.
    answer(peer.receive(), 202);
    EXPECT_EQ(receive_after(60s), "");

    ASSERT_OK(xqsua_acc_set_registration(id, false));
    // The failed removal is not repeated, because the account no longer wants a registration.
    answer(peer.receive(), 500);
    EXPECT_EQ(receive_after(1h), "");
}

TEST_F(Registration, IsRemovedWhenTheAccountGoesDuringARegister)
{
    const xqsua_acc_id id = agent.add_account(registering_account());
    answer(peer.receive(), 200);
    // The refresh is held back unanswered, so that the deletion falls into a running REGISTER. The
    // removal can then be sent once the answer is in.
    const std::string refresh = receive_after(295s);
    ASSERT_OK(xqsua_acc_del(id));
    answer(refresh, 200);

    const std::string removal = peer.receive();
    EXPECT_EQ(header(removal, "Expires"), "0");
    answer(removal, 200);
    EXPECT_EQ(receive_after(1h), "");
}

TEST_F(Registration, DropsTheAccountsCallsWhenARetryHasFailedToo)
{
    xqsua_acc_config config = registering_account();
    config.drop_calls_on_reg_fail = true;
    const xqsua_acc_id id = agent.add_account(config);
    const std::string request = peer.receive();
    // The first REGISTER is still unanswered here: the call has to be ringing before the
    // registration fails.
    ring_peer(id);

    answer(request, 503);
    // This also shows that the first failure left the call alone, as a CANCEL sent then would have
    // been found before the retry. The call has got no further than 180, so it ends with a CANCEL
    // and not a BYE.
    answer(receive_after(1ms), 503);
    EXPECT_TRUE(peer.receive().starts_with("CANCEL"));
    EXPECT_TRUE(agent.log.contains("Disconnecting 1 call(s) of account #0"));
}

TEST_F(Registration, FollowsTheAddressThatTheRegistrarSees)
{
    const std::string old_contact = "<sip:a%40b@127.0.0.1:5060;ob>";
    const std::string new_contact = "<sip:a%40b@192.0.2.9:7;ob>";
    const std::string seen = "received=192.0.2.9;rport=7";
    const auto start = [&](unsigned method) {
        xqsua_acc_config config = registering_account();
        // The escaped %40 has to come through the rewrite unchanged, since a bare @ would split
        // the URI elsewhere.
        config.id = "sip:a%40b@127.0.0.1";
        config.credentials = {credential("alice", "password")};
        config.contact_rewrite_method = method;
        return agent.add_account(config);
    };

    start(XQSUA_CONTACT_REWRITE_REPLACE);
    answer_seeing(seen, peer.receive(), 200);
    std::string request = peer.receive();
    // One request adds the new binding and removes the old one, so the registrar is not left with
    // both.
    EXPECT_EQ(headers(request, "Contact"), (lines{new_contact, old_contact + ";expires=0"}));
    EXPECT_TRUE(contains(header(request, "Via"), " 192.0.2.9:7;"));
    // A NAT that maps each request anew does not keep it going.
    answer_seeing("received=192.0.2.9;rport=8", request, 200);
    EXPECT_EQ(peer.receive_now(), "");

    start(XQSUA_CONTACT_REWRITE_UNREGISTER);
    answer_seeing(seen, peer.receive(), 200);
    request = peer.receive();
    // Contact and Expires are compared in one go: the old address with an expiry of 0.
    EXPECT_EQ(header(request, "Contact") + header(request, "Expires"), old_contact + "0");
    // The removal has had no answer, and the new registration comes all the same.
    request = peer.receive();
    EXPECT_EQ(headers(request, "Contact"), lines{new_contact});
    answer_seeing(seen, request, 200);

    start(XQSUA_CONTACT_REWRITE_ON_FAILURE);
    // The address is learnt from the challenge, so the request that carries the credentials
    // already has the new Contact. Nothing was bound to the old one, so nothing has to be removed.
    answer_seeing(seen, peer.receive(), 401, challenge);
    request = peer.receive();
    EXPECT_EQ(headers(request, "Contact"), lines{new_contact});
    answer_seeing(seen, request, 200);

    // The first two accounts were answered 200 twice but report one success each.
    EXPECT_EQ(reports.take(), (lines{"register 0 200", "register 1 200", "register 2 200"}));
}

TEST_F(Registration, RewritesOnlyForAnAddressWorthIt)
{
    // Each row has the Via parameters, the permission and the address expected in a second
    // REGISTER, or null where none may follow. Without rport the agent's own port 5060 stays, and
    // an IPv6 address gets its brackets. The last two rows are unusable even with the widest
    // permission: a percent-encoded line break, and a port one above the highest, 65535.
    const std::tuple<const char *, xqsua_contact_rewrite, const char *> cases[] = {
        {"received=10.0.0.9;rport=7", XQSUA_CONTACT_REWRITE_PUBLIC, "10.0.0.9:7"},
        {"received=2001:db8::1", XQSUA_CONTACT_REWRITE_PUBLIC, "[2001:db8::1]:5060"},
        {"rport=7", XQSUA_CONTACT_REWRITE_ALWAYS, "127.0.0.1:7"},
        {"rport=7", XQSUA_CONTACT_REWRITE_PUBLIC, nullptr},
        {"received=192.0.2.9", XQSUA_CONTACT_REWRITE_NEVER, nullptr},
        {"received=a%3e%0d%0aEvil:1", XQSUA_CONTACT_REWRITE_ALWAYS, nullptr},
        {"received=192.0.2.9;rport=65536", XQSUA_CONTACT_REWRITE_ALWAYS, nullptr},
    };
    for (const auto &[seen, permission, address] : cases) {
        SCOPED_TRACE(seen);
        xqsua_acc_config config = registering_account();
        config.allow_contact_rewrite = permission;
        const xqsua_acc_id id = agent.add_account(config);
        answer_seeing(seen, peer.receive(), 200);
        EXPECT_EQ(header(peer.receive_now(), "Contact"), address ? "<sip:alice@" + std::string{address} + ";ob>" : "");

        // A later request is built from what the account has kept, so the text must not show up
        // there either.
        ASSERT_OK(xqsua_im_typing(id, peer.uri(), true, nullptr));
        EXPECT_FALSE(contains(peer.receive(), "Evil"));
    }
}

TEST_F(Registration, AdoptsAUsableServiceRoute)
{
    xqsua_acc_config config = registering_account();
    config.proxies = {"sip:127.0.0.1:5070"};
    const xqsua_acc_id id = agent.add_account(config);

    // Nine routes, one here and eight from the loop, are more than the account accepts.
    std::string nine = "<sip:h;lr>";
    for (int i = 1; i < 9; ++i)
        nine += ", <sip:h;lr>";
    const std::string proxy = "<sip:127.0.0.1:5070;lr>";
    const lines three{proxy, "<sip:a;lr>", "<sip:b;lr>", "<sip:c;lr>"};
    // The order matters. The first row puts two header lines into one response, whose routes are
    // joined in order. The next three are refused as a whole and leave those routes in place, even
    // where the first entry is usable, as with "<sip:d;lr>". The last row replaces the routes and
    // does not append to them.
    const std::pair<std::string, lines> cases[] = {
        {"<sip:a;lr>, <sip:b;lr>\r\nService-Route: <sip:c;lr>", three},
        {"<sip:d;lr>, <tel:1>", three},
        {"<sip:", three},
        {nine, three},
        {"<sip:e;lr>", {proxy, "<sip:e;lr>"}},
    };
    for (const auto &[service_route, routes] : cases) {
        const std::string request = peer.receive();
        // The REGISTER itself keeps to the configured proxy; the service route is for other
        // requests.
        EXPECT_EQ(headers(request, "Route"), lines{proxy});
        answer(request, 200, "Service-Route: " + service_route + "\r\n");

        ASSERT_OK(xqsua_im_typing(id, "sip:bob@example.test", true, nullptr));
        EXPECT_EQ(headers(peer.receive(), "Route"), routes) << service_route;
        // This sends the REGISTER that the next round takes.
        ASSERT_OK(xqsua_acc_set_registration(id, true));
    }
}

TEST_F(Registration, KeepsItsMappingAliveUntilTheAccountGoes)
{
    xqsua_acc_config config = registering_account();
    config.keep_alive_interval = 15s;
    const xqsua_acc_id id = agent.add_account(config);
    answer(peer.receive(), 200);
    EXPECT_EQ(receive_after(15s), "\r\n");

    config.keep_alive_interval = 5s;
    config.keep_alive_data = "ping";
    ASSERT_OK(xqsua_acc_modify(id, config));
    // The new interval counts from the change, and nothing comes before it, so changing the
    // keep-alive does not register again.
    EXPECT_EQ(receive_after(5s), "ping");

    ASSERT_OK(xqsua_acc_del(id));
    answer(peer.receive(), 200);
    agent.advance(clock, 1min);
    EXPECT_EQ(agent.log.count("keep-alive packet"), 2u);
}

/// Plays the registrar over TCP.
class RegistrationOverTcp : public scripted_test {
protected:
    std::string receive()
    {
        std::string request;
        EXPECT_TRUE(agent.run_until([&] {
            if (!connection)
                connection = listener.accept(0ms);
            request += connection ? connection->receive(0ms).value_or("") : "";
            // TCP may deliver a request in pieces, so they are gathered up to the blank line that
            // ends a REGISTER without a body. A keep-alive of two line breaks ends in the same
            // way, hence the size check, and one in front of the request is trimmed off.
            return request.ends_with("\r\n\r\n") && request.size() > 4;
        }));
        return std::string{xq_str_ltrim(request)};
    }

    void reply(const std::string &response)
    {
        connection->send(response);
        // This takes the reports as well, so the next reply waits for one of its own.
        EXPECT_TRUE(agent.run_until([] { return !reports.take().empty(); }));
    }

    void disconnect()
    {
        // Without this the message of an earlier disconnection would end the wait at once.
        agent.log.clear();
        connection.reset();
        EXPECT_TRUE(agent.run_until([&] { return agent.log.contains("Disconnected notification"); }));
    }

    // UDP and TCP ports are separate, so the listener can use the peer's number.
    tcp_listener listener{5070};
    std::optional<tcp_peer> connection;
};

TEST_F(RegistrationOverTcp, UsesOutboundAndComesBackOnlyWhileWanted)
{
    const xqsua_acc_id id = agent.add_account(account_config("sip:alice@x", "sip:127.0.0.1:5070;transport=tcp"));
    const std::string request = receive();
    const std::string contact = header(request, "Contact");
    EXPECT_TRUE(contains(contact, ";transport=TCP;ob>;reg-id=1;+sip.instance=\"<urn:uuid:00000000-0000-0000-0000-0000"))
        << contact;
    // The listening port has no place in the Contact, as requests are to come back over the
    // connection that the agent opened.
    EXPECT_FALSE(contains(contact, ":5060"));
    EXPECT_EQ(header(request, "Supported"), "outbound, path");

    std::string response = response_to(request, 200, "peer", "Require: outbound\r\n");
    // The response is sent with an address that differs from the agent's own, yet it ends with
    // outbound active.
    reply(response.insert(response.find(";rport"), ";received=192.0.2.9"));
    EXPECT_TRUE(agent.log.contains("has SIP outbound active"));
    EXPECT_FALSE(agent.log.contains("Keep-alive timer started"));

    disconnect();
    // The lost connection brings a new REGISTER within 10 s, and receive() accepts the connection
    // it comes on.
    agent.advance(clock, 10s);
    reply(response_to(receive(), 200));

    ASSERT_OK(xqsua_acc_set_registration(id, false));
    reply(response_to(receive(), 200));
    disconnect();
    agent.advance(clock, 1h);
    // Once unregistered, the account lets the connection go and does not open another.
    EXPECT_FALSE(listener.accept(0ms));
}

} // namespace
