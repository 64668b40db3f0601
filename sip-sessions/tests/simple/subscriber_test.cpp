// Our watcher against a notifier that is played in text.
#include "event_test.hpp"

#include <tests/support/pidf_text.hpp>

namespace {

using xq::test::pidf_document;
using xq::test::pidf_type;

class Subscriber : public ScriptedEventTest {
protected:
    /// Returns the SUBSCRIBE, which has no answer yet.
    std::string start(std::int32_t expires = XQSIP_EVSUB_KEEP_INTERVAL)
    {
        subscribe(peer.uri(), expires);
        const std::string request = peer.receive();
        continue_dialog(request);
        event = header(request, "Event");
        return request;
    }

    void accept(const std::string &request, const std::string &expires = "600")
    {
        peer.send(response_to(request, 200, "peer", peer.contact() + "Expires: " + expires + "\r\n"));
    }

    /// Returns the answer.
    std::string notify(const std::string &state, const std::string &extra = {}, const std::string &content = {})
    {
        const std::string state_line = state.empty() ? "" : "Subscription-State: " + state + "\r\n";
        send_request("NOTIFY", "o: " + event + "\r\n" + state_line + extra, content);
        return peer.receive();
    }

    /// The SUBSCRIBE that must come after exactly this long.
    std::string subscribe_after(std::chrono::seconds delay)
    {
        wait(delay - 1s);
        EXPECT_THAT(peer.receive_all(), testing::IsEmpty());
        wait(1s);
        return peer.receive();
    }

    std::string event;
};

TEST_F(Subscriber, RefreshesShortlyBeforeTheGrantedTime)
{
    std::string request = start();
    EXPECT_EQ(header(request, "Expires"), "600");
    EXPECT_EQ(header(request, "Accept"), "application/pidf+xml, application/xpidf+xml");
    EXPECT_EQ(header(request, "Allow-Events"), "presence, message-summary, refer");

    const struct {
        const char *granted;
        int random;
        std::chrono::seconds delay;
    } cases[] = {{"600", 1, 586s}, {"600", 9, 594s}, {"12", 1, 7s}, {"3", 1, 3s}};
    for (const auto &[granted, number, delay] : cases) {
        random.set({number});
        accept(request, granted);
        request = subscribe_after(delay);
        EXPECT_EQ(header(request, "Expires"), granted);
    }

    accept(request, "3");
    send_subscribe(600);
    accept(peer.receive());
    notify("active;expires=60");
    EXPECT_EQ(header(subscribe_after(55s), "Expires"), "60");
}

TEST_F(Subscriber, TakesNoLongerIntervalThanItAsked)
{
    std::string request = start();
    const struct {
        const char *granted;
        const char *state;
        std::chrono::seconds delay;
    } cases[] = {
        {"2147483647", nullptr, 586s},
        {"601", nullptr, 586s},
        {"600", "active;expires=3600", 595s},
        {"100", "pending;expires=4294967295", 595s},
    };
    for (const auto &[granted, state, delay] : cases) {
        random.set({1});
        accept(request, granted);
        if (state) {
            EXPECT_EQ(status_code(notify(state)), 200);
        }
        request = subscribe_after(delay);
        EXPECT_EQ(header(request, "Expires"), "600") << granted;
    }
}

TEST_F(Subscriber, HugeIntervalsDoNotFireAtOnce)
{
    accept(start(INT32_MAX), "4294967295");
    wait(5s);
    subscriber.on_notify = [](xqsip_rx_data *request, auto &) {
        EXPECT_EQ(xqsip_msg_find_sub_state_hdr(request->msg_info.msg)->retry_after, INT32_MAX);
    };
    notify("active;expires=99999999999;retry-after=2147483648");
    sip.advance(clock, 24h, 1h);
    EXPECT_THAT(peer.receive_all(), testing::IsEmpty());
}

TEST_F(Subscriber, FollowsTheStateWordOfEachNotify)
{
    accept(start());
    for (const char *state : {"Pending", "busy", "ACTIVE", "terminated;reason=noresource"})
        EXPECT_EQ(status_code(notify(state)), 200);
    EXPECT_EQ(subscriber.states, "SENT ACCEPTED PENDING busy ACTIVE TERMINATED ");
    EXPECT_EQ(subscriber.reason, "noresource");
    EXPECT_EQ(xq::test::start_line(notify("active")), "SIP/2.0 481 Subscription already terminated");
}

TEST_F(Subscriber, ANotifyForAnotherEventOrIdGets481)
{
    accept(start());
    for (const char *other : {"presence", "presence;id=other", "dialog"}) {
        event = other;
        EXPECT_EQ(xq::test::start_line(notify("terminated")), "SIP/2.0 481 Subscription Does Not Exist");
    }
    EXPECT_EQ(subscriber.states, "SENT ACCEPTED ");
}

TEST_F(Subscriber, ALate200DoesNotReviveIt)
{
    accept(start());
    send_subscribe(0);
    const std::string unsubscribe = peer.receive();
    notify("terminated");
    accept(unsubscribe, "0");
    wait(40s);
    EXPECT_EQ(subscriber.states, "SENT ACCEPTED TERMINATED ");
    EXPECT_TRUE(sip.is_idle());
}

TEST_F(Subscriber, WaitsFiveSecondsForTheLastNotify)
{
    accept(start());
    send_subscribe(0);
    accept(peer.receive(), "600");
    wait(4s);
    EXPECT_EQ(subscriber.states, "SENT ACCEPTED ");
    wait(1s);
    EXPECT_EQ(subscriber.states, "SENT ACCEPTED TERMINATED ");
    EXPECT_EQ(subscriber.reason, "timeout");
}

TEST_F(Subscriber, UnsubscribesAfterABadNotifyUnlessAGoodOneFollows)
{
    accept(start(), "100");
    const std::string refusal = notify("");
    EXPECT_EQ(status_code(refusal), 400);
    EXPECT_EQ(header(refusal, "Warning"), "399 test \"Missing Subscription-State header\"");
    wait(4s);
    notify("active");
    const std::string refresh = subscribe_after(91s);
    EXPECT_EQ(header(refresh, "Expires"), "100");

    accept(refresh);
    notify("");
    EXPECT_EQ(header(subscribe_after(5s), "Expires"), "0");
}

TEST_F(Subscriber, EndsWhenItsUnsubscribeCannotBeSent)
{
    accept(start());
    notify("", "Contact: <tel:+1>\r\n");
    wait(5s);
    EXPECT_EQ(subscriber.states, "SENT ACCEPTED TERMINATED ");
}

TEST_F(Subscriber, ANewSubscribeSupersedesThoseUnderWay)
{
    start();
    send_subscribe(100);
    send_subscribe(200);
    sip.settle();
    accept(peer.receive_all().back(), "200");
    wait(40s);
    EXPECT_THAT(peer.receive_all(), testing::IsEmpty()) << "the earlier ones are not repeated";
    EXPECT_EQ(subscriber.states, "SENT ACCEPTED ");
}

TEST_F(Subscriber, AnswersAChallengeOnce)
{
    peer.send(response_to(start(), 401, "peer", digest_challenge));
    const std::string retry = peer.receive();
    EXPECT_THAT(header(retry, "Authorization"), HasSubstr("username=\"watcher\""));
    EXPECT_EQ(subscriber.states, "SENT ");

    peer.send(response_to(retry, 401, "peer", digest_challenge));
    EXPECT_EQ(subscriber.states, "SENT TERMINATED ");
}

TEST_F(Subscriber, EndsOnARefusalAndOnSilence)
{
    peer.send(response_to(start(), 403));
    EXPECT_EQ(subscriber.states, "SENT TERMINATED ");
    EXPECT_EQ(subscriber.reason, "Peer");

    subscriber = {};
    start();
    wait(33s);
    EXPECT_EQ(subscriber.states, "SENT TERMINATED ");
    EXPECT_EQ(subscriber.reason, "Request Timeout");
}

TEST_F(Subscriber, TakesTheStatusFromAPartAndKeepsItWhenABodyIsRefused)
{
    accept(start());
    const std::string multipart_type = "Content-Type: multipart/related;boundary=b\r\n";
    const std::string parts = "--b\r\n\r\ntext\r\n--b\r\n" + pidf_type + "\r\n" + pidf_document("kept") + "\r\n--b--";
    EXPECT_EQ(status_code(notify("active", multipart_type, parts)), 200);
    EXPECT_EQ(status_code(notify("active")), 200);

    const struct {
        std::string type;
        std::string content;
        int code;
        const char *warning;
    } cases[] = {
        {pidf_type, "<presence><tuple>", 488, "Bad PIDF content for presence"},
        {"Content-Type: application/xpidf+xml\r\n", pidf_document("x"), 488, "Bad XPIDF content for presence"},
        {"Content-Type: text/plain\r\n", "open", 488, "Bad Content-Type for presence"},
        {multipart_type, "--b\r\n\r\ntext\r\n--b--", 488, "Bad Content-Type for presence"},
        {multipart_type, "--b\r\n", 488, "Bad Content-Type for presence"},
        {"", pidf_document("x"), 400, "Message body is not present"},
    };
    subscriber.on_notify = [](auto *, auto &) { ADD_FAILURE() << "the user was asked"; };
    for (const auto &[type, content, code, warning] : cases) {
        const std::string answer = notify("active", type, content);
        EXPECT_EQ(status_code(answer), code) << content;
        EXPECT_THAT(header(answer, "Warning"), HasSubstr(warning));
        EXPECT_EQ(header(answer, "Accept"), code == 488 ? "application/pidf+xml, application/xpidf+xml" : "");
        EXPECT_EQ(watched_note(), "kept");
    }

    subscriber.on_notify = [this](auto *, xqsip_evsub_answer &answer) {
        EXPECT_EQ(watched_note(), "offered");
        answer.code = 799;
    };
    EXPECT_EQ(status_code(notify("active", pidf_type, pidf_document("offered"))), 500);
    EXPECT_EQ(watched_note(), "kept");
}

} // namespace
