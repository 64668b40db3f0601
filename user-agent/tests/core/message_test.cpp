/*
 * Sends and receives instant messages against a scripted peer and compares the traffic with what
 * the application is told. Messages holds an account with credentials, and its send() leaves the
 * request unanswered so that each test can choose the reply. Outgoing tests cover challenges,
 * timeouts, immediate failures and copied message data; the incoming one sends every request twice
 * and expects a single report.
 */
#include "reports.hpp"

using namespace std::chrono_literals;
using namespace xq::test;

namespace {

std::string challenge(int nonce)
{
    return "Proxy-Authenticate: Digest realm=\"r\", nonce=\"" + std::to_string(nonce) + "\"\r\n";
}

class Messages : public scripted_test {
protected:
    // The account names no registrar, so no registration gets in between the messages that the
    // peer reads.
    Messages()
    {
        xqsua_acc_config config = account_config("sip:alice@127.0.0.1");
        config.credentials = {credential("alice", "password")};
        alice = agent.add_account(config);
    }

    std::string send(xq_str type = {}, const xqsua_msg_data *msg_data = nullptr)
    {
        EXPECT_OK(xqsua_im_send(alice, peer.uri(), type, "hello", msg_data, nullptr));
        return peer.receive();
    }

    xqsua_acc_id alice;
};

TEST_F(Messages, AreResentWithCredentialsAndReportedOnce)
{
    const std::string first = send();
    EXPECT_EQ(header(first, "Content-Type"), "text/plain");
    EXPECT_EQ(header(first, "Accept"), "text/plain, application/im-iscomposing+xml");
    answer(first, 407, challenge(1));

    const std::string second = peer.receive();
    // The request with credentials is a new transaction, so its sequence number has to go up by
    // one.
    EXPECT_EQ(std::stoi(header(second, "CSeq")), std::stoi(header(first, "CSeq")) + 1);
    EXPECT_TRUE(contains(header(second, "Proxy-Authorization"), "username=\"alice\""));
    EXPECT_EQ(body(second), "hello");
    answer(second, 202);

    send();
    // The second message is never answered. SIP gives up on it after 64 times 500ms, which is 32s,
    // and it is reported as 408.
    agent.advance(clock, 32s);
    EXPECT_EQ(reports.take(), (lines{"sent hello 202", "sent hello 408"}));
}

TEST_F(Messages, StopWhenTheChallengesDoNot)
{
    ASSERT_OK(xqsua_im_send(alice, peer.uri(), {}, "hello", nullptr, nullptr));
    ASSERT_OK(xqsua_im_typing(alice, peer.uri(), true, nullptr));

    int requests = 0;
    // Each answer carries a new nonce, which invites another try. The bound of 100 ends the loop
    // if the agent should never stop trying.
    for (std::string request; requests < 100 && !(request = peer.receive_now()).empty();)
        answer(request, 407, challenge(++requests));
    // The message and the typing indication are each sent once and then retried three times, which
    // makes eight. Only the message is reported.
    EXPECT_EQ(requests, 2 * (1 + 3));
    EXPECT_EQ(reports.take(), lines{"sent hello 407"});
}

TEST_F(Messages, AreNotResentForADeletedAccount)
{
    const std::string request = send();
    // The account goes while the request is under way, so no credentials are left for the
    // challenge and the 407 becomes the final result.
    ASSERT_OK(xqsua_acc_del(alice));
    answer(request, 407, challenge(1));
    EXPECT_EQ(peer.receive_now(), "");
    EXPECT_EQ(reports.take(), lines{"sent hello 407"});
}

TEST_F(Messages, ThatCannotBeSentAreReportedOnlyByTheirStatus)
{
    const std::pair<const char *, xq_status> targets[] = {
        {"sip:bob@127.0.0.1;transport=tls", XQSIP_EUNSUPTRANSPORT},
        {"sip:bob@[::1]:5070", XQSIP_EUNSUPTRANSPORT},
        {"sip:bob@no-such-host.invalid", XQ_ERESOLVE},
    };
    for (const auto &[target, status] : targets) {
        EXPECT_EQ(xqsua_im_send(alice, target, {}, "hello", nullptr, nullptr), status) << target;
        EXPECT_EQ(xqsua_im_typing(alice, target, true, nullptr), status) << target;
        // Goes past the 32s transaction timeout, to show that no late report follows the status
        // already returned.
        agent.advance(clock, 40s);
        EXPECT_EQ(reports.take(), lines{}) << target;
    }
}

TEST_F(Messages, CarryACopyOfTheApplicationsData)
{
    const xq::owned_pool pool{xqsua_pool_create("test", 1000, 1000)};
    xqsua_msg_data *copy = nullptr;
    {
        // This pool dies with the block, so the clone works later only if it copied the header and
        // the body part into the outer pool.
        const xq::owned_pool short_lived{xqsua_pool_create("test", 1000, 1000)};
        xqsua_msg_data data{.target_uri = "sip:other@127.0.0.1:5070", .multipart_type = {"multipart", "mixed"}};
        data.headers.push_back(xqsip_generic_string_hdr_create(short_lived.get(), "Subject", "greeting"));
        data.multipart_parts.push_back(xqsip_multipart_create_part(short_lived.get()));
        data.multipart_parts.back()->body = xqsip_msg_body_create(short_lived.get(), "text", "html", "<p>");
        copy = xqsua_msg_data_clone(pool.get(), &data);
    }

    // The target inside the data wins over the peer's URI that send() passes. The text becomes one
    // more part, placed after the application's own.
    const std::string request = send("text/markdown", copy);
    EXPECT_EQ(start_line(request), "MESSAGE sip:other@127.0.0.1:5070 SIP/2.0");
    EXPECT_EQ(header(request, "Subject"), "greeting");
    EXPECT_TRUE(header(request, "Content-Type").starts_with("multipart/mixed;boundary="));
    EXPECT_LT(request.find("<p>"), request.find("text/markdown"));
    EXPECT_TRUE(contains(request, "hello"));
}

TEST_F(Messages, AreAnsweredAndShownOnce)
{
    const std::string plain = "Content-Type: text/plain\r\n";
    const std::string typing = "Content-Type: application/im-iscomposing+xml\r\n";
    const std::pair<sip_request, lines> cases[] = {
        {{.extra = plain + peer.contact(), .content = "hi"},
         {"message 0 <sip:peer@127.0.0.1> [<sip:peer@127.0.0.1:5070>] text/plain hi"}},
        {{.extra = plain + "Contact: *\r\n", .content = "hi"}, {"message 0 <sip:peer@127.0.0.1> [] text/plain hi"}},
        {{.from = "<sip:" + std::string(300, 'p') + "@x>;tag=1"}, {"message 0 <--URI is too long--> []  "}},
        {{.extra = typing, .content = "<isComposing><state>active</state></isComposing>"},
         {"typing <sip:peer@127.0.0.1>"}},
        {{.extra = typing, .content = "<isComposing"}, {}},
    };
    // The pair is copied, so the request can be changed although the table is const. The number
    // makes each branch unique; otherwise a case would pass for a retransmission of the one
    // before.
    for (int number = 0; auto [request, shown] : cases) {
        request.method = "MESSAGE";
        request.branch += std::to_string(++number);
        peer.send(request.text());
        // The same bytes again, hence a retransmission, which must not be reported a second time.
        peer.send(request.text());
        EXPECT_EQ(status_code(peer.receive()), 200);
        // Gives a report caused by the duplicate time to arrive before the list is compared.
        agent.settle();
        EXPECT_EQ(reports.take(), shown);
    }
}

} // namespace
