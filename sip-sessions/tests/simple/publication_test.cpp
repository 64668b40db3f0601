#include "event_test.hpp"
#include "publisher.hpp"

#include <xqsip/transaction/stateful_send.hpp>

namespace {

using testing::IsEmpty;

class Publication : public ScriptedEventTest {
protected:
    /// Answers the next PUBLISH with a 200, and returns it.
    std::string grant(const std::string &extra)
    {
        const std::string request = peer.receive();
        peer.send(response_to(request, 200, "peer", extra));
        return request;
    }

    void expect_silence_for(std::chrono::seconds time)
    {
        wait(time);
        EXPECT_THAT(peer.receive_all(), IsEmpty());
    }

    void route_through(const publisher &client, const std::string &uri)
    {
        const std::string route = '<' + uri + ";lr>";
        xqsip_hdr_list routes;
        routes.push_back(xqsip_parse_hdr(sip.pool(), "Route", route));
        EXPECT_OK(xqsip_publishc_set_route_set(client.client, routes));
    }
};

TEST_F(Publication, RefreshesWithTheLastEntityTagAndNoBody)
{
    publisher alice{sip, peer.uri()};
    EXPECT_OK(alice.publish());
    const std::string first = grant("SIP-ETag: a\r\nExpires: 60\r\n");
    EXPECT_EQ(header(first, "Event"), "presence");
    EXPECT_EQ(header(first, "Expires"), "");
    EXPECT_EQ(header(first, "SIP-If-Match"), "");

    expect_silence_for(54s);
    wait(1s);
    const std::string second = grant("SIP-ETag: a-longer-one\r\nExpires: 7\r\n");
    EXPECT_EQ(header(second, "SIP-If-Match"), "a");
    EXPECT_EQ(xq::test::body(second), "");
    EXPECT_EQ(header(second, "Call-ID"), header(first, "Call-ID"));
    EXPECT_EQ(std::stoi(header(second, "CSeq")), std::stoi(header(first, "CSeq")) + 1);

    expect_silence_for(4s);
    wait(1s);
    EXPECT_EQ(header(grant("Expires: 4294967295\r\n"), "SIP-If-Match"), "a-longer-one");
    expect_silence_for(100s);

    EXPECT_OK(alice.publish({}, false));
    EXPECT_EQ(header(grant("Expires: 10\r\n"), "SIP-If-Match"), "");
    expect_silence_for(100s);
    EXPECT_EQ(alice.outcomes, "200/60 200/7* 200/2147483647* 200/-1 ");
}

TEST_F(Publication, UsesItsIntervalRouteAndSentBy)
{
    publisher alice{sip, "sip:alice@example.com", 20};
    route_through(alice, peer.uri());
    EXPECT_OK(xqsip_publishc_set_via_sent_by(alice.client, {std::string{"192.0.2.1"}, 7}, sip.udp()));
    EXPECT_EQ(xqsip_publishc_init(alice.client, "presence", "sip:", "sip:h", "sip:h", 1), XQSIP_EINVALIDURI);

    EXPECT_OK(alice.publish());
    const std::string request = grant("Expires: 600\r\n");
    EXPECT_THAT(request, testing::ContainsRegex("Via: SIP/2.0/UDP 192.0.2.1:7;[^\n]*\nRoute: <sip:peer"));
    EXPECT_EQ(header(request, "Expires"), "20");
    expect_silence_for(19s);
    wait(1s);
    grant("");
}

TEST_F(Publication, ASecondRequestWaitsForTheFirstsEntityTag)
{
    publisher alice{sip, peer.uri()};
    EXPECT_OK(alice.publish());
    EXPECT_EQ(alice.publish(), XQ_EPENDING);
    EXPECT_EQ(alice.unpublish(), XQ_EPENDING);

    peer.send(response_to(peer.receive(), 401, "peer", digest_challenge));
    EXPECT_THAT(header(grant("SIP-ETag: a\r\nExpires: 60\r\n"), "Authorization"), HasSubstr("alice"));
    EXPECT_EQ(header(grant("SIP-ETag: b\r\nExpires: 60\r\n"), "SIP-If-Match"), "a");
    const std::string last = grant("Expires: 0\r\n");
    EXPECT_EQ(header(last, "SIP-If-Match"), "b");
    EXPECT_EQ(header(last, "Expires"), "0");
    expect_silence_for(100s);
}

TEST_F(Publication, WithoutAQueueASecondRequestIsRefused)
{
    publisher alice{sip, peer.uri(), 60, {.queue_request = false}};
    EXPECT_OK(alice.publish());
    EXPECT_EQ(alice.publish(), XQ_EBUSY);
}

TEST_F(Publication, FailuresAreReportedAndLeaveItUsable)
{
    publisher alice{sip, peer.uri()};
    EXPECT_OK(alice.publish());
    for (int challenge = 0; challenge < 2; ++challenge)
        peer.send(response_to(peer.receive(), 401, "peer", digest_challenge));
    EXPECT_OK(alice.publish());
    peer.send(response_to(peer.receive(), 412));
    EXPECT_OK(alice.publish());
    wait(33s);
    EXPECT_EQ(alice.outcomes, "401/-1!171100 412/-1 408/-1 ");

    publisher unreachable{sip, peer.uri() + ";transport=sctp"};
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(unreachable.publish(), XQSIP_EUNSUPTRANSPORT);
    EXPECT_EQ(unreachable.outcomes, "503/-1 503/-1 ");
}

TEST_F(Publication, ASendWithoutATransactionBlocksNothingAndARefreshReportsIt)
{
    publisher alice{sip, peer.uri()};
    route_through(alice, "tel:+1");
    EXPECT_EQ(alice.publish(), XQSIP_ENOROUTESET);
    route_through(alice, peer.uri());
    EXPECT_OK(alice.publish());
    grant("Expires: 60\r\n");

    route_through(alice, "tel:+1");
    wait(55s);
    route_through(alice, peer.uri());
    EXPECT_EQ(alice.outcomes, "200/60 400/-1!171005 ");
    EXPECT_OK(alice.publish());
}

TEST_F(Publication, DestroyingDropsTheQueueAndSilencesTheCallback)
{
    for (const bool from_callback : {false, true}) {
        publisher alice{sip, peer.uri()};
        alice.after_outcome = [&] { alice.destroy(); };
        EXPECT_OK(alice.publish());
        EXPECT_EQ(alice.publish(), XQ_EPENDING);
        if (!from_callback)
            alice.destroy();
        grant("Expires: 10\r\n");
        expect_silence_for(20s);
        EXPECT_EQ(alice.outcomes, from_callback ? "200/10 " : "");
    }
}

TEST_F(Publication, MayBeDestroyedWhileWorkersRefreshIt)
{
    server.on_request = [this](xqsip_rx_data *request) {
        xqsip_hdr_list headers;
        headers.push_back(xqsip_expires_hdr_create(request->tp_info.pool, 10));
        return xqsip_endpt_respond_stateless(sip.get(), request, 200, {}, &headers) == XQ_SUCCESS;
    };
    sip.start_workers(3);
    const std::string uri = sip.uri("alice");
    for (int round = 0; round < 200; ++round) {
        xqsip_publishc *client = nullptr;
        ASSERT_OK(xqsip_publishc_create(
            sip.get(), {}, nullptr, [](const auto &) {}, &client));
        EXPECT_OK(xqsip_publishc_init(client, "presence", uri, uri, uri, 10));
        for (int step = 0; step <= round % 4; ++step) {
            xqsip_tx_data *request = nullptr;
            ASSERT_OK(xqsip_publishc_publish(client, true, &request));
            EXPECT_THAT(xqsip_publishc_send(client, request), testing::AnyOf(XQ_SUCCESS, XQ_EPENDING));
            std::this_thread::sleep_for(round * 37us % 1ms);
            clock.advance(5s);
        }
        std::this_thread::sleep_for(round * 53us % 2ms);
        xqsip_publishc_destroy(client);
    }
    sip.stop_workers();
}

} // namespace
