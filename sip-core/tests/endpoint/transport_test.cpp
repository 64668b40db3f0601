/*
 * Checks over real loopback sockets and a steered clock what the UDP and TCP transports do with
 * broken, oversized, slow and numerous peers, and how long connections live. Requests come in
 * through the endpoint's handler, which answers statelessly unless a test replaces it to create
 * dialogs or transactions that hold a connection. Peers see the answers, while refusals and
 * closures are mostly read from the captured log, which tests clear between cases. Sockets are
 * served only while the endpoint is run, so helpers that wait for a peer have to run it meanwhile.
 */
#include "endpoint_test.hpp"

#include <tests/support/sipp.hpp>
#include <xqsip/dialog/dialog.hpp>
#include <xqsip/transport/tcp_transport.hpp>
#include <xqsip/transport/udp_transport.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace {

constexpr auto tcp = XQSIP_TRANSPORT_TCP;

class Transport : public endpoint_test {
protected:
    // The default for each test. Those that need a dialog, a transaction or a special answer
    // assign app.on_request anew.
    Transport() { answer_all_statelessly(); }

    /// OPTIONS is answered without a dialog; any other request gets a dialog of its own and `code`. One that succeeds
    /// keeps its dialog, which is added to `kept`, until the test ends it.
    void answer_in_dialogs(int code, std::vector<xqsip_dialog *> &kept)
    {
        // `kept` is captured by reference, so the vector must live for as long as requests can
        // still arrive.
        app.on_request = [this, code, &kept](xqsip_rx_data *rdata) {
            if (rdata->msg_info.msg->request.method.name == "OPTIONS") {
                EXPECT_OK(xqsip_endpt_respond_stateless(endpoint.get(), rdata, 200));
                return true;
            }
            xqsip::locked_dialog dlg;
            EXPECT_OK(xqsip_dlg_create_uas(xqsip_ua_instance(), rdata, endpoint.uri("local"), &dlg));
            EXPECT_OK(xqsip_dlg_add_usage(dlg.get(), &app, nullptr));
            if (code < 300) {
                // The session count keeps the dialog, and with it the use of its connection, after
                // the answer is sent. The test has to lower it again with xqsip_dlg_dec_session.
                xqsip_dlg_inc_session(dlg.get(), &app);
                kept.push_back(dlg.get());
            }
            EXPECT_OK(xqsip_dlg_respond(dlg.get(), rdata, code));
            return true;
        };
    }

    static void expect_served(scripted_peer &peer)
    {
        peer.send(sip_request{});
        EXPECT_EQ(status_code(peer.receive()), 200);
    }

    xqsip::transport_ref connect(const xq_sockaddr &remote)
    {
        // The caller's reference keeps the connection in use. Letting go of the result starts its
        // idle time.
        xqsip::transport_ref acquired;
        EXPECT_OK(xqsip_endpt_acquire_transport(endpoint.get(), tcp, remote, {}, acquired.out()));
        return acquired;
    }

    /// Connections that say nothing, about one in 10 ms, from hosts that each keep to what one host may hold.
    std::vector<tcp_peer> flood(std::size_t count)
    {
        std::vector<tcp_peer> silent;
        while (silent.size() < count) {
            // With 16 hosts taking turns, 100 connections give no host more than 7, below the
            // limit of 16 for one address. Any refusal is then due to the total and not to one
            // host.
            silent.emplace_back(endpoint.address(), host_of_many("127.0.1.", silent.size()));
            endpoint.advance(clock, 10ms, 10ms);
        }
        // The caller must keep the vector, since destroying it would close the connections from
        // the peers' side.
        return silent;
    }

    /// One of 16 addresses on loopback, by turns.
    static xq_sockaddr host_of_many(const std::string &prefix, std::size_t turn)
    {
        // Turns 0 to 15 give the endings 1 to 16, and turn 16 starts again at 1. Port 0 leaves the
        // choice of port to the system.
        return address(prefix + std::to_string(1 + turn % 16), 0);
    }

    /// All that comes back on a new connection until the phone closes it; `reset` tells whether it reset it. The data
    /// may be more than the sockets hold, since it is sent while the endpoint reads.
    std::string exchange_over_tcp(const std::string &data, bool *reset = nullptr)
    {
        tcp_peer peer{endpoint.address()};
        // Written by the sending thread and read by the one that runs the endpoint, hence atomic.
        std::atomic<bool> sent = false;
        std::thread sender{[&] {
            peer.send(data);
            sent = true;
        }};
        std::string received;
        bool closed = false;
        EXPECT_TRUE(endpoint.run_until([&] {
            // No value means nothing to read for now, and an empty string means that the
            // connection has closed. After that the socket isn't read again.
            while (const std::optional<std::string> piece = closed ? std::nullopt : peer.receive(0ms)) {
                closed = piece->empty();
                received += *piece;
            }
            // The endpoint may close while the sender is still writing, so both have to be
            // finished before the thread is joined.
            return closed && sent;
        })) << "the connection stayed open after:\n"
            << received;
        sender.join();
        if (reset)
            *reset = peer.last_status() == XQ_OS_ECONNRESET;
        return received;
    }

    /// Opens a connection in each free place of `connections` and in each whose connection the phone has closed, and
    /// hands each new one to `opened`, which may send on it.
    void reopen_closed(std::vector<std::optional<tcp_peer>> &connections,
                       const std::function<void(tcp_peer &)> &opened = {})
    {
        for (std::optional<tcp_peer> &connection : connections) {
            // An empty place counts as closed, so the first call fills the whole vector.
            bool closed = !connection;
            while (const std::optional<std::string> piece = closed ? std::nullopt : connection->receive(0ms))
                closed = piece->empty();
            if (!closed)
                continue;
            connection.emplace(endpoint.address());
            if (opened)
                opened(*connection);
            // Lets the endpoint deal with each connection before the next is opened, so they don't
            // arrive as one burst.
            endpoint.settle();
        }
    }

    /// 40 s in which `attack` runs at the start of each second, and a client on another host asks in each of the last
    /// 30, which take the attacker past the deadlines that close what it holds.
    codes ask_while_attacked(const std::function<void()> &attack)
    {
        codes answers;
        for (long long second = 1; second <= 40; ++second) {
            attack();
            // Seconds 11 to 40 give 30 answers, and the callers ask for at least 27 of them to be
            // 200. The first 10 s only let the load build up.
            if (second > 10)
                answers.push_back(ask_from_another_host(second));
            endpoint.advance(clock, 1s, 1s);
        }
        return answers;
    }

    /// The code that OPTIONS over a new TCP connection from 127.0.0.2 gets, or 0.
    int ask_from_another_host(long long cseq) { return ask_over_tcp_from("127.0.0.2", cseq); }

    /// The code that OPTIONS over a new TCP connection from that host gets, or 0.
    int ask_over_tcp_from(const std::string &host, long long cseq)
    {
        tcp_peer client{endpoint.address(), address(host, 0)};
        // The Via names the host that the socket is bound to, and the caller's cseq keeps
        // successive requests apart.
        client.send(sip_request{.cseq = cseq, .via = "SIP/2.0/TCP " + host + ";rport"}.text());
        std::string answer;
        const bool answered = endpoint.run_until([&] {
            const std::optional<std::string> piece = client.receive(0ms);
            answer += piece.value_or("");
            // A close ends the wait as well, so a refused connection gives its 0 without waiting
            // for the time to run out.
            return (piece && piece->empty()) || answer.find("\r\n\r\n") != std::string::npos;
        });
        return answered ? status_code(answer) : 0;
    }

    log_capture log;
};

std::string without(std::string text, const std::string &part)
{
    // The part must occur in the text. Otherwise find yields npos and erase throws
    // std::out_of_range.
    return text.erase(text.find(part), part.size());
}

TEST_F(Transport, UnusableDatagramsAreLoggedAndAnsweredWhereTheyCanBeAndTheNextIsServed)
{
    const std::string good = sip_request{}.text();
    // Each row holds a datagram, a piece of the expected log and the start line of the answer,
    // empty if none is due. An ACK is never answered, nor is a response, and a request without a
    // Via doesn't say where to answer. Other requests with a bad or absent header get a 400 that
    // names it.
    const std::tuple<std::string, const char *, const char *> cases[] = {
        {std::string(33, '\x01'), "Error processing 33 bytes packet from UDP 127.0.0.1:5070", ""},
        {sip_request{.extra = "Expires: soon\r\n"}.text(), "exception when parsing 'Expires' header on line 8",
         "SIP/2.0 400 Bad Request (Expires)"},
        {without(good, "CSeq: 1 OPTIONS\r\n"), " CSeq [code 171050]", "SIP/2.0 400 Bad Request (CSeq)"},
        {sip_request{.call_id = ""}.text(), "Error processing", "SIP/2.0 400 Bad Request (Call-ID)"},
        {sip_request{.method = "ACK", .extra = "Expires: soon\r\n"}.text(), "'Expires' header", ""},
        {without(good, "Via: SIP/2.0/UDP 127.0.0.1;rport;branch=z9hG4bKpeer\r\n"), " Via [code 171050]", ""},
        {response_to(good, 99), "[code 171030]", ""},
        {response_to(good, 200), "was dropped/unhandled by any modules", ""},
        {good + std::string(4000, 'x'), "Refusing a request of ", "SIP/2.0 513 Message Too Large"},
    };

    scripted_peer peer{endpoint};
    for (const auto &[datagram, logged, answer] : cases) {
        log.clear();
        peer.send(datagram);
        EXPECT_TRUE(log.contains(logged)) << logged << " is not in:\n" << log.text();
        const strings answers = peer.receive_all();
        EXPECT_EQ(answers.empty() ? "" : start_line(answers.front()), answer) << datagram;
        // The same peer must be served after each bad datagram, so none of them may stop the
        // reading.
        expect_served(peer);
    }

    log.clear();
    // One byte shorter than the 33 bytes that are reported above, so this is dropped without a
    // word. Line ends alone serve as keep-alives and aren't logged either.
    peer.send(std::string(32, 'x'));
    peer.send(std::string(40, '\n'));
    EXPECT_EQ(log.text(), "");
}

TEST_F(Transport, ABurstThatEndsInAnOversizedDatagramLeavesUdpReading)
{
    udp_peer peer;
    // Nothing runs the endpoint between the sends, so the datagrams queue up and are read in one
    // go. The oversized one is the 49th to the 53rd, which moves it across the end of a round of
    // reading. The OPTIONS behind it gets its answer only if reading goes on.
    for (int burst = 48; burst <= 52; ++burst) {
        for (int i = 0; i < burst; ++i)
            peer.send(endpoint.address(), "\r\n");
        peer.send(endpoint.address(), std::string(4001, 'x'));
        peer.send(endpoint.address(), sip_request{}.text());
        EXPECT_TRUE(endpoint.run_until([&] { return peer.receive(0ms).has_value(); })) << burst;
    }
}

TEST_F(Transport, AResponseGoesWhereTheViaAsks)
{
    udp_peer sender{5071};
    udp_peer named{5072};
    udp_peer by_maddr{address("127.0.0.2", 5060)};
    // The requests come from port 5071. With rport the answer returns there, and the false
    // received value is overwritten. Without rport it goes to the source address at the Via's
    // port, 5072. A maddr outranks both and, with no port in the Via, means 5060.
    const std::tuple<const char *, udp_peer *, const char *> cases[] = {
        {"SIP/2.0/UDP far.test:5072;rport;received=192.0.2.1", &sender, "5071"},
        {"SIP/2.0/UDP far.test:5072", &named, ""},
        {"SIP/2.0/UDP far.test;rport;maddr=127.0.0.2", &by_maddr, "5071"},
    };
    for (const auto &[via, receiver, rport] : cases) {
        sender.send(endpoint.address(), sip_request{.via = via}.text());
        endpoint.settle();
        const std::string echoed = header(receiver->receive().value_or(""), "Via");
        EXPECT_EQ(parameter(echoed, "received"), "127.0.0.1") << via;
        EXPECT_EQ(parameter(echoed, "rport"), rport) << via;
    }
}

TEST_F(Transport, AStreamIsFramedWhereverItIsCut)
{
    // The body contains a blank line, so a reader that looked for the end of a message there
    // instead of counting Content-Length would cut it short.
    const std::string message = sip_request{.extra = "Content-Type: text/plain\r\n", .content = "a\r\n\r\nb"}.text();
    const std::string stream = message + "\r\n\r\n" + message;

    scripted_peer peer{endpoint, tcp};
    // Cuts at 1, 8, 15 and so on fall into start lines, headers, the body and the keep-alive
    // between the messages. Each time both messages must be answered on the same connection.
    for (std::size_t cut = 1; cut < stream.size(); cut += 7) {
        peer.send(stream.substr(0, cut));
        peer.send(stream.substr(cut));
        ASSERT_EQ(status_codes({peer.receive(), peer.receive()}), (codes{200, 200})) << cut;
    }

    // A header that can't be parsed costs only its own message. The framing is still known, so the
    // connection goes on.
    peer.send(sip_request{.extra = "Expires: soon\r\n"}.text());
    EXPECT_EQ(status_code(peer.receive()), 400);
    expect_served(peer);
}

TEST_F(Transport, AnOversizedMessageClosesItsConnectionBeforeItsBodyIsTakenForARequest)
{
    // A complete request lies inside the body, behind 3900 line ends. If reading went on after the
    // buffer was full, those bytes would be taken for a message and answered too.
    const std::string smuggled = std::string(3900, '\n') + sip_request{}.text();
    const std::tuple<std::string, const char *, const char *> cases[] = {
        {sip_request{.content = smuggled}.text(), "SIP/2.0 513 Message Too Large", "reason 171023"},
        {std::string(5000, 'x'), "", "reason 171062"},
    };
    for (const auto &[data, answer, reason] : cases) {
        log.clear();
        std::string answers = exchange_over_tcp(data);
        EXPECT_EQ(answers.empty() ? "" : start_line(answers), answer);
        // Exactly one 513 may come back, as a second message would be the answer to the request in
        // the body. Data that never forms a message gets no answer at all.
        EXPECT_EQ(take_messages(answers).size(), *answer ? 1u : 0u);
        const std::string destroyed = std::string{"TCP transport destroyed with "} + reason;
        EXPECT_TRUE(endpoint.run_until([&] { return log.contains(destroyed); })) << destroyed;
    }

    scripted_peer peer{endpoint, tcp};
    expect_served(peer);
}

/// RFC 3261 18.1.1 and 21.5.6: the sender learns at once, instead of when its transaction times out.
TEST_F(Transport, ARequestLargerThanTheReceiveBufferIsAnsweredWith513)
{
    const auto padded = [](std::size_t size, sip_request request = {}) {
        request.extra = "X-Padding: \r\n";
        // The empty header is part of the measured text, so the filling brings the whole to
        // exactly `size` bytes. It goes in at offset 11, right after "X-Padding: ". `size` must
        // not be below the length without filling, or the unsigned difference would wrap.
        request.extra.insert(11, size - request.text().size(), 'x');
        return request.text();
    };
    // Behind the top Via, so that only that is read of the key headers.
    const auto padded_early = [&](std::size_t size) {
        std::string text = padded(size);
        const std::size_t start = text.find("X-Padding");
        const std::string line = text.substr(start, text.find('\n', start) + 1 - start);
        // Moved in front of Max-Forwards, the filling pushes From, To, Call-ID and CSeq out of
        // what fits into the buffer.
        text.erase(start, line.size());
        return text.insert(text.find("Max-Forwards"), line);
    };
    std::string response = padded(6000);
    // Only the start line changes, so this is a response with the headers and the length of an
    // oversized request.
    response.replace(0, response.find('\r'), "SIP/2.0 200 OK");

    // An answer of 0 means that none is due. The flags leave out what a transport can't carry or
    // doesn't need: 65507 bytes is the most that UDP over IPv4 takes, so the megabyte goes over
    // TCP alone.
    struct oversized_case {
        std::string text;
        int answer = 0;
        bool over_udp = true;
        bool over_tcp = true;
    };
    const oversized_case cases[] = {
        {padded(6000), 513},
        {padded(20000), 513},
        {padded(65507), 513, true, false},
        {padded(1 << 20), 513, false},
        {padded(20000, {.method = "INVITE"}), 513},
        {padded_early(6000), 513},
        {padded(6000, {.method = "ACK"})},
        {response},
        {std::string(6000, 'x')},
    };

    xq_log_set_level(4);
    udp_peer peer;
    scripted_peer udp_client{endpoint};
    scripted_peer tcp_client{endpoint, tcp};
    for (const oversized_case &sent : cases) {
        for (const bool over_tcp : {false, true}) {
            if (!(over_tcp ? sent.over_tcp : sent.over_udp))
                continue;
            SCOPED_TRACE(std::string{over_tcp ? "TCP: " : "UDP: "} + sent.text.substr(0, 40));
            log.clear();
            std::string answer;
            bool reset = false;
            if (over_tcp) {
                answer = exchange_over_tcp(sent.text, &reset);
            } else {
                peer.send(endpoint.address(), sent.text);
                endpoint.settle();
                answer = peer.receive(0ms).value_or("");
            }

            // A datagram arrives whole and its size is known. A stream is given up once the buffer
            // of 4000 bytes is full, so the log can only say that there was more.
            const std::string size = over_tcp ? "over 4000" : std::to_string(sent.text.size());
            const std::string logged = (sent.answer ? "Refusing a request of " : "Dropped a message of ") + size +
                                       " bytes from " + (over_tcp ? "TCP" : "UDP") + " 127.0.0.1:";
            EXPECT_TRUE(log.contains(logged)) << logged << " is not in:\n" << log.text();
            EXPECT_EQ(answer.empty() ? 0 : status_code(answer), sent.answer);
            if (answer.empty())
                continue;
            EXPECT_EQ(start_line(answer), "SIP/2.0 513 Message Too Large");
            // A reset could destroy the answer on its way.
            EXPECT_FALSE(reset);
            EXPECT_EQ(parameter(header(answer, "Via"), "branch"), "z9hG4bKpeer");
            // In that row the padding hides Call-ID and CSeq, and the 513 goes out without them.
            // The top Via was read, so its branch comes back in each answer.
            const bool cut = sent.text == padded_early(6000);
            EXPECT_EQ(header(answer, "Call-ID"), cut ? "" : "call");
            EXPECT_EQ(header(answer, "CSeq"), cut ? "" : header(sent.text, "CSeq"));
        }
        // These two were connected before the first case, and they must be served after each one,
        // so refusing a message touches only its own sender.
        expect_served(udp_client);
        expect_served(tcp_client);
    }
}

TEST_F(Transport, IdleAndTricklingConnectionsShutOutNeitherPeersNorTheEndpoint)
{
    const auto free_sockets = [this] { return xq_ioqueue_get_free_count(xqsip_endpt_get_ioqueue(endpoint.get())); };
    // Taken before any peer connects, to show at the end that every socket has come back.
    const std::size_t resting = free_sockets();

    const std::vector<tcp_peer> idle = flood(100);
    // Faster than closed sockets come back, so some are turned away.
    EXPECT_TRUE(log.contains("Closing the oldest unused connection"));
    EXPECT_TRUE(log.contains("refused: too few sockets left"));
    // A whole message would count, but this never becomes one.
    const std::string slow = sip_request{}.text();
    std::vector<tcp_peer> trickling;
    while (trickling.size() < 10) {
        // Only the first character is sent here, and trickle adds one more each second. Characters
        // 0 to 41 are far from a whole request, so the bytes that arrive must not extend the
        // deadline.
        trickling.emplace_back(endpoint.address(), host_of_many("127.0.2.", trickling.size())).send(slow.substr(0, 1));
        endpoint.settle();
    }
    const auto trickle = [&](std::size_t second) {
        for (tcp_peer &peer : trickling)
            peer.send(slow.substr(second, 1));
    };
    pass(1s);
    trickle(1);

    scripted_peer peer{endpoint, tcp};
    // Both directions are tried while the silent and the slow peers hold their places: an incoming
    // request here, and then an outgoing call over TCP.
    expect_served(peer);
    const sipp phone{{.scenario = "uas", .tcp = true}};
    ASSERT_OK(send_stateful(request("INVITE", phone.uri())));
    EXPECT_TRUE(endpoint.run_until([this] { return !outcomes.empty(); }));
    EXPECT_EQ(outcomes, codes{200});

    // 40 s more take all of them past their deadlines, including the peer that was served and the
    // call's connection.
    for (std::size_t second = 2; second < 42; ++second) {
        trickle(second);
        endpoint.advance(clock, 1s, 1s);
    }
    EXPECT_EQ(connections(), 0u);
    EXPECT_EQ(free_sockets(), resting);
    EXPECT_TRUE(log.contains("No SIP message from 127.0.1."));
}

TEST_F(Transport, OneAddressThatReconnectsWhateverIsClosedShutsNoOtherOut)
{
    // It sends nothing, and opens a new connection for each that the phone closes.
    std::vector<std::optional<tcp_peer>> attacker(58);
    const codes answers = ask_while_attacked([&] { reopen_closed(attacker); });
    // Three of the 30 requests may fail, which leaves room for moments when places are only just
    // being freed.
    EXPECT_GE(std::ranges::count(answers, 200), 27) << testing::PrintToString(answers);
    EXPECT_TRUE(log.contains("Incoming TCP connection from 127.0.0.1:"));
    EXPECT_TRUE(log.contains("No SIP message from 127.0.0.1:"));
    EXPECT_FALSE(log.contains("Incoming TCP connection from 127.0.0.2:"));
}

TEST_F(Transport, OneAddressThatGivesEachConnectionAUserShutsNoOtherOut)
{
    // A subscription's dialog holds its connection for as long as it lasts; a refused call's transaction until the
    // ACK, which never comes, or 32 s.
    struct busy_case {
        std::string method;
        int answer = 0;
    };
    for (const busy_case &sent : {busy_case{"SUBSCRIBE", 200}, busy_case{"INVITE", 486}}) {
        SCOPED_TRACE(sent.method);
        log.clear();
        std::vector<xqsip_dialog *> subscriptions;
        answer_in_dialogs(sent.answer, subscriptions);

        // Each of its connections gets a new request as soon as it is open, and a new connection once it is closed.
        std::vector<std::optional<tcp_peer>> attacker(60);
        long long serial = 0;
        const auto send_request = [&](tcp_peer &connection) {
            // A new branch and Call-ID for each request make it a new transaction and a new
            // dialog. With repeated values it would be taken for a repeat and hold nothing more.
            const std::string id = std::to_string(++serial);
            connection.send(sip_request{.method = sent.method,
                                        .branch = "z9hG4bK" + id,
                                        .call_id = id,
                                        .via = "SIP/2.0/TCP 127.0.0.1;rport",
                                        .extra = "Contact: <sip:peer@127.0.0.1;transport=tcp>\r\n"
                                                 "Event: presence\r\nExpires: 3600\r\n"}
                                .text());
        };

        // The client's last 30 s of 40 take refused calls past the end of their transactions.
        const codes answers = ask_while_attacked([&] { reopen_closed(attacker, send_request); });
        EXPECT_GE(std::ranges::count(answers, 200), 27)
            << testing::PrintToString(answers) << "\n"
            << log.count("refused: too few sockets left") << " refused for too few sockets";
        EXPECT_TRUE(log.contains("Incoming TCP connection from 127.0.0.1:"));
        EXPECT_TRUE(log.contains("refused: that address has 16 connections"));
        EXPECT_FALSE(log.contains("Incoming TCP connection from 127.0.0.2:"));
        // It keeps as many as it may hold.
        if (sent.answer < 300) {
            // 60 connections are tried again and again, but only 16 may exist for one address at a
            // time, and each accepted one carries one subscription.
            EXPECT_EQ(subscriptions.size(), 16u);
        }

        for (xqsip_dialog *subscription : subscriptions) {
            // The dialog is locked before its last session is given up, and dlg holds the lock
            // until the end of the round.
            const xqsip::locked_dialog dlg{subscription};
            xqsip_dlg_dec_session(subscription, &app);
        }
        attacker.clear();
        // Longer than the 32 s for which a refused call's transaction can last, so nothing holds a
        // connection any more.
        pass(40s);
        EXPECT_EQ(connections(), 0u);
    }
}

TEST_F(Transport, AHostWhoseConnectionsClosedUnderItsSubscriptionsIsServedOnNewOnes)
{
    // A proxy at 127.0.0.3 keeps as many subscriptions as one address may have connections, each on its own.
    std::vector<xqsip_dialog *> subscriptions;
    answer_in_dialogs(200, subscriptions);
    const std::string proxy = "127.0.0.3";
    std::vector<tcp_peer> subscribed;
    for (int id = 1; id <= 16; ++id) {
        // The reference is valid only until the next emplace_back, which may move the vector's
        // elements.
        tcp_peer &connection = subscribed.emplace_back(endpoint.address(), address(proxy, 0));
        connection.send(sip_request{.method = "SUBSCRIBE",
                                    .branch = "z9hG4bKsub" + std::to_string(id),
                                    .call_id = "sub" + std::to_string(id),
                                    .via = "SIP/2.0/TCP " + proxy + ";rport",
                                    .extra = "Contact: <sip:watcher@" + proxy +
                                             ";transport=tcp>\r\n"
                                             "Event: presence\r\nExpires: 3600\r\n"}
                            .text());
        std::string answer;
        ASSERT_TRUE(endpoint.run_until([&] {
            answer += connection.receive(0ms).value_or("");
            return answer.find("\r\n\r\n") != std::string::npos;
        }));
        ASSERT_EQ(status_code(answer), 200);
    }
    ASSERT_EQ(subscriptions.size(), 16u);
    long long cseq = 0;
    const auto ask_on_new_connections = [&](std::size_t count) {
        codes answers;
        while (answers.size() < count)
            answers.push_back(ask_over_tcp_from(proxy, ++cseq));
        return answers;
    };
    // The parentheses matter: codes(3, 0) is three zeros, while braces would give the two values 3
    // and 0.
    EXPECT_EQ(ask_on_new_connections(3), codes(3, 0)) << "a host at its limit is refused";

    // Its network drops: every connection ends from its side, while the subscriptions stay.
    subscribed.clear();
    // Waits for all 16 closures, since a connection still counted would use up the host's share
    // and spoil the next check.
    ASSERT_TRUE(endpoint.run_until([&] { return log.count("TCP connection closed") == 16; }));
    endpoint.settle();
    log.clear();
    // The dialogs still refer to their closed connections, but those no longer count toward the
    // limit of 16, so the same host gets five new ones in turn.
    EXPECT_EQ(ask_on_new_connections(5), codes(5, 200));
    EXPECT_FALSE(log.contains("refused: that address has 16 connections"));

    for (xqsip_dialog *subscription : subscriptions) {
        const xqsip::locked_dialog dlg{subscription};
        xqsip_dlg_dec_session(subscription, &app);
    }
    pass(40s);
    EXPECT_EQ(connections(), 0u);
}

TEST_F(Transport, AnAnswerTooLargeToPrintIsLogged)
{
    // Like a phone's answer to OPTIONS, which tells what it can do.
    app.on_request = [this](xqsip_rx_data *rdata) {
        xqsip::tdata_ref response;
        EXPECT_OK(xqsip_endpt_create_response(endpoint.get(), rdata, 200, {}, response.out()));
        add_header(response.get(), "Allow", "INVITE, ACK, BYE, CANCEL, OPTIONS, INFO, UPDATE, REFER, NOTIFY, MESSAGE");
        add_header(response.get(), "Accept",
                   "application/sdp, application/pidf+xml, application/xpidf+xml, "
                   "application/simple-message-summary, message/sipfrag;version=2.0, multipart/mixed, text/plain");
        // The result is dropped because the failure is looked for in the log. The release hands
        // the test's reference over to the call.
        static_cast<void>(xqsip_endpt_send_response_to_source(endpoint.get(), rdata, response.release()));
        return true;
    };
    // Each hop's Via comes back in the answer.
    std::string request = sip_request{}.text();
    std::string vias;
    // Each Via line adds 42 to 44 bytes, so the request ends between 3800 and 3843 bytes. It is
    // small enough to be received, while the answer repeats all the Vias and adds two long
    // headers, which takes it past the limit.
    for (int hop = 0; request.size() < 3800; ++hop) {
        vias += "Via: SIP/2.0/UDP p" + std::to_string(hop) + ".test;branch=z9hG4bK" + std::to_string(hop) + "\r\n";
        request = sip_request{.extra = vias}.text();
    }
    ASSERT_LT(request.size(), 4000u);

    xq_log_set_level(3);
    scripted_peer peer{endpoint};
    peer.send(request);
    EXPECT_TRUE(log.contains("Unable to print Response msg 200/OPTIONS/cseq=1 (")) << log.text();
    EXPECT_TRUE(log.contains("Message too long"));
    EXPECT_EQ(peer.receive_all(), strings{});
}

TEST_F(Transport, AConnectionWithATransactionOutlastsAFloodAndItsMessageDeadline)
{
    xqsip_transaction *invite = nullptr;
    xqsip::tdata_ref busy;
    app.on_request = [&](xqsip_rx_data *rdata) {
        xqsip::locked_tsx created;
        EXPECT_OK(xqsip_tsx_create_uas(&app, rdata, &created));
        invite = created.get();
        // The transaction gets the request but no answer yet, so it stays open and keeps its
        // connection in use.
        xqsip_tsx_recv_msg(invite, rdata);
        EXPECT_OK(xqsip_endpt_create_response(endpoint.get(), rdata, 486, {}, busy.out()));
        return true;
    };
    scripted_peer caller{endpoint, tcp};
    caller.send(sip_request{.method = "INVITE"});
    ASSERT_TRUE(invite);

    const std::vector<tcp_peer> idle = flood(100);
    pass(40s);
    // The 100 silent connections are closed by the endpoint, although `idle` still holds them open
    // on the other side. The caller has long been past the same deadline, and its transaction
    // alone protects it.
    EXPECT_EQ(connections(), 1u);
    ASSERT_OK(xqsip_tsx_send_msg(invite, xqsip::share(busy.get()).release()));
    EXPECT_EQ(status_code(caller.receive()), 486);
}

TEST_F(Transport, AnOutgoingConnectionIsReusedFor33SecondsAfterItsLastUser)
{
    const tcp_listener listener;
    // The reference ends with this statement, which starts the idle time. The bare pointer may be
    // compared later but not followed.
    const xqsip_transport *first = connect(listener.address()).get();
    pass(32s);

    xqsip::transport_ref held = connect(listener.address());
    EXPECT_EQ(held.get(), first);
    // 40 s is longer than the idle time, but a held connection doesn't age. Destroying it is
    // refused for the same reason.
    pass(40s);
    EXPECT_EQ(xqsip_transport_destroy(held.get()), XQSIP_EBUSY);

    held.reset();
    // The 33 s count anew from the reset. After 32.9 s the connection is listed as idle, and the
    // last 100 ms end it.
    pass(32900ms);
    xqsip_endpt_dump(endpoint.get(), false);
    EXPECT_TRUE(log.contains("(refcnt=0 [idle])"));
    pass(100ms);
    EXPECT_EQ(connections(), 0u);
}

TEST_F(Transport, OneThatIsShutDownServesItsUsersAndNoNewOnes)
{
    const tcp_listener listener;
    xqsip::transport_ref old = connect(listener.address());
    EXPECT_OK(xqsip_transport_shutdown(old.get()));
    // The address is the same, but a connection that is shut down isn't handed out again, so a
    // second one is opened beside it.
    const xqsip::transport_ref fresh = connect(listener.address());
    endpoint.settle();
    EXPECT_EQ(connections(), 2u);

    // With its last user gone the old one closes at once, without the 33 s that an idle connection
    // otherwise gets.
    old.reset();
    endpoint.settle();
    EXPECT_EQ(connections(), 1u);
}

TEST_F(Transport, ASilentConnectionGetsAKeepAliveEvery90Seconds)
{
    tcp_listener listener;
    const xqsip::transport_ref held = connect(listener.address());
    std::optional<tcp_peer> peer = listener.accept();
    // Data every 30 s keeps the silence below 90 s for 150 s in all. A keep-alive sent in that
    // time would still be unread and would fail the first check below.
    for (int i = 0; i < 5; ++i) {
        endpoint.advance(clock, 30s, 1s);
        peer->send("\r\n");
    }

    for (int i = 0; i < 2; ++i) {
        // Silent for 89 s brings nothing, and the 90th second brings the keep-alive. The second
        // round shows that the count starts over after it, though the peer still says nothing.
        endpoint.advance(clock, 89s, 1s);
        EXPECT_EQ(peer->receive(0ms), std::nullopt);
        pass(1s);
        EXPECT_EQ(peer->receive(), "\r\n\r\n");
    }
}

TEST_F(Transport, ARequestQueuedForAConnectionFailsWhenThatIsRefusedOrComesTooLate)
{
    std::vector<xq_ssize> results;
    // A callback of this kind can't capture, so the vector travels as the observer's token and is
    // found again through the send state.
    const xqsip_send_observer observer{&results, [](xqsip_send_state *state, xq_ssize sent, bool *) {
                                           static_cast<decltype(results) *>(state->observer.token)->push_back(sent);
                                       }};
    const tcp_listener listener{5070};

    for (const char *target : {"sip:127.0.0.1:5071;transport=tcp", "sip:127.0.0.1:5070;transport=tcp"}) {
        const xqsip::tdata_ref tdata = request("OPTIONS", target);
        // The send consumes one reference, and the test keeps its own to watch is_pending. Until
        // the queued send is over, the same message can't be given to another transport.
        ASSERT_OK(xqsip_endpt_send_request_stateless(endpoint.get(), xqsip::share(tdata.get()).release(), observer));
        EXPECT_EQ(xqsip_transport_send(endpoint.udp(), tdata.get(), loopback(5070), nullptr, nullptr),
                  XQSIP_EPENDINGTX);
        // Only the clock jumps, and the endpoint runs afterwards. On port 5071 nothing listens and
        // the refusal is reported. On 5070 the connection is made, but by then the time for it is
        // over, so the request fails with ENOTCONN.
        clock.advance(33s);
        EXPECT_TRUE(endpoint.run_until([&] { return !tdata->is_pending; }));
    }
    EXPECT_EQ(results, (std::vector<xq_ssize>{-XQ_OS_ECONNREFUSED, -XQ_OS_ENOTCONN}));
    EXPECT_TRUE(endpoint.run_until([this] { return endpoint.is_idle(); }));
}

TEST_F(Transport, ARawSendKeepsNoReference)
{
    udp_peer peer;
    const std::size_t pools = endpoint.pools_in_use();
    const int references = endpoint.udp()->ref_cnt;

    EXPECT_OK(xqsip_tpmgr_send_raw(endpoint.tpmgr(), XQSIP_TRANSPORT_UDP, {endpoint.udp()}, nullptr, "\r\n",
                                   peer.address(), nullptr, nullptr));
    EXPECT_EQ(peer.receive(), "\r\n");
    // Naming a transport only lends it for the call, so neither its count nor the number of pools
    // may change.
    EXPECT_EQ(endpoint.udp()->ref_cnt, references);
    EXPECT_EQ(endpoint.pools_in_use(), pools);

    // The named transport is UDP and the type asked for is TCP. The mismatch is refused, and no
    // other transport is chosen instead.
    EXPECT_EQ(xqsip_tpmgr_send_raw(endpoint.tpmgr(), tcp, {endpoint.udp()}, nullptr, "\r\n", peer.address(), nullptr,
                                   nullptr),
              XQSIP_ETPNOTSUITABLE);
}

TEST_F(Transport, Ipv6WorksBesideIpv4OnTheSamePort)
{
    xq_sock sock = XQ_INVALID_SOCKET;
    ASSERT_OK(xq_sock_socket(XQ_AF_INET6, XQ_SOCK_DGRAM, 0, &sock));
    ASSERT_OK(xq_sock_bind(sock, address("::1", 5060)));
    xqsip_transport *udp6 = nullptr;
    ASSERT_OK(xqsip_udp_transport_attach(endpoint.tpmgr(), XQSIP_TRANSPORT_UDP6, sock, {"::1", 5060}, 2, &udp6));
    // The bound address has brackets, while the published one appears as it was given.
    EXPECT_STREQ(udp6->info, "udp [::1]:5060 [published as ::1:5060]");
    const xqsip_tcp_transport_cfg cfg{.bind_addr = xq::any_sockaddr(XQ_AF_INET6, 5060), .addr_name = {"::1"}};
    ASSERT_OK(xqsip_tcp_transport_start(endpoint.tpmgr(), cfg, nullptr));

    // The endpoint calls itself, and the fixture's stateless handler gives the 200, so each
    // request tries both directions of its transport.
    ASSERT_OK(send_stateful(request("OPTIONS", "sip:[::1]")));
    ASSERT_OK(send_stateful(request("OPTIONS", "sip:[::1];transport=tcp")));
    EXPECT_TRUE(endpoint.run_until([this] { return outcomes.size() == 2; }));
    EXPECT_EQ(outcomes, (codes{200, 200}));
}

TEST_F(Transport, TheAdvertisedAddressIsThePublishedOneOrTheInterfaces)
{
    xq_sock sock = XQ_INVALID_SOCKET;
    ASSERT_OK(xq_sock_socket(XQ_AF_INET, XQ_SOCK_DGRAM, 0, &sock));
    ASSERT_OK(xq_sock_bind_in(sock, 0, 5062));
    ASSERT_OK(xqsip_udp_transport_attach(endpoint.tpmgr(), XQSIP_TRANSPORT_UDP, sock, {"192.0.2.1", 7000}, 1, nullptr));

    const auto advertised = [this](const xqsip_local_addr_query &query) {
        xqsip_local_addr found;
        const xq_status status = xqsip_tpmgr_find_local_addr(endpoint.tpmgr(), endpoint.pool(), query, &found);
        return status ? "none" : std::string{found.address.host.view()} + ':' + std::to_string(found.address.port);
    };
    EXPECT_EQ(advertised({XQSIP_TRANSPORT_UDP}), "192.0.2.1:7000");
    EXPECT_EQ(advertised({XQSIP_TRANSPORT_UDP, {}, "127.0.0.1", true}), "127.0.0.1:5062");
    EXPECT_EQ(advertised({XQSIP_TRANSPORT_UDP, {endpoint.udp()}}), "127.0.0.1:5060");
    EXPECT_EQ(advertised({tcp, {}, "127.0.0.1", true}), "127.0.0.1:5060");
    EXPECT_EQ(advertised({XQSIP_TRANSPORT_TLS}), "none");
}

TEST(TcpListener, StartsAgainWhileItsOldConnectionsLinger)
{
    for (int run = 0; run < 2; ++run) {
        sip_endpoint endpoint;
        ASSERT_TRUE(endpoint.tcp());
        // Port 0 would find a free port, so the refusal comes from a listener of that type being
        // there already.
        EXPECT_EQ(xqsip_tcp_transport_start(endpoint.tpmgr(), {.bind_addr = loopback(0)}, nullptr), XQSIP_ETYPEEXISTS);

        const tcp_peer peer{endpoint.address()};
        EXPECT_TRUE(endpoint.run_until([&] { return !endpoint.is_idle(); }));
        // The endpoint goes first while the peer is still connected, so the closing side that
        // lingers is the one on the listener's port. The second run has to bind that port again
        // nevertheless.
        endpoint.destroy();
    }
}

} // namespace
