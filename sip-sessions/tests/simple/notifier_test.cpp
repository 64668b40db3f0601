// Our presentity against a watcher that is played in text.
#include "event_test.hpp"

namespace {

using xq::test::body;

class Notifier : public ScriptedEventTest {
protected:
    /// Starts a new dialog, and returns the answer.
    std::string first_request(const std::string &extra, const std::string &method = "SUBSCRIBE")
    {
        notifier = {};
        seed.to = "\"A & B\" <sip:a&b@127.0.0.1>";
        seed.call_id += 'x';
        send_request(method, extra);
        const std::string answer = peer.receive();
        continue_dialog(answer);
        return answer;
    }

    /// Returns the first NOTIFY, which has no answer yet.
    std::string start(const std::string &extra = "Expires: 60\r\n")
    {
        EXPECT_EQ(status_code(first_request(event + extra)), 200);
        return peer.receive();
    }

    void acknowledge(const std::string &notify, int code = 200, const std::string &extra = {})
    {
        peer.send(response_to(notify, code, {}, extra));
    }

    const std::string event = "Event: Presence;id=7\r\n";
};

TEST_F(Notifier, RefusesWhatItCannotServe)
{
    const struct {
        const char *method;
        std::string extra;
        xq_status status;
    } cases[] = {
        {"NOTIFY", event, XQSIP_SIMPLE_ENOT_SUBSCRIBE},
        {"SUBSCRIBE", "", 170400},
        {"SUBSCRIBE", "Event: dialog\r\n", 170489},
        {"SUBSCRIBE", event + "Accept: text/plain\r\n", 170406},
    };
    for (const auto &[method, extra, status] : cases) {
        EXPECT_GE(status_code(first_request(extra, method)), 400);
        EXPECT_EQ(creation_status, status) << extra;
    }

    create_notifier = [this](auto *dlg, auto *request) {
        return xqsip_mwi_create_uas(dlg, user, request, "x", &notifier.sub);
    };
    first_request("Event: dialog\r\n");
    EXPECT_EQ(creation_status, XQSIP_SIMPLE_ENO_EVENT_PKG);
}

TEST_F(Notifier, NotifiesInTheFirstFormatThatIsAcceptedWithABareEntity)
{
    const std::string notify = start("");
    EXPECT_EQ(header(notify, "Event"), "Presence;id=7");
    EXPECT_EQ(header(notify, "Subscription-State"), "active;expires=600");
    EXPECT_EQ(header(notify, "Content-Type"), "application/pidf+xml");
    EXPECT_THAT(body(notify), HasSubstr("entity=\"sip:a&amp;b@127.0.0.1\""));
    acknowledge(notify, 481);

    const std::string other = start("Accept: text/plain\r\nAccept: application/xpidf+xml, application/pidf+xml\r\n");
    EXPECT_EQ(header(other, "Content-Type"), "application/xpidf+xml");
}

TEST_F(Notifier, NeedsAStatusUnlessItTerminatesAndKeepsTupleIds)
{
    start_notifier = [this](xqsip_rx_data *request) {
        xqsip::tdata_ref notify;
        EXPECT_EQ(xqsip_pres_notify(notifier.sub, XQSIP_EVSUB_STATE_ACTIVE, {}, {}, notify.out()),
                  XQSIP_SIMPLE_ENO_PRESENCE_INFO);
        EXPECT_OK(xqsip_pres_notify(notifier.sub, XQSIP_EVSUB_STATE_TERMINATED, {}, {}, notify.out()));
        EXPECT_EQ(notify->msg->body, nullptr);
        EXPECT_EQ(xqsip_pres_accept(notifier.sub, request, 404), XQ_EINVALIDOP);
        EXPECT_OK(xqsip_pres_accept(notifier.sub, request, 200));
    };
    first_request(event);

    const auto id_after_setting = [this](xq_str id) {
        xqsip_pres_status status{{{.id = id}}};
        EXPECT_OK(xqsip_pres_set_status(notifier.sub, status));
        EXPECT_OK(xqsip_pres_get_status(notifier.sub, &status));
        return std::string{status.info.front().id.view()};
    };
    const std::string made_up = id_after_setting({});
    EXPECT_EQ(made_up.size(), 32U);
    EXPECT_EQ(id_after_setting("other"), made_up);
    EXPECT_EQ(id_after_setting({}), made_up);
}

TEST_F(Notifier, GrantsAHugeFirstIntervalWithoutOverflowAndCapsARefresh)
{
    EXPECT_EQ(header(first_request(event + "Expires: 4294967295\r\n"), "Expires"), "2147483647");
    acknowledge(peer.receive());
    sip.advance(clock, 24h, 1h);

    send_request("SUBSCRIBE", event + "Expires: 601\r\n");
    const std::string notify = peer.receive();
    EXPECT_EQ(header(notify, "Subscription-State"), "active;expires=600");
    EXPECT_EQ(header(peer.receive(), "Expires"), "600");
    acknowledge(notify);

    wait(599s);
    EXPECT_THAT(peer.receive_all(), testing::IsEmpty());
    wait(1s);
    EXPECT_EQ(header(peer.receive(), "Subscription-State"), "terminated;reason=timeout");
    EXPECT_EQ(notifier.states, "ACTIVE ACTIVE TERMINATED ");
}

TEST_F(Notifier, AnUnsubscribeEndsItOnceWithTheLastStatus)
{
    acknowledge(start());
    send_request("SUBSCRIBE", event + "Expires: 0\r\n");
    const std::string notify = peer.receive();
    EXPECT_EQ(header(notify, "Subscription-State"), "terminated;reason=timeout");
    EXPECT_THAT(body(notify), HasSubstr("first"));
    EXPECT_EQ(header(peer.receive(), "Expires"), "0");
    acknowledge(notify);

    wait(40s);
    EXPECT_EQ(notifier.states, "ACTIVE TERMINATED ");
    EXPECT_TRUE(sip.is_idle());
}

TEST_F(Notifier, AFetchEndsEvenWhenItsUserForgetsTo)
{
    acknowledge(start("Expires: 0\r\n"));
    wait(1s);
    EXPECT_EQ(notifier.states, "ACTIVE TERMINATED ");
}

TEST_F(Notifier, ARefusedRefreshChangesNothing)
{
    user.on_rx_refresh = [](xqsip_evsub *sub, xqsip_rx_data *, xqsip_evsub_answer &answer) {
        EXPECT_EQ(xqsip_evsub_get_state(sub), XQSIP_EVSUB_STATE_TERMINATED);
        answer.code = 423;
    };
    acknowledge(start());
    wait(10s);
    send_request("SUBSCRIBE", event + "Expires: 0\r\n");
    EXPECT_EQ(status_code(peer.receive()), 423);
    EXPECT_STREQ(xqsip_evsub_get_state_name(notifier.sub), "ACTIVE");

    EXPECT_OK(notify_presence("still here"));
    EXPECT_EQ(header(peer.receive(), "Subscription-State"), "active;expires=50");
}

TEST_F(Notifier, EndsWhenTheWatcherIsGoneButNotOnOtherFailures)
{
    acknowledge(start("Expires: 600\r\n"), 500);
    EXPECT_OK(notify_presence("challenged"));
    acknowledge(peer.receive(), 401, digest_challenge);
    EXPECT_THAT(header(peer.receive(), "Authorization"), HasSubstr("Digest"));
    EXPECT_EQ(notifier.states, "ACTIVE ACTIVE ");

    wait(33s);
    EXPECT_EQ(notifier.states, "ACTIVE ACTIVE TERMINATED ");
    EXPECT_EQ(notifier.reason, "Request Timeout");
}

TEST_F(Notifier, TimesOutEvenWhenItsLastNotifyCannotBeSent)
{
    start_notifier = [this](xqsip_rx_data *request) { EXPECT_OK(xqsip_pres_accept(notifier.sub, request, 200)); };
    first_request(event + "Expires: 60\r\nRecord-Route: <tel:+1>\r\n");
    wait(60s);
    EXPECT_EQ(notifier.states, "TERMINATED ");
    EXPECT_EQ(notifier.reason, "timeout");
}

} // namespace
