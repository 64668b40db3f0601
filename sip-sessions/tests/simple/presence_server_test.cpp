// Publishing and watching through Kamailio's presence server.
#include "event_test.hpp"
#include "publisher.hpp"

#include <tests/support/kamailio.hpp>
#include <tests/support/log_capture.hpp>

namespace {

using PresenceServer = EventTest;

TEST_F(PresenceServer, WhatIsPublishedRefreshedAndEndedReachesTheWatcher)
{
    // The clock is frozen and moves only where the test says, so a slow server causes no time-out.
    const xq::test::kamailio kamailio{{.password = "secret", .presence = true}};
    const std::string alice_uri = kamailio.uri("alice");

    xqsip_pres_info watched;
    std::string note;
    int notifies = 0;
    subscriber.on_notify = [&](xqsip_rx_data *request, auto &) {
        xqsip_pres_status status;
        EXPECT_OK(xqsip_pres_get_status(subscriber.sub, &status));
        watched = request->msg_info.msg->body && !status.info.empty() ? status.info.front() : xqsip_pres_info{};
        note = watched.rpid.note.view();
        ++notifies;
    };
    // Kamailio takes an event with an id for one that it does not know.
    options = XQSIP_EVSUB_NO_EVENT_ID;
    subscribe(alice_uri);
    ASSERT_TRUE(sip.run_until([&] { return notifies == 1; })) << subscriber.states << kamailio.log();

    publisher alice{sip, alice_uri, 120};
    const xq_str busy_note = "Fish & <chips> à 2 €";
    EXPECT_OK(alice.publish({.basic_open = true, .rpid = {.activity = XQSIP_RPID_ACTIVITY_BUSY, .note = busy_note}}));
    ASSERT_TRUE(sip.run_until([&] { return notifies == 2 && !alice.outcomes.empty(); })) << kamailio.log();
    EXPECT_TRUE(watched.basic_open);
    EXPECT_EQ(watched.rpid.activity, XQSIP_RPID_ACTIVITY_BUSY);
    EXPECT_EQ(note, busy_note);
    EXPECT_EQ(alice.outcomes, "200/120 ");

    clock.advance(115s);
    ASSERT_TRUE(sip.run_until([&] { return alice.outcomes == "200/120 200/120* "; })) << alice.outcomes;

    EXPECT_OK(alice.unpublish());
    ASSERT_TRUE(sip.run_until([&] { return !watched.basic_open && alice.outcomes.ends_with("200/0* "); }))
        << alice.outcomes << kamailio.log();

    send_subscribe(0);
    EXPECT_TRUE(sip.run_until([&] { return !subscriber.sub; }));
    EXPECT_EQ(xq::test::occurrences(subscriber.states, "TERMINATED"), 1U);
}

} // namespace
