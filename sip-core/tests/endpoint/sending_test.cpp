// Building messages, and finding where they go.
#include "endpoint_test.hpp"

namespace {

using Sending = endpoint_test;

TEST_F(Sending, ARequestHasItsHeadersInOrderAndItsViaFromTheTransport)
{
    scripted_peer peer{endpoint};
    const std::string target = peer.uri();
    const xqsip_request_text text{target, "Al <sip:al@here>", "sip:bo@there", "sip:al@10.0.0.1", "id", 0, "hello"};
    xqsip_tx_data *tdata = nullptr;
    ASSERT_OK(xqsip_endpt_create_request(endpoint.get(), method_named("MESSAGE"), text, &tdata));
    xqsip_tx_data_set_via_sent_by(tdata, {"192.0.2.1", 7000}, endpoint.udp());
    ASSERT_OK(xqsip_endpt_send_request_stateless(endpoint.get(), tdata));

    const std::string sent = peer.receive();
    const std::string branch = parameter(header(sent, "Via"), "branch");
    const std::string tag = parameter(header(sent, "From"), "tag");
    // The prefix has 9 characters, so a length of 41 leaves 32 for the generated part, as long as
    // the From tag. Both values are made afresh for the request, so they are read from what was
    // sent and spliced into the expected text.
    EXPECT_TRUE(branch.starts_with("z9hG4bKXq") && branch.size() == 41) << branch;
    EXPECT_EQ(tag.size(), 32u);
    EXPECT_EQ(sent.substr(0, sent.find("Content-Length")),
              "MESSAGE sip:peer@127.0.0.1:5070 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1:7000;rport;branch=" + branch +
                  "\r\nMax-Forwards: 70\r\nFrom: \"Al\" <sip:al@here>;tag=" + tag +
                  "\r\nTo: <sip:bo@there>\r\nContact: <sip:al@10.0.0.1>\r\nCall-ID: id\r\nCSeq: 0 MESSAGE\r\n"
                  "Content-Type: text/plain\r\n");
    EXPECT_EQ(body(sent), "hello");
}

TEST_F(Sending, TextsThatDoNotParseMakeNoRequest)
{
    // Each row spoils one field in the order target, From, To, Contact, and leaves the fields
    // before it valid, so the status belongs to that field. Only the target has a status of its
    // own.
    const std::pair<xqsip_request_text, xq_status> cases[] = {
        {{"", "sip:a@b", "sip:a@b"}, XQSIP_EINVALIDREQURI},
        {{"sip:b", "<", "sip:a@b"}, XQSIP_EINVALIDHDR},
        {{"sip:b", "sip:a@b", "sip:"}, XQSIP_EINVALIDHDR},
        {{"sip:b", "sip:a@b", "sip:a@b", "<sip:a@b"}, XQSIP_EINVALIDHDR},
    };
    for (const auto &[text, status] : cases) {
        xqsip_tx_data *tdata = nullptr;
        EXPECT_EQ(xqsip_endpt_create_request(endpoint.get(), xqsip_get_options_method(), text, &tdata), status);
    }
}

TEST_F(Sending, AUriAddsHeadersButNoneThatFramesOrIdentifiesTheMessage)
{
    // The short names l, v, f and i are the compact forms of Content-Length, Via, From and
    // Call-ID. The last three names are bad only once unescaped: "Via " ends in a space, " x"
    // starts with one, and "Content-Length:5;x" would print as a header line of its own.
    const std::string text = printed(
        request("OPTIONS", "sip:b?Subject=hi&content-length=planted&l=planted&Via=planted&v=planted&From=planted"
                           "&f=planted&Call-ID=planted&i=planted&CSeq=planted&Via%20=planted&%20x=planted"
                           "&Content-Length%3a5%3bx=planted")
            .get());
    EXPECT_EQ(header(text, "Subject"), "hi");
    EXPECT_EQ(occurrences(text, "planted"), 0u) << text;
}

TEST_F(Sending, AResponseEchoesTheRequestAndTakesTheBranchAsItsTag)
{
    // The order matters. 700 is refused for its range and sends nothing, and the stateless 100
    // still works because no transaction exists yet. After the stateful 486 the same request can't
    // be answered statelessly any more.
    app.on_request = [this](xqsip_rx_data *rdata) {
        EXPECT_EQ(xqsip_endpt_respond_stateless(endpoint.get(), rdata, 700), XQ_EINVAL);
        EXPECT_OK(xqsip_endpt_respond_stateless(endpoint.get(), rdata, 100));
        EXPECT_OK(xqsip_endpt_respond_stateful(endpoint.get(), nullptr, rdata, 486, "Later"));
        EXPECT_EQ(xqsip_endpt_respond_stateless(endpoint.get(), rdata, 200), XQ_EINVALIDOP);
        return true;
    };
    scripted_peer peer{endpoint};
    peer.send(sip_request{.extra = "Via: SIP/2.0/UDP second\r\nRecord-Route: <sip:one;lr>, <sip:two;lr>\r\n"});

    // The 100 comes first and has no To tag. The 486 gets one, equal to the branch of the
    // request's top Via.
    EXPECT_EQ(header(peer.receive(), "To"), "<sip:local@127.0.0.1>");
    const std::string last = peer.receive();
    EXPECT_EQ(start_line(last), "SIP/2.0 486 Later");
    EXPECT_EQ(parameter(header(last, "To"), "tag"), "z9hG4bKpeer");
    EXPECT_EQ(headers(last, "Via").at(1), "SIP/2.0/UDP second");
    EXPECT_EQ(headers(last, "Record-Route"), (strings{"<sip:one;lr>", "<sip:two;lr>"}));
}

TEST_F(Sending, TheDestinationFollowsTheFirstRouteOrElseTheRequestUri)
{
    // A port of 0 means that the URI named none. In the rows, maddr replaces the host but keeps
    // port 5062, an IPv6 host turns UDP into UDP6, and sips gives TLS even against transport=tcp
    // or when a Route supplies the host. A tel URI has no host, so the first of its two routes
    // decides.
    const struct {
        const char *target;
        const char *route;
        const char *host;
        int port;
        xqsip_transport_type type;
    } cases[] = {
        {"sip:a@host", nullptr, "host", 0, XQSIP_TRANSPORT_UNSPECIFIED},
        {"sip:a@host:5062;maddr=other;transport=TCP", nullptr, "other", 5062, XQSIP_TRANSPORT_TCP},
        {"sip:[::1];transport=udp", nullptr, "::1", 0, XQSIP_TRANSPORT_UDP6},
        {"sips:host;transport=tcp", nullptr, "host", 0, XQSIP_TRANSPORT_TLS},
        {"sips:host", "<sip:proxy;lr>", "proxy", 0, XQSIP_TRANSPORT_TLS},
        {"tel:1234", "<sip:proxy:5062;lr>, <sip:next;lr>", "proxy", 5062, XQSIP_TRANSPORT_UNSPECIFIED},
    };
    for (const auto &row : cases) {
        const xqsip::tdata_ref tdata = request("OPTIONS", row.target);
        if (row.route)
            add_header(tdata.get(), "Route", row.route);
        // All routes in the table have lr, so finding the destination must leave the message as it
        // was.
        const std::string before = printed(tdata.get());

        xqsip_host_info found;
        ASSERT_OK(xqsip_process_route_set(tdata.get(), &found));
        EXPECT_EQ(std::tuple(found.addr.host, found.addr.port, found.type),
                  std::tuple(xq_str{row.host}, row.port, row.type));
        EXPECT_EQ(printed(tdata.get()), before);
    }
}

// A Route without lr marks a strict router. Its URI becomes the request URI, and the old request
// URI goes to the end of the route set: with <sip:next;lr> behind it, the routes become
// <sip:next;lr>, <sip:bob@far>.
TEST_F(Sending, AStrictRouterSwapsPlacesWithTheRequestUriOnceHoweverOftenItIsSent)
{
    for (const strings &further : {strings{}, strings{"<sip:next;lr>"}}) {
        const xqsip::tdata_ref invite = request("INVITE", "sip:bob@far");
        add_header(invite.get(), "Route", "<sip:strict>");
        for (const std::string &route : further)
            add_header(invite.get(), "Route", route);
        const std::string original = printed(invite.get());
        strings rewritten = further;
        rewritten.push_back("<sip:bob@far>");

        xqsip_host_info found;
        ASSERT_OK(xqsip_process_route_set(invite.get(), &found));
        xqsip::tdata_ref cancel;
        // The CANCEL is made from the INVITE after the swap, so it starts out rewritten.
        // Processing either one again must not swap a second time, or the request URI would move
        // on to the next route.
        ASSERT_OK(xqsip_endpt_create_cancel(endpoint.get(), invite.get(), cancel.out()));
        for (xqsip_tx_data *tdata : {invite.get(), cancel.get()}) {
            ASSERT_OK(xqsip_process_route_set(tdata, &found));
            EXPECT_EQ(found.addr.host, "strict");
            EXPECT_TRUE(start_line(printed(tdata)).ends_with(" sip:strict SIP/2.0"));
            EXPECT_EQ(headers(printed(tdata), "Route"), rewritten);
        }

        xqsip_restore_strict_route_set(invite.get());
        EXPECT_EQ(printed(invite.get()), original);
    }
}

TEST_F(Sending, ALargeRequestTriesTcpFirstAndFallsBackToUdp)
{
    // The body alone has 1300 bytes, so the headers take the request past the size at which RFC
    // 3261 18.1.1 asks for TCP. Nothing listens for TCP at the peer's port yet, so the connection
    // is refused and UDP is used.
    const std::string large(1300, 'x');
    scripted_peer udp_only{endpoint};
    ASSERT_OK(send_stateful(request("MESSAGE", udp_only.uri(), large)));
    const std::string over_udp = udp_only.receive();
    EXPECT_TRUE(header(over_udp, "Via").starts_with("SIP/2.0/UDP 127.0.0.1:5060;"));
    EXPECT_EQ(occurrences(over_udp, ";alias"), 0u);

    // The retransmission timer, which had to wait for the refusal, runs now.
    pass(500ms);
    EXPECT_EQ(udp_only.receive_all(), strings{over_udp});
    udp_only.send(response_to(over_udp, 200));

    scripted_peer with_tcp{endpoint, XQSIP_TRANSPORT_TCP};
    // The URI is that of the UDP peer and names no transport, so the endpoint chooses TCP by size
    // again, and this time it is accepted. Over TCP nothing may be repeated in the next 2 s.
    ASSERT_OK(send_stateful(request("MESSAGE", udp_only.uri(), large)));
    EXPECT_TRUE(header(with_tcp.receive(), "Via").ends_with(";alias"));
    pass(2s);
    EXPECT_TRUE(with_tcp.receive_all().empty());
    EXPECT_TRUE(udp_only.receive_all().empty());
}

TEST_F(Sending, RedirectionTargetsAreTriedByQUntilOneSettlesIt)
{
    // The order of trial is best (no q, which counts as 1), half and later (both 0.5, in the order
    // listed), then never (0.1). The "*" and the second <sip:half> add no target.
    const xqsip::tdata_ref moved = request("OPTIONS", "sip:unused");
    add_header(moved.get(), "Contact",
               "<sip:half>;q=0.5, *, <sip:best>, Again <sip:half>, <sip:later>;q=0.5, <sip:never>;q=0.1");
    xqsip_target_set set;
    ASSERT_OK(xqsip_target_set_add_from_msg(&set, moved->pool, moved->msg));
    // Every usable contact is in the set already, so a second pass adds nothing and says so.
    EXPECT_EQ(xqsip_target_set_add_from_msg(&set, moved->pool, moved->msg), XQ_EEXISTS);

    // A 404 or 486 lets the next target be tried. The 603 settles the matter for all, so the set
    // then yields nothing although <sip:never> is untried.
    for (const auto &[host, code] : {std::pair{"best", 404}, {"half", 486}, {"later", 603}}) {
        xqsip_target *next = xqsip_target_set_get_next(&set);
        ASSERT_TRUE(next);
        EXPECT_EQ(xqsip_uri_as_sip(next->uri)->host, host);
        EXPECT_OK(xqsip_target_assign_status(next, moved->pool, code, "reason"));
    }
    EXPECT_FALSE(xqsip_target_set_get_next(&set));
}

} // namespace
