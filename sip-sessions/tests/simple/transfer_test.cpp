#include "event_test.hpp"

namespace {

using xq::test::body;

class Transfer : public ScriptedEventTest {
protected:
    Transfer()
    {
        create_notifier = [this](auto *dlg, auto *request) {
            return xqsip_xfer_create_uas(dlg, user, request, &notifier.sub);
        };
        start_notifier = [this](xqsip_rx_data *request) {
            EXPECT_OK(xqsip_evsub_accept(notifier.sub, request, 202));
            EXPECT_OK(report(100));
        };
    }

    xq_status refer(xqsip_dialog *dlg, xq_str target)
    {
        if (!subscriber.sub) {
            XQ_TRY(xqsip_xfer_create_uac(dlg, user, &subscriber.sub));
            attach(subscriber);
        }
        return xqsip::build_and_send(subscriber.sub,
                                     [&](auto out) { return xqsip_xfer_initiate(subscriber.sub, target, out); });
    }

    xq_status report(int code, xq_str reason = {})
    {
        const auto state = code < 200 ? XQSIP_EVSUB_STATE_ACTIVE : XQSIP_EVSUB_STATE_TERMINATED;
        return xqsip::build_and_send(
            notifier.sub, [&](auto out) { return xqsip_xfer_notify(notifier.sub, state, code, reason, out); });
    }
};

TEST_F(Transfer, ProgressIsReportedUpToTheFinalStatus)
{
    std::string progress;
    subscriber.on_notify = [&](xqsip_rx_data *request, auto &) {
        const std::string text{request->msg_info.text.view()};
        EXPECT_EQ(header(text, "Content-Type"), "message/sipfrag;version=2.0");
        progress += header(text, "Subscription-State") + ' ' + body(text);
    };
    EXPECT_OK(refer(dialog_to(sip.uri("bob")).get(), "<sip:carol@example.com>"));
    sip.settle();
    EXPECT_OK(report(180));
    sip.settle();
    EXPECT_EQ(report(183, std::string(114, 'x')), XQ_EBUG);
    EXPECT_OK(report(200, "Fine"));
    sip.settle();

    EXPECT_EQ(progress, "active;expires=600 SIP/2.0 100 Trying\r\n"
                        "active;expires=600 SIP/2.0 180 Ringing\r\n"
                        "terminated;reason=noresource SIP/2.0 200 Fine\r\n");
    EXPECT_EQ(subscriber.states, "SENT ACCEPTED ACTIVE ACTIVE TERMINATED ");
    EXPECT_EQ(notifier.states, "ACTIVE ACTIVE TERMINATED ");
}

TEST_F(Transfer, TheTransferorRepeatsItsTargetAndTakesTheNotifiersId)
{
    EXPECT_EQ(refer(dialog_to(peer.uri()).get(), {}), XQ_EINVAL);
    EXPECT_OK(refer(nullptr, "<sip:carol@h>"));
    const std::string first = peer.receive();
    EXPECT_EQ(header(first, "Event"), "refer");
    EXPECT_EQ(header(first, "Expires"), "600");
    EXPECT_EQ(header(first, "Accept"), "message/sipfrag;version=2.0");
    peer.send(response_to(first, 202, "peer", peer.contact()));

    EXPECT_OK(refer(nullptr, {}));
    const std::string second = peer.receive();
    EXPECT_EQ(header(second, "Refer-To"), "<sip:carol@h>");
    peer.send(response_to(second, 202, "peer", peer.contact()));

    continue_dialog(first);
    send_request("NOTIFY", "Event: refer;id=5\r\nSubscription-State: active;expires=20\r\n");
    EXPECT_EQ(status_code(peer.receive()), 200);
    wait(15s);
    const std::string refresh = peer.receive();
    EXPECT_THAT(refresh, testing::StartsWith("SUBSCRIBE "));
    EXPECT_EQ(header(refresh, "Event"), "refer;id=5");
    EXPECT_EQ(header(refresh, "Expires"), "600");
}

TEST_F(Transfer, TheTransfereeNeedsNoEventHeaderAndRepeatsTheLastStatus)
{
    send_request("SUBSCRIBE", "Event: refer\r\n");
    EXPECT_EQ(status_code(peer.receive()), 400);
    EXPECT_EQ(creation_status, XQSIP_ENOTREFER);

    send_request("REFER", "Refer-To: <sip:carol@h>\r\n");
    continue_dialog(peer.receive());
    peer.send(response_to(peer.receive(), 200));
    EXPECT_OK(report(183, "Soon"));
    peer.send(response_to(peer.receive(), 200));

    send_request("SUBSCRIBE", "Event: refer\r\nExpires: 10\r\n");
    const std::string refreshed = peer.receive();
    EXPECT_EQ(body(refreshed), "SIP/2.0 183 Soon\r\n");
    EXPECT_EQ(status_code(peer.receive()), 200);
    peer.send(response_to(refreshed, 200));

    wait(10s);
    const std::string last = peer.receive();
    EXPECT_EQ(header(last, "Subscription-State"), "terminated;reason=noresource");
    EXPECT_EQ(body(last), "SIP/2.0 183 Soon\r\n");
}

TEST_F(Transfer, ASecondTransferInADialogGetsItsOwnAnswer)
{
    EXPECT_OK(refer(dialog_to(peer.uri()).get(), "<sip:carol@h>"));
    peer.send(response_to(peer.receive(), 202));

    party second;
    ASSERT_OK(xqsip_xfer_create_uac(xqsip_evsub_get_dlg(subscriber.sub), user, &second.sub));
    attach(second);
    EXPECT_OK(xqsip::build_and_send(second.sub,
                                    [&](auto out) { return xqsip_xfer_initiate(second.sub, "<sip:dave@h>", out); }));
    peer.send(response_to(peer.receive(), 603));
    EXPECT_EQ(second.states, "SENT TERMINATED ");
    EXPECT_EQ(subscriber.states, "SENT ACCEPTED ");
}

TEST_F(Transfer, BothSidesOfADialogMayReferAtOnce)
{
    send_request("REFER", "Refer-To: <sip:carol@h>\r\n");
    continue_dialog(peer.receive());
    peer.send(response_to(peer.receive(), 200));

    EXPECT_OK(refer(xqsip_evsub_get_dlg(notifier.sub), "<sip:dave@h>"));
    peer.send(response_to(peer.receive(), 202));
    send_request("NOTIFY", "Event: refer\r\nSubscription-State: terminated\r\n");
    EXPECT_EQ(status_code(peer.receive()), 200);
    EXPECT_EQ(subscriber.states, "SENT ACCEPTED TERMINATED ");
    EXPECT_EQ(notifier.states, "ACTIVE ");
}

} // namespace
