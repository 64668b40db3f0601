// The four state machines, on the steered clock.
#include "endpoint_test.hpp"

namespace {

/// In milliseconds from the start.
using times = std::vector<long>;

constexpr auto udp = XQSIP_TRANSPORT_UDP;
constexpr auto tcp = XQSIP_TRANSPORT_TCP;

// The interval starts at 500 ms and doubles without a cap. After 31500 the next would be due at
// 63500, long after the transaction's end at 32000.
const times doubling{0, 500, 1500, 3500, 7500, 15500, 31500};
// The interval doubles up to 4 s and then stays there: 3500 to 7500 is the first full step, and
// 35500 would fall after the end at 32000.
const times doubling_to_t2{0, 500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500};

// Drives one transaction at a time from either side. start_client makes a client one, an incoming
// request makes a server one through on_request, and both leave it in tsx, which respond, clog and
// the tests then use. A newer transaction replaces the older one there.
class Transaction : public endpoint_test {
protected:
    Transaction()
    {
        // Only the last state is recorded, with the steered clock's time and the status code that
        // the transaction ended with.
        app.on_transaction = [this](xqsip_transaction *changed, xqsip_event *) {
            if (changed->state == XQSIP_TSX_STATE_TERMINATED) {
                ended_at.push_back(clock.elapsed().count());
                outcomes.push_back(changed->status_code);
            }
        };
        // A repeat that matches a living transaction is absorbed before it gets here, so
        // requests_seen counts the requests that were taken for new.
        app.on_request = [this](xqsip_rx_data *rdata) {
            ++requests_seen;
            xqsip::locked_tsx created;
            if (xqsip_tsx_create_uas(&app, rdata, &created) != XQ_SUCCESS)
                return false;
            tsx = created.get();
            xqsip_tsx_recv_msg(tsx, rdata);
            // The response is prepared once, and respond puts the wanted code into it later. A new
            // request replaces it along with tsx.
            EXPECT_OK(xqsip_endpt_create_response(endpoint.get(), rdata, 180, {}, response.out()));
            return true;
        };
    }

    void TearDown() override
    {
        // Members are destroyed only after TearDown, so without this the response would still hold
        // its memory while the base class takes the endpoint down.
        response.reset();
        endpoint_test::TearDown();
    }

    xq_status start_client(xq_str method, const std::string &target)
    {
        xqsip::tdata_ref tdata = request(method, target);
        xqsip::locked_tsx created;
        XQ_TRY(xqsip_tsx_create_uac(&app, tdata.get(), &created));
        tsx = created.get();
        return xqsip::send_or_terminate(tsx, std::move(tdata));
    }

    void respond(int code)
    {
        // The same message serves for each answer. Its printed text has to be invalidated, or the
        // old code would be sent again. Sending consumes one reference, so an extra one is handed
        // over and response stays usable.
        response->msg->status.code = code;
        xqsip_tx_data_invalidate_msg(response.get());
        EXPECT_OK(xqsip_tsx_send_msg(tsx, xqsip::share(response.get()).release()));
    }

    /// Fills the connection, so that whatever is sent next waits for the peer to read.
    void clog()
    {
        const std::string keep_alives(8'000'000, '\n');
        EXPECT_EQ(xqsip_tpmgr_send_raw(endpoint.tpmgr(), tcp, {}, nullptr, keep_alives, tsx->addr, nullptr, nullptr),
                  XQ_EPENDING);
    }

    /// Lets time pass up to `end`, and notes when the peer gets a message.
    void watch(scripted_peer &peer, std::chrono::milliseconds end)
    {
        // The peer is read before the time is checked, so a message due exactly at `end` still
        // counts. Time moves in steps of 100 ms, so a schedule can only state multiples of 100
        // exactly.
        for (;; pass(100ms)) {
            for (const std::string &message : peer.receive_all()) {
                arrivals.push_back(clock.elapsed().count());
                last = message;
            }
            if (clock.elapsed() >= end)
                return;
        }
    }

    xqsip_transaction *tsx = nullptr;
    xqsip::tdata_ref response;
    int requests_seen = 0;
    times arrivals;
    std::string last;
    times ended_at;
};

/// A message of the peer's: for a client a response, for a server its request again (0) or an ACK (-1).
struct step {
    // Counted from the start, like the clock that watch compares it with, and not from the step
    // before. Steps must therefore be listed in order of time.
    std::chrono::milliseconds at;
    int what;
};

struct schedule {
    const char *name;
    const char *method;
    xqsip_transport_type transport;
    /// What a server answers at once.
    codes answers;
    std::vector<step> steps;

    // When the peer gets a message, whether a first sending, a repeat or an ACK.
    times sent;
    // When the transaction terminates, which the schedules expect to happen exactly once.
    long end;
    int outcome;
};

// googletest finds this by its name and signature. PrintToStringParamName makes the test's name
// from it, so each row's name must be unique in its table and hold only letters, digits and
// underscores.
void PrintTo(const schedule &row, std::ostream *out)
{
    *out << row.name;
}

class timers : public Transaction, public testing::WithParamInterface<schedule> {
protected:
    void expect_schedule_kept()
    {
        // Runs well past the latest end in the tables, 131 s, so that a stray repeat or a second
        // termination would show up.
        watch(peer, 200s);
        EXPECT_EQ(arrivals, GetParam().sent);
        EXPECT_EQ(ended_at, times{GetParam().end});
        EXPECT_EQ(outcomes, codes{GetParam().outcome});
        EXPECT_EQ(xqsip_tsx_layer_get_tsx_count(), 0u);
    }

    // As a member of the derived class it is built after the endpoint in the base class and
    // destroyed before it.
    scripted_peer peer{endpoint, GetParam().transport};
};

using ClientTimers = timers;
using ServerTimers = timers;

TEST_P(ClientTimers, AreKept)
{
    ASSERT_OK(start_client(GetParam().method, peer.uri()));
    const std::string sent = peer.receive();
    // The first request was taken from the peer by receive, so watch won't see it. Its time is
    // entered by hand to match the leading 0 of each schedule.
    arrivals = {0};
    // In invite_d_repeats_the_ack, the 486 at 1 s stops the INVITE and draws an ACK at 1000, its
    // repeat at 9 s draws another at 9000, and the 180 at 10 s changes nothing. The end comes 32 s
    // after the first 486, at 33000. In other_e_at_t2_once_trying, the 100 at 1 s puts the next
    // repeat at 5000 instead of 1500, and the second 100 doesn't move it.
    for (const step &next : GetParam().steps) {
        watch(peer, next.at);
        peer.send(response_to(sent, next.what));
    }
    expect_schedule_kept();
}

// clang-format off
const schedule client_schedules[] = {
    {"invite_a_and_b", "INVITE", udp, {}, {}, doubling, 32000, 408},
    {"invite_b_alone", "INVITE", tcp, {}, {}, {0}, 32000, 408},
    {"invite_rings_for_long", "INVITE", udp, {}, {{1s, 180}, {2s, 180}, {100s, 200}}, {0, 500}, 100000, 200},
    {"invite_d_repeats_the_ack", "INVITE", udp, {}, {{1s, 486}, {9s, 486}, {10s, 180}}, {0, 500, 1000, 9000}, 33000, 486},
    {"invite_without_d", "INVITE", tcp, {}, {{1s, 486}}, {0, 1000}, 1000, 486},
    {"other_e_and_f", "OPTIONS", udp, {}, {}, doubling_to_t2, 32000, 408},
    {"other_f_alone", "OPTIONS", tcp, {}, {{1s, 100}}, {0}, 32000, 408},
    {"other_e_at_t2_once_trying", "OPTIONS", udp, {}, {{1s, 100}, {2s, 100}},
     {0, 500, 5000, 9000, 13000, 17000, 21000, 25000, 29000}, 32000, 408},
    {"other_k_absorbs_repeats", "OPTIONS", udp, {}, {{2s, 200}, {3s, 404}}, {0, 500, 1500}, 7000, 200},
    {"other_without_k", "OPTIONS", tcp, {}, {{2s, 404}}, {0}, 2000, 404},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rfc3261, ClientTimers, testing::ValuesIn(client_schedules), testing::PrintToStringParamName());

TEST_P(ServerTimers, AreKept)
{
    const sip_request incoming{.method = GetParam().method};
    peer.send(incoming);
    ASSERT_TRUE(endpoint.run_until([this] { return tsx != nullptr; }));
    // These go out before the clock moves, so they arrive at time 0.
    for (const int code : GetParam().answers)
        respond(code);
    // In invite_trying_only_on_demand, the 100 is repeated only when the INVITE comes again at 70
    // s. The 486 goes out at 80 s, its ACK comes at 80.1 s, and 5 s of absorbing repeats give the
    // end at 85100. A 486 that gets no ACK ends in 408 at 32000.
    for (const step &next : GetParam().steps) {
        watch(peer, next.at);
        if (next.what > 0)
            respond(next.what);
        else
            peer.send(next.what == 0 ? incoming : sip_request{.method = "ACK"});
    }
    expect_schedule_kept();
    EXPECT_EQ(requests_seen, 1);
}

// Both must stay below 1, since a positive step is taken for a status code. The server test
// compares with the bare values 0 and -1, so a change here needs one there.
constexpr int again = 0;
constexpr int ack = -1;

// A step with a code is our own later answer.
// clang-format off
const schedule server_schedules[] = {
    {"invite_g_and_h", "INVITE", udp, {486}, {}, doubling_to_t2, 32000, 408},
    {"invite_h_alone", "INVITE", tcp, {486}, {}, {0}, 32000, 408},
    {"invite_i_absorbs_repeats", "INVITE", udp, {486}, {{2s, ack}, {3s, ack}, {4s, again}}, {0, 500, 1500}, 7000, 486},
    {"invite_without_i", "INVITE", tcp, {486}, {{2s, ack}}, {0}, 2000, 486},
    {"invite_2xx_repeated_on_any_transport", "INVITE", tcp, {200}, {}, doubling_to_t2, 32000, 408},
    {"invite_ringing_repeated_each_minute", "INVITE", tcp, {100, 180}, {{130s, 486}, {131s, ack}},
     {0, 0, 60000, 120000, 130000}, 131000, 486},
    {"invite_trying_only_on_demand", "INVITE", udp, {100}, {{70s, again}, {80s, 486}, {80100ms, ack}},
     {0, 70000, 80000}, 85100, 486},
    {"other_j_answers_repeats", "OPTIONS", udp, {200}, {{5s, again}, {31s, again}}, {0, 5000, 31000}, 32000, 200},
    {"other_silent_while_trying", "OPTIONS", udp, {}, {{1s, again}, {2s, 200}}, {2000}, 34000, 200},
    {"other_without_j", "OPTIONS", tcp, {}, {{2s, 200}}, {2000}, 2000, 200},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rfc3261, ServerTimers, testing::ValuesIn(server_schedules), testing::PrintToStringParamName());

TEST_F(Transaction, AFloodOfRepeatedInvitesLeavesTheRetransmissionAtT2)
{
    scripted_peer peer{endpoint};
    peer.send(sip_request{.method = "INVITE"});
    // Relies on the handler having run by the time send returns, since respond uses the tsx and
    // response it sets.
    respond(486);
    for (int i = 0; i < 70; ++i)
        peer.send(sip_request{.method = "INVITE"});
    // One 486 for the first INVITE and one for each of the 70 repeats.
    EXPECT_EQ(peer.receive_all().size(), 71u);

    watch(peer, 10s);
    // The first timed repeat stays at 500, and the next come 4 s apart at once instead of at 1500.
    // Answers to repeats count toward the doubling, and 500 ms doubled 70 times wouldn't fit in 64
    // bits, so the cap has to hold.
    EXPECT_EQ(arrivals, (times{500, 4500, 8500}));
}

TEST_F(Transaction, TheAckOfAFailureRepeatsTheInviteWithThePeersTag)
{
    scripted_peer peer{endpoint};
    // The host in the URI is never looked up, because the Route leads to the peer. As that route
    // has lr, the URI stays in the start line, where the ACK must repeat it.
    xqsip::tdata_ref invite = request("INVITE", "sip:bob@far.test");
    add_header(invite.get(), "Route", '<' + peer.uri() + ";lr>");
    ASSERT_OK(send_stateful(std::move(invite)));
    const std::string sent = peer.receive();
    peer.send(response_to(sent, 486, "busy"));

    const std::string answer = peer.receive();
    EXPECT_EQ(start_line(answer), "ACK sip:bob@far.test SIP/2.0");
    for (const char *name : {"Via", "From", "Call-ID", "Route"})
        EXPECT_EQ(headers(answer, name), headers(sent, name));
    EXPECT_EQ(parameter(header(answer, "To"), "tag"), "busy");
    // The number must be the same while the method differs. stoi stops after the digits and so
    // leaves the method out.
    EXPECT_EQ(std::stoi(header(answer, "CSeq")), std::stoi(header(sent, "CSeq")));
}

TEST_F(Transaction, ACancelledInviteCanBeGivenATimeOut)
{
    scripted_peer peer{endpoint};
    ASSERT_OK(start_client("INVITE", peer.uri()));
    peer.send(response_to(peer.receive(), 180));
    pass(50s);

    // A ringing INVITE has no time limit of its own, so it still lives after 50 s. The limit
    // counts from this call: 50 s and 2 s give 52000.
    ASSERT_OK(xqsip_tsx_set_timeout(tsx, 2s));
    pass(10s);
    EXPECT_EQ(ended_at, times{52000});
    EXPECT_EQ(outcomes, codes{408});
}

TEST_F(Transaction, RequestsAreMatchedByBranchOrForOldPeersByTheirHeaders)
{
    scripted_peer peer{endpoint};
    // The cases share one peer and the clock stands still, so each meets the transactions made
    // before it and their order matters. A branch with the magic cookie matches in any letter case
    // and whatever the Call-ID, but not for another method. Without the cookie the headers decide:
    // "older" is a repeat of "old", while a new CSeq or Call-ID makes a new request.
    const std::pair<sip_request, bool> cases[] = {
        {{.method = "INVITE", .branch = "z9hG4bKone"}, true},
        {{.method = "INVITE", .branch = "Z9HG4BKONE", .call_id = "other"}, false},
        {{.method = "MESSAGE", .branch = "z9hG4bKone"}, true},
        {{.branch = "old"}, true},
        {{.branch = "older"}, false},
        {{.branch = "old", .cseq = 2}, true},
        {{.branch = "old", .call_id = std::string(3000, 'x')}, true},
    };
    for (const auto &[incoming, is_new] : cases) {
        requests_seen = 0;
        peer.send(incoming);
        EXPECT_EQ(requests_seen, is_new) << incoming.text();
    }
}

TEST_F(Transaction, OneBranchFromTwoSendersMakesTwoTransactions)
{
    scripted_peer first{endpoint, udp, 5070};
    scripted_peer second{endpoint, udp, 5071};
    first.send(sip_request{.method = "INVITE", .branch = "z9hG4bKsame"});
    // respond answers the newest transaction, so this must come before the second request, which
    // replaces tsx and response.
    respond(486);
    second.send(sip_request{
        .method = "INVITE", .branch = "z9hG4bKsame", .call_id = "other", .via = "SIP/2.0/UDP 127.0.0.2:5071;rport"});
    EXPECT_EQ(requests_seen, 2);
    respond(480);

    EXPECT_EQ(status_codes(first.receive_all()), codes{486});
    const strings answers = second.receive_all();
    ASSERT_EQ(status_codes(answers), codes{480});
    EXPECT_EQ(header(answers.front(), "Call-ID"), "other");
}

TEST_F(Transaction, AnAnswerGivenDuringAWriteFollowsItAndGetsItsTimer)
{
    scripted_peer peer{endpoint, tcp};
    peer.send(sip_request{.method = "INVITE"});
    clog();
    respond(180);
    // Sent while the 180 still waits for the socket. It must neither overtake the 180 nor lose its
    // repeat timer, which then fires at 500 and 1500.
    respond(200);

    EXPECT_EQ(status_code(peer.receive()), 180);
    EXPECT_EQ(status_code(peer.receive()), 200);
    watch(peer, 2s);
    EXPECT_EQ(arrivals, (times{500, 1500}));
}

TEST_F(Transaction, AFinalAnswerHeldBehindAWriteOutlivesItsTransaction)
{
    scripted_peer peer{endpoint, tcp};
    peer.send(sip_request{});
    clog();
    respond(100);
    // This edits and sends the message whose 100 is still waiting to be written. The peer must
    // nevertheless read 100 first and then 200.
    respond(200);
    endpoint.settle();
    // OPTIONS over TCP has no waiting time after its final answer, so the transaction is gone
    // while both answers are still unread.
    EXPECT_EQ(outcomes, codes{200});

    EXPECT_EQ(status_code(peer.receive()), 100);
    EXPECT_EQ(status_code(peer.receive()), 200);
    EXPECT_EQ(xqsip_tsx_layer_get_tsx_count(), 0u);
}

TEST_F(Transaction, AConnectionThatEndsTakesItsTransactionsAndPendingSendsAlong)
{
    // Counted before the connection and the transaction exist, so a return to this number shows
    // that both gave back their memory.
    const std::size_t pools = endpoint.pools_in_use();
    scripted_peer peer{endpoint, tcp};
    peer.send(sip_request{.method = "INVITE"});
    clog();
    respond(180);
    // Gives up the test's own reference, which would otherwise keep a pool in use and the count
    // from coming back.
    response.reset();
    peer.close_connection();

    EXPECT_TRUE(endpoint.run_until([&] { return endpoint.pools_in_use() == pools; }));
    EXPECT_EQ(outcomes, codes{503});
}

TEST_F(Transaction, APeerThatClosesRightAfterItsFinalAnswerLeavesNothing)
{
    for (const char *method : {"INVITE", "OPTIONS"}) {
        tcp_listener listener{5070};
        ASSERT_OK(start_client(method, "sip:127.0.0.1:5070;transport=tcp"));
        endpoint.settle();
        std::optional<tcp_peer> peer = listener.accept();
        // The 200 and the end of the connection reach the endpoint close together. The answer must
        // win, so the outcome is 200 and not the 503 of a lost connection.
        peer->send(response_to(peer->receive().value(), 200));
        peer.reset();

        EXPECT_TRUE(endpoint.run_until([this] { return endpoint.is_idle(); }));
    }
    EXPECT_EQ(outcomes, (codes{200, 200}));
}

TEST_F(Transaction, AStatefulRequestReportsExactlyOnce)
{
    scripted_peer peer{endpoint};
    ASSERT_OK(send_stateful(request("OPTIONS", peer.uri())));
    const std::string sent = peer.receive();
    // The provisional answers and the repeated 200 add nothing, so one 200 is recorded.
    for (const int code : {100, 180, 200, 200})
        peer.send(response_to(sent, code));

    EXPECT_EQ(send_stateful(request("OPTIONS", "sips:127.0.0.1")), XQSIP_EUNSUPTRANSPORT);
    EXPECT_EQ(send_stateful(request("OPTIONS", "sip:nowhere.invalid")), XQ_ERESOLVE);
    EXPECT_EQ(send_stateful(request("OPTIONS", peer.uri(), std::string(4000, 'x'))), XQSIP_EMSGTOOLONG);
    EXPECT_EQ(send_stateful(request("OPTIONS", "tel:1234")), XQSIP_ENOROUTESET);
    EXPECT_EQ(send_stateful(request("ACK", peer.uri())), XQ_EINVALIDOP);
    EXPECT_TRUE(endpoint.drain(clock));
    // The five refused sends add three outcomes, so two of them fail by their return value alone.
    EXPECT_EQ(outcomes, (codes{200, 503, 502, 503}));
}

TEST_F(Transaction, OneWhoseSendIsRefusedInStateNullIsTerminated)
{
    xqsip::tdata_ref tdata = request("OPTIONS", "sip:127.0.0.1:5070");
    // A saved route set by hand makes the send fail with XQ_EBUG. The transaction exists by then
    // and must still be ended, here with 503, or the endpoint would never become idle.
    tdata->saved_strict_route = xqsip_route_hdr_create(tdata->pool);
    tdata->saved_strict_route->name_addr.uri = tdata->msg->request.uri;

    EXPECT_EQ(send_stateful(std::move(tdata)), XQ_EBUG);
    endpoint.settle();
    EXPECT_EQ(outcomes, codes{503});
    EXPECT_TRUE(endpoint.is_idle());
}

TEST_F(Transaction, ABranchServesOneTransactionAndStoppingEndsThemAll)
{
    const xqsip::tdata_ref tdata = request("OPTIONS", "sip:127.0.0.1:5070");
    ASSERT_OK(send_stateful(xqsip::share(tdata.get())));
    // Sharing gives the same message with the same branch, so the second send finds the first
    // one's transaction. It is refused and adds no outcome, which is why destroying the endpoint
    // leaves two.
    EXPECT_EQ(send_stateful(xqsip::share(tdata.get())), XQ_EEXISTS);
    ASSERT_OK(send_stateful(request("INVITE", "sip:127.0.0.1:5070;transport=tcp")));

    log_capture log;
    xqsip_tsx_layer_dump(true);
    EXPECT_TRUE(log.contains(" Total 2 transactions"));
    EXPECT_EQ(log.count("|0|Calling"), 2u);

    endpoint.destroy();
    EXPECT_EQ(outcomes, (codes{503, 503}));
}

} // namespace
