// Both roles are ours: the endpoint subscribes to itself.
#include "event_test.hpp"

#include <tests/support/log_capture.hpp>

namespace {

using SubscriptionFlow = EventTest;

TEST_F(SubscriptionFlow, SubscribeNotifyRefreshAndUnsubscribe)
{
    for (const char *transport : {"", ";transport=tcp"}) {
        subscriber = notifier = {};
        subscribe(sip.uri("a&b") + transport, 60);
        ASSERT_TRUE(sip.run_until([&] { return subscriber.states.ends_with("ACTIVE "); })) << subscriber.states;
        EXPECT_EQ(watched_note(), "first");

        EXPECT_OK(notify_presence("<second>"));
        ASSERT_TRUE(sip.run_until([&] { return watched_note() == "<second>"; }));

        int notifies = 0;
        subscriber.on_notify = [&](auto *, auto &) { ++notifies; };
        wait(225s);
        EXPECT_EQ(notifies, 4) << "a refresh every 46 to 55 s";

        send_subscribe(0);
        ASSERT_TRUE(sip.run_until([&] { return !subscriber.sub && !notifier.sub; }));
        EXPECT_TRUE(sip.drain(clock));
        EXPECT_EQ(xq::test::occurrences(subscriber.states, "TERMINATED"), 1U);
        EXPECT_EQ(xq::test::occurrences(notifier.states, "TERMINATED"), 1U);
        EXPECT_EQ(subscriber.reason, "timeout");
        EXPECT_EQ(xq_timer_heap_count(xqsip_endpt_get_timer_heap(sip.get())), 0U);
    }
}

TEST_F(SubscriptionFlow, ANotifyMayOvertakeThe200)
{
    start_notifier = [this](xqsip_rx_data *request) {
        EXPECT_OK(notify_presence("early"));
        EXPECT_OK(xqsip_pres_accept(notifier.sub, request, 200));
    };
    subscribe(sip.uri("bob"), 60);
    wait(60s);
    EXPECT_EQ(subscriber.states, "SENT ACTIVE ACTIVE ") << "it has refreshed once";
    EXPECT_EQ(watched_note(), "early");
}

TEST_F(SubscriptionFlow, WithoutARefreshTheNotifierEndsIt)
{
    user.on_client_refresh = [](xqsip_evsub *) {};
    subscribe(sip.uri("bob"), 60);
    wait(59s);
    EXPECT_EQ(notifier.states, "ACTIVE ");
    wait(1s);
    EXPECT_EQ(notifier.states, "ACTIVE TERMINATED ");
    EXPECT_EQ(subscriber.states, "SENT ACCEPTED ACTIVE TERMINATED ");
    EXPECT_EQ(subscriber.reason, "timeout");
}

TEST_F(SubscriptionFlow, TerminatingQuietlyReleasesTheStatusAndThePeerFindsOut)
{
    subscribe(sip.uri("bob"));
    sip.settle();
    {
        const xqsip::locked_dialog dlg{xqsip_evsub_get_dlg(subscriber.sub)};
        xqsip_evsub *sub = std::exchange(subscriber.sub, nullptr);
        const std::size_t pools = sip.pools_in_use();
        EXPECT_OK(xqsip_pres_terminate(sub, false));
        EXPECT_OK(xqsip_pres_terminate(sub, true));
        EXPECT_EQ(sip.pools_in_use(), pools - 2);

        xqsip_pres_status status;
        EXPECT_EQ(xqsip_pres_set_status(sub, status), XQSIP_SIMPLE_ENO_PRESENCE);
        EXPECT_EQ(xqsip_pres_get_status(sub, &status), XQSIP_SIMPLE_ENO_PRESENCE);
    }
    EXPECT_EQ(subscriber.states, "SENT ACCEPTED ACTIVE ");

    EXPECT_OK(notify_presence("anyone?"));
    sip.settle();
    EXPECT_EQ(notifier.states, "ACTIVE ACTIVE TERMINATED ");
    EXPECT_EQ(notifier.reason, "Subscription already terminated");
}

TEST_F(SubscriptionFlow, TheUserMayEndItFromInsideANotify)
{
    subscriber.on_notify = [this](auto *, auto &) { xqsip_pres_terminate(subscriber.sub, true); };
    subscribe(sip.uri("bob"));
    sip.settle();
    EXPECT_EQ(subscriber.states, "SENT ACCEPTED TERMINATED ");
}

TEST_F(SubscriptionFlow, AMessageSummaryReachesItsSubscriberAtEachRefresh)
{
    const std::string summary = "Messages-Waiting: yes\r\nVoice-Message: 2/8\r\n";
    create_notifier = [&](xqsip_dialog *dlg, xqsip_rx_data *request) {
        const std::string text{request->msg_info.text.view()};
        EXPECT_THAT(header(text, "Event"), testing::MatchesRegex("message-summary;id=[0-9a-f]{32}"));
        EXPECT_EQ(header(text, "Expires"), "3600");
        EXPECT_EQ(header(text, "Accept"), "application/simple-message-summary");
        return xqsip_mwi_create_uas(dlg, user, request, summary, &notifier.sub);
    };
    start_notifier = [this](xqsip_rx_data *request) {
        EXPECT_OK(xqsip_evsub_accept(notifier.sub, request, 202));
        EXPECT_OK(
            xqsip::build_and_send(notifier.sub, [&](auto out) { return xqsip_mwi_current_notify(notifier.sub, out); }));
    };
    std::string received;
    subscriber.on_notify = [&](xqsip_rx_data *request, auto &) {
        received += xqsip_msg_body_get_text(request->msg_info.msg->body).view();
    };

    subscribe(sip.uri("voicemail"), XQSIP_EVSUB_KEEP_INTERVAL, xqsip_mwi_create_uac);
    wait(3600s);
    EXPECT_EQ(received, summary + summary);

    xqsip_tx_data *request = nullptr;
    EXPECT_EQ(xqsip_mwi_current_notify(subscriber.sub, &request), XQ_EINVALIDOP);
    EXPECT_EQ(xqsip_pres_current_notify(subscriber.sub, &request), XQSIP_SIMPLE_ENO_PRESENCE);
    EXPECT_EQ(xqsip_xfer_current_notify(subscriber.sub, &request), XQSIP_ENOREFERSESSION);
}

TEST_F(SubscriptionFlow, PackagesAreRegisteredOnceAndAnnounced)
{
    EXPECT_EQ(xqsip_evsub_init_module(sip.get()), XQ_EINVALIDOP);
    EXPECT_EQ(xqsip_xfer_init_module(sip.get()), XQ_EINVALIDOP);
    EXPECT_EQ(xqsip_evsub_register_pkg(&server, "PRESENCE", 1, {}), XQSIP_SIMPLE_EVENT_PKG_EXISTS);
    EXPECT_STREQ(xq::status_text{XQSIP_SIMPLE_EVENT_PKG_EXISTS}.c_str(), "SIP event package already exist");
    for (const char *method : {"SUBSCRIBE", "NOTIFY", "REFER"})
        EXPECT_TRUE(xqsip_endpt_has_capability(sip.get(), XQSIP_H_ALLOW, method));
    EXPECT_TRUE(xqsip_endpt_has_capability(sip.get(), XQSIP_H_ACCEPT, "application/xpidf+xml"));

    xqsip_evsub *sub = nullptr;
    EXPECT_EQ(xqsip_evsub_create_uac(dialog_to("sip:h").get(), user, "dialog", 0, &sub), XQSIP_SIMPLE_ENO_EVENT_PKG);
}

/// Timers fire on the workers while this thread ends their subscriptions and lets go of the dialogs.
TEST_F(SubscriptionFlow, EndsExactlyOnceUnderRacingTimers)
{
    static std::atomic<int> alive;
    const xqsip_evsub_user counting{.on_evsub_state = [](xqsip_evsub *sub, xqsip_event *) {
        alive -= xqsip_evsub_get_state(sub) == XQSIP_EVSUB_STATE_TERMINATED;
    }};
    server.on_request = [&](xqsip_rx_data *request) {
        xqsip::locked_dialog dlg;
        xqsip_evsub *sub = nullptr;
        if (xqsip_dlg_create_uas(xqsip_ua_instance(), request, sip.uri("bob"), &dlg) != XQ_SUCCESS)
            return false;
        ++alive;
        EXPECT_OK(xqsip_pres_create_uas(dlg.get(), counting, request, &sub));
        EXPECT_OK(xqsip_pres_accept(sub, request, 200));
        return true;
    };

    sip.start_workers(3);
    for (int round = 0; round < 150; ++round) {
        xqsip::locked_dialog dlg = dialog_to(sip.uri("bob"));
        const xq::group_ref memory{dlg->grp_lock};
        xqsip_evsub *sub = nullptr;
        ++alive;
        ASSERT_OK(xqsip_pres_create_uac(dlg.get(), counting, 0, &sub));
        xqsip::resubscribe(sub, 1);
        dlg.reset();

        EXPECT_TRUE(xq::test::wait_until([&] {
            const xq::lock_guard guard{memory.get()};
            return xqsip_evsub_get_state(sub) != XQSIP_EVSUB_STATE_SENT;
        }));
        clock.advance(1s);
        std::this_thread::sleep_for(round * 37us % 3ms);
        xqsip_pres_terminate(sub, true);
    }
    sip.stop_workers();
    EXPECT_TRUE(sip.drain(clock));
    EXPECT_EQ(alive, 0);
}

} // namespace
