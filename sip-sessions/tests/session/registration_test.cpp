/*
 * Drives a SIP registration client against a registrar played by the test, and in two tests
 * against a Kamailio server. A test creates the client through the fixture, sends a REGISTER or an
 * unregistration and answers it with chosen header lines. The client's callback turns each report
 * into an outcome, and the tests compare the collected list with the expected one. Refreshes fall
 * due when the test moves the steered clock, so the order is always answer first, then time, then
 * the next request.
 */
#include <sip-core/tests/support/scripted_peer.hpp>
#include <tests/support/kamailio.hpp>
#include <xqsip-session/registration.hpp>

using namespace std::chrono_literals;
using namespace xq::test;

namespace {

const std::string own_contact = "<sip:alice@127.0.0.1:5060>";
const std::string challenge = "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n";

// What one callback reported. The defaults let an expectation such as {200, 300} stand for no
// contacts and success, and the comparison covers all four fields.
struct outcome {
    int code;
    std::int32_t expiration;
    std::size_t contacts = 0;
    xq_status status = XQ_SUCCESS;

    bool operator==(const outcome &) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// outcome. Without it a failed comparison would print raw bytes.
void PrintTo(const outcome &o, std::ostream *out)
{
    *out << o.code << ", " << o.expiration << " s, " << o.contacts << " contacts, status " << o.status;
}

class Registration : public testing::Test {
protected:
    // Runs after a failed ASSERT too. The client is destroyed while the endpoint member still
    // exists, and only then is the endpoint drained.
    ~Registration() override
    {
        destroy();
        EXPECT_TRUE(endpoint.drain(clock));
    }

    // May be called repeatedly in one test, since it replaces the previous client. An ASSERT that
    // fails in here leaves only this function, not the calling test.
    void create(const std::string &server, std::uint32_t expires = 300, const std::string &contact = own_contact)
    {
        const auto on_outcome = [](const xqsip_regc_cbparam &param) {
            auto &test = *static_cast<Registration *>(param.token);
            // Recorded before a possible destroy(), so the outcome is kept even when the client
            // goes away inside its own callback.
            test.outcomes.push_back({param.code, param.expiration, param.contacts.size(), param.status});
            if (test.destroy_in_callback)
                test.destroy();
        };
        const xq_str contacts[]{contact};
        const xqsip_cred_info credentials[]{{.realm = "*", .username = "alice", .data = "secret"}};

        // The old client goes before the list is cleared, so nothing it reported can count for the
        // new one.
        destroy();
        outcomes.clear();
        ASSERT_OK(xqsip_regc_create(endpoint.get(), this, on_outcome, &regc));
        ASSERT_OK(xqsip_regc_init(regc, server, "sip:alice@example.test", "sip:alice@example.test", contacts, expires));
        ASSERT_OK(xqsip_regc_set_credentials(regc, credentials));
    }

    // The member is null before the library is entered, so a nested or repeated call cannot
    // destroy the same client twice. The first create() passes null here.
    void destroy() { xqsip_regc_destroy(std::exchange(regc, nullptr)); }

    xq_status send_register()
    {
        xqsip_tx_data *request = nullptr;
        XQ_TRY(xqsip_regc_register(regc, true, &request));
        return xqsip_regc_send(regc, request);
    }

    xq_status send_unregister()
    {
        xqsip_tx_data *request = nullptr;
        XQ_TRY(xqsip_regc_unregister(regc, &request));
        return xqsip_regc_send(regc, request);
    }

    xqsip_regc_info info() const
    {
        xqsip_regc_info result;
        EXPECT_OK(xqsip_regc_get_info(regc, &result));
        return result;
    }

    /// Returns the REGISTER.
    std::string answer(int code, const std::string &extra = {})
    {
        // The response is built from the request, which therefore has to arrive first. Since the
        // request is returned and not the response, a test can check what the client had sent
        // while the answer already triggers its next step. Each line in extra must end in CRLF.
        const std::string request = registrar.receive();
        registrar.send(response_to(request, code, "registrar", extra));
        return request;
    }

    /// The refresh is left unanswered.
    void expect_refresh_after(std::chrono::seconds delay)
    {
        // Must be called right after the answer that set the timer, because the remaining time is
        // compared before the clock moves.
        EXPECT_EQ(info().next_reg, delay.count());
        // Stops one second early to show that nothing is sent too soon. For 295 s the clock takes
        // 294 steps of a second, and the last second is added separately and its timers are run
        // once.
        endpoint.advance(clock, delay - 1s, 1s);
        EXPECT_FALSE(info().is_busy);
        clock.advance(1s);
        xqsip_endpt_handle_events(endpoint.get(), 0ms);
    }

    steered_random random;
    steered_clock clock;
    sip_endpoint endpoint;
    // Takes the endpoint, so it must be declared after it.
    scripted_peer registrar{endpoint};
    xqsip_regc *regc = nullptr;
    std::vector<outcome> outcomes;
    bool destroy_in_callback = false;
};

TEST_F(Registration, KeepsItsOwnBindingAtARealRegistrar)
{
    kamailio server{{.password = "secret", .min_expires = 120}};
    server.add_binding("alice", "sip:alice@127.0.0.9", 3000);
    const auto await_outcomes = [&](std::size_t count) {
        return endpoint.run_until([&] { return outcomes.size() == count; });
    };

    // 60 s lies below the server's minimum of 120 s and the server wants a password, yet only one
    // outcome is awaited: the client settles refusals that it can cure without reporting them. The
    // display name must not keep it from recognising its binding.
    create(server.uri(), 60, "\"Alice\" " + own_contact);
    ASSERT_OK(send_register());
    ASSERT_TRUE(await_outcomes(1));
    // The registrar's own clock may have ticked before it wrote its answer.
    const std::int32_t granted = outcomes[0].expiration;
    // The two contacts are the client's own and the one added for 127.0.0.9.
    EXPECT_EQ(outcomes[0], (outcome{200, granted, 2}));
    EXPECT_TRUE(granted == 120 || granted == 119);
    EXPECT_EQ(server.bindings("alice").size(), 2U);

    expect_refresh_after(std::chrono::seconds{granted} - 5s);
    ASSERT_TRUE(await_outcomes(2));
    EXPECT_EQ(outcomes[1].code, 200);

    ASSERT_OK(send_unregister());
    ASSERT_TRUE(await_outcomes(3));
    // Only the foreign binding is left in the answer, and unregistering must not touch it.
    EXPECT_EQ(outcomes[2], (outcome{200, 0, 1}));
    const std::vector<std::string> left = server.bindings("alice");
    ASSERT_EQ(left.size(), 1U);
    EXPECT_TRUE(left[0].starts_with("<sip:alice@127.0.0.9>"));
}

TEST_F(Registration, RefreshesShortlyBeforeExpiryOrAtRandom)
{
    // The first and fourth cases give the plain delay: 300 s less a margin of 5 s, and 5 s for a
    // lifetime of 4 s. The other delays equal the second number modulo twice the plain delay: 1179
    // modulo 590 is 589, 591 modulo 590 is 1, and 19 modulo 10 is 9.
    const struct {
        const char *expires;
        std::vector<std::int32_t> random;
        std::chrono::seconds delay;
    } cases[]{
        {"300", {1}, 295s},    {"300", {6, 590 + 589, 1}, 589s}, {"300", {12, 591, 1}, 1s}, {"4", {1}, 5s},
        {"4", {6, 19, 1}, 9s},
    };
    for (const auto &c : cases) {
        create(registrar.uri());
        ASSERT_OK(send_register());
        // Set between the REGISTER and its answer, because handling the answer fixes the delay.
        random.set(c.random);
        const std::string first = answer(200, "Expires: " + std::string{c.expires} + "\r\n");

        expect_refresh_after(c.delay);
        EXPECT_TRUE(info().is_busy);
        const std::string refresh = answer(403);
        // A refresh continues the same registration, so it keeps the Call-ID and raises CSeq by
        // one.
        EXPECT_EQ(header(refresh, "Call-ID"), header(first, "Call-ID"));
        EXPECT_EQ(std::stoi(header(refresh, "CSeq")), std::stoi(header(first, "CSeq")) + 1);
        // After the 403 no further refresh is planned, which next_reg shows as -1.
        EXPECT_EQ(info().next_reg, -1);
    }
}

TEST_F(Registration, ANewMarginMovesTheRefresh)
{
    create(registrar.uri());
    ASSERT_OK(send_register());
    answer(200);
    // The answer names no time, so the requested 300 s hold. A margin of 301 s would put the
    // refresh before the present and is refused, while 100 s moves it to 200 s.
    EXPECT_EQ(xqsip_regc_set_delay_before_refresh(regc, 301), XQ_ETOOBIG);
    ASSERT_OK(xqsip_regc_set_delay_before_refresh(regc, 100));
    expect_refresh_after(200s);
    answer(200);
}

TEST_F(Registration, FindsItsBindingTimeInTheAnswer)
{
    // Eleven foreign bindings, one more than the ten contacts that an outcome reports.
    std::string others;
    for (int i = 0; i < 11; ++i)
        others += "Contact: <sip:other@127.0.0." + std::to_string(i + 2) + ">;expires=50\r\n";
    // Another display name, so that the binding has to be found by its URI.
    const std::string own = "Contact: \"Renamed\" " + own_contact;

    // The own contact's parameter wins over the Expires header, even in twelfth place. Of two own
    // contacts the last counts. A single foreign contact is taken for ours rewritten, hence 50,
    // but among eleven foreign ones none is, so the requested 300 s stay. A time too large for 32
    // bits is capped.
    const struct {
        std::string extra;
        outcome expected;
    } cases[]{
        {others + own + ";expires=70\r\nExpires: 80\r\n", {200, 70, 10}},
        {own + ";expires=70\r\n" + own + ";expires=60\r\n", {200, 60, 2}},
        {own + "\r\nExpires: 80\r\n", {200, 80, 1}},
        {"Contact: <sip:rewritten@127.0.0.2>;expires=50\r\nExpires: 80\r\n", {200, 50, 1}},
        {others, {200, 300, 10}},
        {"Contact: *\r\n", {200, 300, 0}},
        {own + ";expires=99999999999\r\n", {200, INT32_MAX, 1}},
    };
    for (const auto &[extra, expected] : cases) {
        create(registrar.uri());
        ASSERT_OK(send_register());
        answer(200, extra);
        EXPECT_EQ(outcomes, std::vector{expected}) << extra;
        EXPECT_EQ(info().next_reg, expected.expiration - 5);
    }
}

TEST_F(Registration, AsksForALongerTimeWhileThatCanHelp)
{
    create(registrar.uri());
    ASSERT_OK(send_register());
    // Each line checks one request and provokes the next. 300 s grow to the 400 s demanded. A 423
    // without Min-Expires then leads to one try with 3601 s, and a further one is reported.
    EXPECT_EQ(header(answer(423, "Min-Expires: 400\r\n"), "Expires"), "300");
    EXPECT_EQ(header(answer(423), "Expires"), "400");
    EXPECT_EQ(header(answer(423), "Expires"), "3601");
    ASSERT_OK(send_register());
    // The demand equals what was just asked for, so repeating the request could not help and the
    // refusal is reported at once.
    answer(423, "Min-Expires: 3601\r\n");

    EXPECT_EQ(outcomes, (std::vector<outcome>{{423, 3601}, {423, 3601}}));
    EXPECT_TRUE(registrar.receive_all().empty());
}

TEST_F(Registration, ReportsARefusedPasswordAndASilentRegistrar)
{
    create(registrar.uri());
    ASSERT_OK(send_register());
    EXPECT_EQ(send_register(), XQSIP_EBUSY);
    // The first challenge is answered with the credentials. The same challenge again means they
    // were refused, and the client gives up.
    answer(401, challenge);
    answer(401, challenge);
    ASSERT_OK(send_register());
    // 32 s is 64 times the 500 ms of SIP's timer T1, after which an unanswered request counts as a
    // 408.
    endpoint.advance(clock, 32s);
    EXPECT_EQ(outcomes, (std::vector<outcome>{{401, 300, 0, XQSIP_EFAILEDCREDENTIAL}, {408, 300}}));
}

TEST_F(Registration, RecoversFromASendThatMadeNoTransaction)
{
    create("tel:+123");
    // A tel URI names no host to send to. The failure is returned here and not reported to the
    // callback, and it must not leave the client busy.
    EXPECT_EQ(send_register(), XQSIP_ENOROUTESET);

    xqsip_hdr_list routes;
    // With lr the registrar is a loose router: the request goes there while its request URI stays
    // the tel URI.
    const std::string route = '<' + registrar.uri() + ";lr>";
    routes.push_back(xqsip_parse_hdr(endpoint.pool(), "Route", route));
    ASSERT_OK(xqsip_regc_set_route_set(regc, routes));
    ASSERT_OK(xqsip_regc_set_via_sent_by(regc, {"192.0.2.1", 5099}, endpoint.udp()));
    ASSERT_OK(send_register());
    const std::string request = answer(200);
    EXPECT_EQ(header(request, "Route"), route);
    EXPECT_TRUE(header(request, "Via").starts_with("SIP/2.0/UDP 192.0.2.1:5099"));
    EXPECT_EQ(outcomes, (std::vector<outcome>{{200, 300}}));
    EXPECT_EQ(info().transport, endpoint.udp());
}

TEST_F(Registration, RemovesAReplacedContactOnce)
{
    using lines = std::vector<std::string>;
    const xq_str moved[]{"<sip:alice@127.0.0.2>;expires=99"};
    const xq_str malformed[]{"<sip:"};

    create(registrar.uri());
    ASSERT_OK(xqsip_regc_update_contact(regc, moved));
    // A contact that cannot be parsed must leave the accepted one in place.
    EXPECT_EQ(xqsip_regc_update_contact(regc, malformed), XQSIP_EINVALIDURI);
    // Setting the same contact again must not put it on the list of contacts to remove.
    ASSERT_OK(xqsip_regc_update_contact(regc, moved));
    ASSERT_OK(send_register());
    EXPECT_EQ(headers(answer(200), "Contact"), (lines{moved[0].ptr, own_contact + ";expires=0"}));
    ASSERT_OK(send_unregister());
    // The first contact was removed by the REGISTER before and is not named again. The new one's
    // own expires=99 gives way to 0.
    EXPECT_EQ(headers(answer(200), "Contact"), lines{"<sip:alice@127.0.0.2>;expires=0"});
}

TEST_F(Registration, AHookRewritesTheContactOfAChallengedRequest)
{
    create(registrar.uri());
    // The hook fills in contacts only for the 401, so the request that carries the credentials is
    // the one that changes.
    ASSERT_OK(xqsip_regc_set_reg_tsx_cb(regc, [](xqsip_regc_tsx_cb_param &param) {
        if (param.cbparam.code == 401)
            param.contacts.emplace().push_back("<sip:alice@192.0.2.1>");
    }));
    ASSERT_OK(send_register());
    answer(401, challenge);
    EXPECT_EQ(headers(answer(200), "Contact"), std::vector<std::string>{"<sip:alice@192.0.2.1>"});
}

TEST_F(Registration, ADestroyedClientFinishesItsRequestInSilence)
{
    // Counted before a client exists, so the final comparison also covers what the client itself
    // holds.
    const std::size_t idle_pools = endpoint.pools_in_use();
    create(registrar.uri());
    ASSERT_OK(send_unregister());
    destroy();
    answer(401, challenge);
    // The destroyed client still answers the challenge, otherwise the binding would stay at the
    // registrar.
    EXPECT_NE(header(answer(200), "Authorization"), "");
    EXPECT_TRUE(outcomes.empty());

    create(registrar.uri());
    destroy_in_callback = true;
    ASSERT_OK(send_register());
    answer(200);
    // A surviving refresh timer would fire after 295 s and show up as another REGISTER.
    endpoint.advance(clock, 600s, 1s);
    EXPECT_TRUE(registrar.receive_all().empty());
    EXPECT_EQ(endpoint.pools_in_use(), idle_pools);
}

TEST_F(Registration, AnUnregistrationWaitsForTheRegistrationUnderWay)
{
    const std::size_t idle_pools = endpoint.pools_in_use();
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "destroyed meanwhile" : "kept");
        create(registrar.uri());
        ASSERT_OK(send_register());
        // Accepted while the REGISTER is unanswered, but held back until then. Another
        // registration is refused meanwhile.
        ASSERT_OK(send_unregister());
        EXPECT_EQ(send_register(), XQSIP_EBUSY);
        if (destroyed)
            destroy();

        EXPECT_EQ(header(answer(200), "Expires"), "300");
        EXPECT_EQ(header(answer(401, challenge), "Expires"), "0");
        const std::string answered = answer(200);
        EXPECT_EQ(header(answered, "Expires"), "0");
        EXPECT_NE(header(answered, "Authorization"), "");
        // Long enough to show that the 200 for the registration left no refresh behind.
        endpoint.advance(clock, 600s, 1s);
        EXPECT_TRUE(registrar.receive_all().empty());
        const std::vector<outcome> reported{{200, 300}, {200, 0}};
        EXPECT_EQ(outcomes, destroyed ? std::vector<outcome>{} : reported);
    }
    // The fixture's destructor would come too late for the pool count.
    destroy();
    EXPECT_TRUE(endpoint.drain(clock));
    EXPECT_EQ(endpoint.pools_in_use(), idle_pools);
}

TEST_F(Registration, DestructionRacesWithTheRefresh)
{
    static std::atomic<int> registered = 0;
    const xq_str contacts[]{own_contact};
    kamailio server;
    endpoint.start_workers(3);

    for (int round = 1; round <= 100; ++round) {
        // The token carries the round number instead of a pointer, so a late callback touches
        // nothing of the test's. In round 7 it changes the counter from 6 to 7, and a refresh
        // reported later in that round finds 7 and changes nothing.
        const auto count_first_success = [](const xqsip_regc_cbparam &param) {
            int previous = static_cast<int>(reinterpret_cast<std::intptr_t>(param.token)) - 1;
            registered.compare_exchange_strong(previous, previous + 1);
        };
        ASSERT_OK(xqsip_regc_create(endpoint.get(), reinterpret_cast<void *>(std::intptr_t{round}), count_first_success,
                                    &regc));
        ASSERT_OK(xqsip_regc_init(regc, server.uri(), server.uri("alice"), server.uri("alice"), contacts, 10));
        ASSERT_OK(send_register());
        ASSERT_TRUE(wait_until([&] { return registered == round; }));

        // A lifetime of 10 s makes the refresh due after 5 s. In odd rounds this thread runs
        // timers beside the three workers, in even rounds it goes straight to the destruction, so
        // the two meet at different points.
        clock.advance(5s);
        if (round % 2)
            xqsip_endpt_handle_events(endpoint.get(), 0ms);
        destroy();
    }
    // The workers must stop before the server and the fixture are taken down.
    endpoint.stop_workers();
}

} // namespace
