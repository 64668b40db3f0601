/*
 * Drives a STUN session without a network, with the test playing the peer. on_send keeps each
 * packet in sent; a test decodes one, builds a reply from it and hands that back through
 * receive(), and on_complete collects the final statuses in results. open() has to come first,
 * since the other helpers use the session it creates. Time moves only through the fixture's clock,
 * so retransmissions can be checked to the millisecond.
 */
#include <nat/tests/nat_fixture.hpp>

#include <xqnath/stun/session.hpp>

namespace xq::test {
namespace {

class StunSession : public nat_test {
protected:
    void open(xq_stun_auth_type auth = XQ_STUN_AUTH_NONE, bool handles_requests = true)
    {
        const xq_stun_session_cb callbacks{on_send, handles_requests ? on_request : nullptr, on_complete};
        ASSERT_OK(xq_stun_session_create(config, nullptr, callbacks, true, nullptr, session.out()));
        xq_stun_session_set_user_data(session.get(), this);
        // Long-term tests start with the realm "*", so the realm that goes into the key has to
        // come from the server's challenge.
        const xq_stun_auth_cred cred = password_credential(auth == XQ_STUN_AUTH_LONG_TERM ? "*" : "", "user", "pass");
        xq_stun_session_set_credential(session.get(), auth, auth == XQ_STUN_AUTH_NONE ? nullptr : &cred);
    }

    // The LIFETIME of 77 lets a test see that a retry keeps the original attributes. Another call
    // overwrites request, so only the newest one can be cancelled through it.
    xq_status send_request(bool retransmit = true)
    {
        XQ_TRY(xq_stun_session_create_req(session.get(), XQ_STUN_REFRESH_METHOD, XQ_STUN_MAGIC, nullptr, &request));
        xq_stun_msg_add_uint_attr(request->pool, request->msg, XQ_STUN_ATTR_LIFETIME, 77);
        return xq_stun_session_send_msg(session.get(), nullptr, false, retransmit, peer, request);
    }

    xq_status receive(const std::string &packet)
    {
        return xq_stun_session_on_rx_pkt(session.get(), as_bytes(packet), XQ_STUN_IS_DATAGRAM, nullptr, nullptr, peer);
    }

    const xq_stun_msg &last_sent() { return decoded(sent.back()); }

    void challenge(const xq_stun_msg &challenged, int code, xq_str nonce)
    {
        // The realm ends in a NUL byte that is part of the attribute, while long_term_key is made
        // from the plain word. The session has to leave the NUL out of its key.
        receive(response_to(challenged, code).text(XQ_STUN_ATTR_REALM, "realm\0"sv).text(XQ_STUN_ATTR_NONCE, nonce));
    }

    static StunSession &self(xq_stun_session *of)
    {
        return *static_cast<StunSession *>(xq_stun_session_get_user_data(of));
    }

    static xq_status on_send(xq_stun_session *of, void *, bytes packet, const xq_sockaddr &)
    {
        // Packet and time are recorded before send_status is returned, so sent counts failed
        // attempts too.
        self(of).sent.emplace_back(as_str(packet));
        self(of).send_times.push_back(self(of).clock.elapsed().count());
        return self(of).send_status;
    }

    static xq_status on_request(xq_stun_session *of, bytes, const xq_stun_rx_data &rdata, void *token,
                                const xq_sockaddr &source)
    {
        ++self(of).requests_seen;
        return xq_stun_session_respond(of, rdata, 0, {}, token, true, source);
    }

    static void on_complete(xq_stun_session *of, xq_status status, void *, xq_stun_tx_data *, const xq_stun_msg *,
                            const xq_sockaddr *)
    {
        // The status is stored first because self(of) needs a live session; after reset() nothing
        // may touch of.
        self(of).results.push_back(status);
        if (self(of).destroy_on_result)
            self(of).session.reset();
    }

    using statuses = std::vector<xq_status>;

    const xq_sockaddr peer = address("192.0.2.1", 3478);
    const std::string long_term_key{as_str(xq_stun_calc_md5_key("realm", "user", "pass"))};
    owned<xq_stun_session, xq_stun_session_destroy> session;
    xq_stun_tx_data *request = nullptr;
    xq_status send_status = XQ_SUCCESS;
    bool destroy_on_result = false;
    std::vector<std::string> sent;
    std::vector<std::int64_t> send_times;
    statuses results;
    int requests_seen = 0;
};

class UnansweredRequest : public StunSession, public testing::WithParamInterface<xq_status> {};

TEST_P(UnansweredRequest, IsSentSevenTimesAndTimesOutOnce)
{
    open();
    send_status = GetParam();
    send_request();
    ASSERT_TRUE(pass_until([&] { return !results.empty(); }));
    EXPECT_EQ(clock.elapsed(), 7900ms);
    // The gaps double from 100 ms to 3200 ms and the wait after the last send is 1600 ms, so 6300
    // + 1600 gives the 7900 ms above.
    EXPECT_EQ(send_times, (std::vector<std::int64_t>{0, 100, 300, 700, 1500, 3100, 6300}));

    EXPECT_OK(receive(response_to(last_sent())));
    pass(10s);
    EXPECT_EQ(results, statuses{XQNATH_ESTUNTIMEDOUT});
}

INSTANTIATE_TEST_SUITE_P(SentQueuedOrDropped, UnansweredRequest, testing::Values(XQ_SUCCESS, XQ_EPENDING, XQ_EBUSY));

TEST_F(StunSession, OverAReliableTransportARequestIsSentOnceAndAwaitedLong)
{
    open();
    ASSERT_OK(send_request(false));
    pass(30s);
    EXPECT_TRUE(results.empty());
    EXPECT_OK(receive(response_to(last_sent())));
    EXPECT_EQ(results, statuses{XQ_SUCCESS});

    destroy_on_result = true;
    const auto start = clock.elapsed();
    ASSERT_OK(send_request(false));
    ASSERT_TRUE(pass_until([&] { return results.size() == 2; }));
    EXPECT_EQ(clock.elapsed() - start, 39500ms);
    EXPECT_EQ(results.back(), XQNATH_ESTUNTIMEDOUT);
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(StunSession, AFailedSendIsReturnedAtFirstAndReportedLater)
{
    open();
    ASSERT_OK(send_request());
    send_status = XQ_EUNKNOWN;
    EXPECT_EQ(send_request(), XQ_EUNKNOWN);
    pass(10s);
    // Three sends give one result. The second request's failure is told only by the return value;
    // the first request fails at its retransmission after 100 ms and is reported through
    // on_complete.
    EXPECT_EQ(results, statuses{XQ_EUNKNOWN});
    EXPECT_EQ(sent.size(), 3u);
}

TEST_F(StunSession, OnlyAnAuthenticFinalResponseCompletesARequest)
{
    open(XQ_STUN_AUTH_SHORT_TERM);
    ASSERT_OK(send_request());
    const xq_stun_msg &asked = last_sent();
    EXPECT_OK(receive(message(XQ_STUN_REFRESH_METHOD | XQ_STUN_SUCCESS_RESPONSE_CLASS).sign("pass")));
    EXPECT_EQ(receive(response_to(asked)), 370401);
    EXPECT_EQ(receive(response_to(asked, 487).sign("wrong")), 370401);
    EXPECT_OK(receive(response_to(asked, 100).sign("pass")));
    EXPECT_EQ(receive("garbage"), XQNATH_EINSTUNMSGLEN);
    // None of the five packets so far may stop the retransmission due at 100 ms, hence two sends.
    pass(100ms);
    EXPECT_EQ(sent.size(), 2u);

    stun_builder without_code = response_to(asked);
    // The added class bits make this an error response without an error code. That has to happen
    // before sign(), because MESSAGE-INTEGRITY covers the header. Being authentic and final, it
    // ends the request.
    without_code.msg()->type |= XQ_STUN_ERROR_RESPONSE_CLASS;
    EXPECT_OK(receive(without_code.sign("pass")));
    EXPECT_EQ(results, statuses{XQNATH_EINSTUNMSG});
}

TEST_F(StunSession, ACancelledRequestHearsNoResponse)
{
    open();
    ASSERT_OK(send_request());
    ASSERT_OK(xq_stun_session_cancel_req(session.get(), request, true, XQ_ECANCELLED));
    receive(response_to(last_sent()));
    pass(10s);
    EXPECT_EQ(results, statuses{XQ_ECANCELLED});
    // A single send shows that cancelling also stopped the retransmissions.
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(StunSession, AChallengeIsAnsweredWithTheKeyOfTheServersRealm)
{
    open(XQ_STUN_AUTH_LONG_TERM);
    ASSERT_OK(send_request());
    EXPECT_FALSE(has(last_sent(), XQ_STUN_ATTR_USERNAME));
    challenge(last_sent(), 401, "one");

    EXPECT_OK(xq_stun_authenticate_request(as_bytes(sent.back()), last_sent(),
                                           password_credential("realm", "user", "pass"), stack.pool(), nullptr,
                                           nullptr));
    EXPECT_EQ(text_of(last_sent(), XQ_STUN_ATTR_NONCE), "one");
    EXPECT_EQ(number_of(last_sent(), XQ_STUN_ATTR_LIFETIME), 77);
    EXPECT_OK(receive(response_to(last_sent()).sign(long_term_key)));
    EXPECT_EQ(results, statuses{XQ_SUCCESS});
}

TEST_F(StunSession, EveryRequestInFlightSurvivesAStaleNonce)
{
    open(XQ_STUN_AUTH_LONG_TERM);
    constexpr std::size_t count = 5;
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_OK(send_request());
    for (std::size_t i = 0; i < count; ++i)
        challenge(decoded(sent[i]), 438, "new");

    // No time has passed, so sent holds no retransmissions: entries 0 to 4 are the first requests,
    // 5 to 9 the retries in the order of the challenges.
    ASSERT_EQ(sent.size(), 2 * count);
    for (std::size_t i = 0; i < count; ++i)
        receive(response_to(decoded(sent[count + i])).sign(long_term_key));
    EXPECT_EQ(results, statuses(count, XQ_SUCCESS));
}

TEST_F(StunSession, ChallengesThatLeadNowhereAreReported)
{
    const std::string overlong(790, 'n');
    // A nonce that comes back unchanged is not tried again, so the second "same" ends the request.
    // Fresh nonces get three retries, and the fourth challenge is reported as 370000 + 438. With
    // the 790-byte nonce the first retry already fails.
    const std::pair<std::vector<std::string>, xq_status> cases[] = {
        {{"same", "same"}, 370438},
        {{"a", "b", "c", "d"}, 370438},
        {{overlong}, XQ_ETOOSMALL},
    };
    for (const auto &[nonces, expected] : cases) {
        open(XQ_STUN_AUTH_LONG_TERM);
        results.clear();
        ASSERT_OK(send_request());
        for (const std::string &nonce : nonces) {
            EXPECT_EQ(results, statuses{});
            challenge(last_sent(), 438, nonce);
        }
        EXPECT_EQ(results, statuses{expected});
    }
}

TEST_F(StunSession, ARepeatedRequestIsAnsweredFromTheCacheUntilThatExpires)
{
    open(XQ_STUN_AUTH_SHORT_TERM);
    const std::string asked = message(XQ_STUN_BINDING_METHOD).text(XQ_STUN_ATTR_USERNAME, "user").sign("pass");
    ASSERT_OK(receive(asked));
    const std::string answer = sent.back();
    EXPECT_OK(xq_stun_authenticate_response(as_bytes(answer), last_sent(), "pass"));

    // Measured once the first answer is cached, so the loop shows that repeats and unmatched
    // responses take no more pool memory. sent ends at 101: one handled answer and 100 from the
    // cache.
    const std::size_t memory = stack.factory()->used_size;
    for (int i = 0; i < 100; ++i) {
        receive(asked);
        receive(answer);
    }
    EXPECT_EQ(sent, std::vector(101, answer));
    EXPECT_EQ(stack.factory()->used_size, memory);
    EXPECT_EQ(requests_seen, 1);

    jump(10s);
    receive(asked);
    EXPECT_EQ(requests_seen, 2);
}

TEST_F(StunSession, BadRequestsAreAnsweredWithTheirErrors)
{
    open(XQ_STUN_AUTH_SHORT_TERM, false);
    const auto from_user = [&] { return message(XQ_STUN_BINDING_METHOD).text(XQ_STUN_ATTR_USERNAME, "user"); };
    // The first two requests are unsigned, yet the reply names the attribute error, so parsing
    // comes before authentication. 0x0011 is below 0x8000, where STUN requires an attribute to be
    // understood. The last request is authentic and fails only for want of a handler.
    const std::pair<std::string, xq_str> cases[] = {
        {from_user().binary(0x0011, ""), "Unknown Attribute"},
        {extended(from_user(), from_hex("0024 0000")),
         "Invalid STUN attribute length (XQNATH_ESTUNINATTRLEN) in PRIORITY"},
        {from_user().sign("wrong"), "MESSAGE-INTEGRITY mismatch"},
        {from_user().sign("pass"), "Callback is not set to handle request"},
    };
    for (const auto &[asked, reason] : cases) {
        receive(asked);
        EXPECT_EQ(xqnath::find_error_code(last_sent())->reason, reason);
        EXPECT_FALSE(has(last_sent(), XQ_STUN_ATTR_MESSAGE_INTEGRITY));
    }
}

TEST_F(StunSession, ItMayBeDestroyedFromItsCallback)
{
    open();
    destroy_on_result = true;
    receive(message(XQ_STUN_BINDING_METHOD));
    ASSERT_OK(send_request());
    ASSERT_OK(send_request());
    // The callback destroys the session while this packet is being processed, which receive()
    // reports as XQ_EGONE. The other request is still pending then; it gets no result, and its
    // timer must be gone from the heap.
    EXPECT_EQ(receive(response_to(last_sent())), XQ_EGONE);
    EXPECT_EQ(xq_timer_heap_count(timers.get()), 0u);
    EXPECT_EQ(results, statuses{XQ_SUCCESS});
}

} // namespace
} // namespace xq::test
