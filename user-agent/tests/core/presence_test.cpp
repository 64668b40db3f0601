/*
 * Plays both sides of presence against a scripted peer. In subscriber_test the peer is the
 * notifier: a test accepts a SUBSCRIBE, and notify() then builds matching requests from the one
 * that was kept. In Watchers the peer subscribes and the application's decision comes from a
 * static that the callback reads. Publication starts with an account already registered and
 * published. Timed behaviour is driven by moving the steered clock, so delays of minutes or weeks
 * need no real waiting.
 */
#include "reports.hpp"

#include <tests/support/pidf_text.hpp>
#include <xqsip/dialog/ua_layer.hpp>

#include <future>

using namespace std::chrono_literals;
using namespace xq::test;

namespace {

const std::string summary_type = "Content-Type: application/simple-message-summary\r\n";

/// The peer is the notifier.
class subscriber_test : public scripted_test {
protected:
    // Keeps the request, because notify() takes its dialog and event from it. It therefore has to
    // be called before the first notify() and again for every new subscription.
    void accept(const std::string &request, const std::string &contact)
    {
        subscribe = request;
        answer(request, 200, contact + "Expires: 600\r\n");
    }

    void accept() { accept(peer.receive(), peer.contact()); }

    int notify(const std::string &state, const std::string &type = {}, const std::string &content = {})
    {
        // Goes the opposite way inside the dialog, so the subscriber's From, tag included, becomes
        // the To.
        return status_code(peer.ask({
            .method = "NOTIFY",
            .to = header(subscribe, "From"),
            .call_id = header(subscribe, "Call-ID"),
            .cseq = ++cseq_,
            .extra = "Event: " + header(subscribe, "Event") + "\r\nSubscription-State: " + state + "\r\n" + type,
            .content = content,
        }));
    }

    std::string subscribe;

private:
    // Goes up with every NOTIFY and is not reset for a new subscription, as a dialog only needs
    // its numbers to rise.
    int cseq_ = 0;
};

class Buddies : public subscriber_test {
protected:
    Buddies() { agent.add_account("alice"); }

    // The SUBSCRIBE is left waiting at the peer; the caller has to accept or answer it.
    xqsua_buddy_id watch()
    {
        xqsua_buddy_id id = XQSUA_INVALID_ID;
        EXPECT_OK(xqsua_buddy_add({.uri = peer.uri(), .subscribe = true}, &id));
        return id;
    }
};

TEST_F(Buddies, BadOnesGetTheirStatus)
{
    EXPECT_EQ(xqsua_buddy_add({.uri = "<sip:"}, nullptr), XQSIP_EINVALIDURI);
    EXPECT_EQ(xqsua_buddy_add({.uri = "tel:123"}, nullptr), XQSIP_EINVALIDSCHEME);
    // Below the range, free, and one past the last id, which is 255.
    for (const xqsua_buddy_id id : {-1, 0, 256}) {
        xqsua_buddy_info info;
        EXPECT_EQ(xqsua_buddy_get_info(id, &info), XQ_EINVAL);
        EXPECT_EQ(xqsua_buddy_subscribe_pres(id, true), XQ_EINVAL);
        EXPECT_EQ(xqsua_buddy_del(id), XQ_EINVAL);
    }

    // At 606 characters this is longer than the 512 that the info can hold. The URI is accepted
    // all the same and cut only when it is shown.
    const std::string long_uri = "sip:" + std::string(600, 'b') + "@x";
    for (std::size_t i = 0; i < XQSUA_MAX_BUDDIES; ++i)
        ASSERT_OK(xqsua_buddy_add({.uri = long_uri}, nullptr));
    EXPECT_EQ(xqsua_buddy_add({.uri = long_uri}, nullptr), XQ_ETOOMANY);
    EXPECT_EQ(xqsua_get_buddy_count(), XQSUA_MAX_BUDDIES);
    EXPECT_EQ(buddy_info(255).uri.str(), long_uri.substr(0, 512));
}

TEST_F(Buddies, ShowWhatTheyWereLastTold)
{
    const xqsua_buddy_id id = watch();
    accept();
    EXPECT_EQ(buddy_info(id).status_text.str(), "?");
    EXPECT_EQ(buddy_info(id).contact.str(), '<' + peer.uri() + '>');

    ASSERT_EQ(notify("active", pidf_type, pidf_document("At lunch", "open")), 200);
    // Taken before the later notifications and checked after them, so the info must own its text
    // and not point into the buddy.
    const xqsua_buddy_info at_lunch = buddy_info(id);
    ASSERT_EQ(notify("active", pidf_type, pidf_document("", "closed")), 200);
    // Has no body, so the status from the previous NOTIFY has to stay.
    ASSERT_EQ(notify("active"), 200);
    EXPECT_EQ(at_lunch.status, XQSUA_BUDDY_STATUS_ONLINE);
    EXPECT_EQ(at_lunch.status_text.str(), "At lunch");
    EXPECT_EQ(buddy_info(id).status_text.str(), "Offline");
    EXPECT_EQ(buddy_info(id).sub_state_name.str(), "ACTIVE");

    ASSERT_OK(xqsua_buddy_subscribe_pres(id, false));
    const std::string unsubscribe = peer.receive();
    EXPECT_EQ(header(unsubscribe, "Expires"), "0");
    answer(unsubscribe, 200);
    ASSERT_EQ(notify("terminated;reason=timeout"), 200);
    EXPECT_EQ(buddy_info(id).status, XQSUA_BUDDY_STATUS_UNKNOWN);
    EXPECT_EQ(buddy_info(id).sub_term_reason.str(), "timeout");
    // Although "timeout" normally brings a quick new subscription, none may follow when the
    // application itself has unsubscribed.
    EXPECT_EQ(receive_after(1h), "");
}

TEST_F(Buddies, AreSubscribedAgainAsTheReasonSuggests)
{
    // The delay for endings that give no reason to come back sooner. A retry-after sent along with
    // "rejected" is ignored.
    const auto usual = 297'501ms;
    // The probation case is about overflow: 4294968s is 4294968000ms, just 704 more than 32 bits
    // can hold, so a wrapped product would retry almost at once. The delay is capped at
    // 2147483647ms instead.
    const std::pair<const char *, std::chrono::milliseconds> cases[] = {
        {"terminated;reason=timeout", 500ms},
        {"terminated;reason=deactivated", 500ms},
        {"terminated;reason=giveup;retry-after=30", 30s},
        {"terminated;reason=probation;retry-after=4294968", 2'147'483'647ms},
        {"terminated;reason=rejected;retry-after=30", usual},
        {"terminated", usual},
    };
    const xqsua_buddy_id id = watch();
    accept(peer.receive(), "Contact: *\r\n");
    EXPECT_EQ(buddy_info(id).contact.str(), "");
    for (const auto &[state, delay] : cases) {
        SCOPED_TRACE(state);
        ASSERT_EQ(notify(state), 200);
        EXPECT_EQ(buddy_info(id).sub_term_code, 200);
        accept(receive_after(delay), peer.contact());
    }

    // accept() granted 600s, so the refresh is sent by now. Its 481 means that the subscription is
    // lost, and a new one is tried after 500ms. When that gets a 481 too, the usual delay applies.
    agent.advance(clock, 595s);
    answer(peer.receive(), 481);
    answer(receive_after(500ms), 481);
    EXPECT_EQ(buddy_info(id).sub_term_code, 481);
    EXPECT_NE(receive_after(usual), "");
}

using MessageWaiting = subscriber_test;

TEST_F(MessageWaiting, IsSubscribedOnceRegisteredAndFollowsTheSettings)
{
    // Copies only the id, leaving this account without a registrar. It never registers and so
    // never asks for a summary, which is what the wait of 301s shows.
    xqsua_acc_config config = account_config(registering_account().id);
    config.mwi_enabled = true;
    agent.add_account(config);
    EXPECT_EQ(receive_after(301s), "");

    config = registering_account();
    config.mwi_enabled = true;
    const xqsua_acc_id id = agent.add_account(config);
    // The subscription is sent only after this answer to the registration.
    answer(peer.receive(), 200);
    accept();
    EXPECT_EQ(header(subscribe, "Event") + ' ' + header(subscribe, "Expires"), "message-summary 3600");
    ASSERT_EQ(notify("active", summary_type, "Messages-Waiting: yes"), 200);
    EXPECT_EQ(reports.take(), (lines{"register 1 200", "summary 1 Messages-Waiting: yes"}));

    // A changed expiry takes effect at once, through a new SUBSCRIBE, and does not wait for the
    // next refresh.
    config.mwi_expires = 60s;
    ASSERT_OK(xqsua_acc_modify(id, config));
    accept();
    EXPECT_EQ(header(subscribe, "Expires"), "60");

    config.mwi_enabled = false;
    ASSERT_OK(xqsua_acc_modify(id, config));
    accept();
    EXPECT_EQ(header(subscribe, "Expires"), "0");
    // The last NOTIFY is still answered, but its summary is no longer passed on once the setting
    // is off.
    ASSERT_EQ(notify("terminated", summary_type, "Messages-Waiting: no"), 200);
    EXPECT_EQ(reports.take(), lines{});
}

TEST_F(MessageWaiting, ArrivesUnasked)
{
    agent.add_account("alice");
    // Belongs to no subscription. The event name is written in mixed case and has to be recognised
    // regardless.
    const sip_request summary{
        .method = "NOTIFY", .extra = "Event: Message-Summary\r\n" + summary_type, .content = "yes"};
    peer.send(summary.text());
    // A retransmission of the same request, which must be reported only once.
    peer.send(summary.text());
    EXPECT_EQ(status_code(peer.receive()), 200);
    agent.settle();
    EXPECT_EQ(reports.take(), lines{"unsolicited 0 yes"});
}

class Watchers : public scripted_test {
protected:
    // Static, since the callback captures nothing and has no access to the fixture. The
    // constructor sets the decision again, so a test cannot inherit that of the one before.
    static inline int decision;
    static inline xqsua_srv_pres *last_watcher;

    static user_agent_options deciding()
    {
        user_agent_options options = reporting(0);
        options.config.cb.on_incoming_subscribe = [](xqsua_acc_id, xqsua_srv_pres *watcher, xqsua_buddy_id buddy,
                                                     xq_str, xqsip_rx_data *, int *code, xq_str *, xqsua_msg_data *) {
            reports.add("buddy", buddy);
            last_watcher = watcher;
            *code = decision;
        };
        return options;
    }

    Watchers() : scripted_test{deciding()} { decision = 200; }

    // The fixed tag lets a test find the dialog again later.
    std::string subscribe(const std::string &extra, const std::string &from = "<sip:peer@127.0.0.1>")
    {
        return peer.ask({.method = "SUBSCRIBE", .from = from + ";tag=peer", .extra = extra});
    }

    /// The next NOTIFY, answered, as its state and its basic status.
    std::string notified()
    {
        const std::string request = peer.receive();
        answer(request, 200);
        last_body = body(request);
        const std::string state = header(request, "Subscription-State");
        // Cuts "active;expires=600" down to "active" and leaves a state without an expiry whole.
        // Anything that lacks an open status counts as closed, even an empty body.
        return state.substr(0, state.find(";expires")) + (contains(last_body, ">open<") ? " open" : " closed");
    }

    const std::string usual = peer.contact() + "Event: presence\r\n";
    const xqsua_acc_id alice = agent.add_account("alice");
    std::string last_body;
};

TEST_F(Watchers, AreToldOfChangesUntilTheAccountGoes)
{
    ASSERT_EQ(status_code(subscribe(usual)), 200);
    EXPECT_EQ(notified(), "active closed");

    ASSERT_OK(xqsua_acc_set_online_status(alice, true));
    EXPECT_EQ(notified(), "active open");
    // Nothing has changed, so the watcher is not told again. A new note with the same basic status
    // does count as a change.
    ASSERT_OK(xqsua_acc_set_online_status(alice, true));
    EXPECT_EQ(peer.receive_now(), "");
    ASSERT_OK(xqsua_acc_set_online_status2(alice, true, {.activity = XQSIP_RPID_ACTIVITY_BUSY, .note = "Busy"}));
    EXPECT_EQ(notified(), "active open");
    EXPECT_TRUE(contains(last_body, "rpid:busy"));
    EXPECT_EQ(account_info(alice).online_status_text.str(), "Busy");

    // Starts a second subscription that ends at once: it gets one NOTIFY with the current status.
    // The first is untouched, so one is still counted and is told when the account goes.
    ASSERT_EQ(status_code(subscribe(usual + "Expires: 0\r\n")), 200);
    EXPECT_EQ(notified(), "terminated open");
    xqsua_dump(false);
    EXPECT_TRUE(agent.log.contains("Number of server/UAS subscriptions: 1"));

    ASSERT_OK(xqsua_acc_del(alice));
    EXPECT_EQ(notified(), "terminated;reason=noresource open");
}

TEST_F(Watchers, WaitForTheApplicationsDecision)
{
    decision = 603;
    EXPECT_EQ(start_line(subscribe(usual)), "SIP/2.0 603 Decline");

    // With 202 the watcher is told nothing, not even a change of status, until the application
    // notifies it for the first time.
    decision = 202;
    ASSERT_EQ(status_code(subscribe(usual)), 202);
    ASSERT_OK(xqsua_acc_set_online_status(alice, true));
    EXPECT_EQ(peer.receive_now(), "");
    ASSERT_OK(xqsua_pres_notify(alice, last_watcher, XQSIP_EVSUB_STATE_ACTIVE, {}, {}, true, nullptr));
    EXPECT_EQ(notified(), "active open");

    ASSERT_OK(xqsua_pres_notify(alice, last_watcher, XQSIP_EVSUB_STATE_TERMINATED, {}, "rejected", false, nullptr));
    EXPECT_EQ(notified(), "terminated;reason=rejected closed");
    EXPECT_EQ(last_body, "");
    // The subscription has ended, so the call succeeds without sending anything.
    EXPECT_OK(xqsua_pres_notify(alice, last_watcher, XQSIP_EVSUB_STATE_ACTIVE, {}, {}, true, nullptr));
    EXPECT_EQ(peer.receive_now(), "");
}

TEST_F(Watchers, OddOnesAreRefusedOrMatchNoBuddy)
{
    EXPECT_EQ(status_code(subscribe("Contact: *\r\nEvent: presence\r\n")), 400);
    EXPECT_EQ(status_code(subscribe(peer.contact())), 400);
    EXPECT_EQ(status_code(subscribe(peer.contact() + "Event: dialog\r\n")), 489);

    // Refusing all of them keeps NOTIFY requests out of the way of the next answer.
    decision = 403;
    ASSERT_OK(xqsua_buddy_add({.uri = "sip:bob@example.test"}, nullptr));
    for (const char *from : {"<sip:bob@example.test:5060>", "<sip:bob@example.test:5061>", "<tel:123>", "<im:bob@x>"})
        subscribe(usual, from);
    // Port 5060 is the default and so matches a buddy without a port, while 5061 and the other
    // schemes do not. The three requests refused above never reached the callback and are missing
    // here.
    EXPECT_EQ(reports.take(), (lines{"buddy 0", "buddy -1", "buddy -1", "buddy -1"}));
}

TEST_F(Watchers, WhoAreBuddiesAreWatchedAgainAtOnce)
{
    ASSERT_OK(xqsua_buddy_add({.uri = peer.uri(), .subscribe = true}, nullptr));
    // The refusal would otherwise leave the buddy waiting for its next try. That the same peer
    // subscribes shows it is back, so the agent subscribes again at once.
    answer(peer.receive(), 480);

    ASSERT_EQ(status_code(subscribe(usual, '<' + peer.uri() + '>')), 200);
    notified();
    EXPECT_TRUE(peer.receive().starts_with("SUBSCRIBE"));
}

TEST_F(Watchers, WhoseDialogIsBusyHoldNobodyUp)
{
    const std::string response = subscribe(usual);
    notified();
    {
        // Holds the watcher's dialog on this thread while another one deletes the account. The
        // deletion has to return without getting the lock, leaving the last NOTIFY for later.
        const xqsip::locked_dialog busy =
            xqsip_ua_find_dialog("call", parameter(header(response, "To"), "tag"), "peer");
        ASSERT_TRUE(busy);
        ASSERT_OK(std::async(std::launch::async, xqsua_acc_del, alice).get());
    }
    // The dialog was released at the end of the block, so the postponed NOTIFY can go out once the
    // clock moves.
    agent.advance(clock, 1s);
    EXPECT_EQ(notified(), "terminated;reason=noresource closed");
}

class Publication : public scripted_test {
protected:
    Publication()
    {
        xqsua_acc_config config = registering_account();
        // Longer than any time these tests let pass, so no refresh of the registration mixes with
        // the publications.
        config.reg_timeout = 1h;
        config.publish_enabled = true;
        config.credentials = {credential("alice", "password")};
        id = agent.add_account(config);
        EXPECT_OK(xqsua_acc_set_online_status(id, true));
        // The PUBLISH is sent only once the registration has succeeded. The entity tag given in
        // its answer is the one that later updates must name.
        answer(peer.receive(), 200);
        first = peer.receive();
        answer(first, 200, "SIP-ETag: tag\r\nExpires: 3600\r\n");
    }

    xqsua_acc_id id;
    std::string first;
};

TEST_F(Publication, StartsAfreshAfterA412ButOnlyOnce)
{
    EXPECT_TRUE(contains(body(first), "entity=\"sip:alice@127.0.0.1:5070\""));
    EXPECT_TRUE(contains(body(first), ">open<"));

    ASSERT_OK(xqsua_acc_set_online_status2(id, true, {.note = "Here"}));
    // The update first names the known tag. Its 412 leads to one immediate try without a tag, and
    // a second 412 puts the next one off by 300s, still with the latest note.
    for (const char *entity_tag : {"tag", ""}) {
        const std::string request = peer.receive();
        EXPECT_EQ(header(request, "SIP-If-Match"), entity_tag);
        answer(request, 412);
    }
    EXPECT_TRUE(contains(receive_after(300s), "Here"));
}

TEST_F(Publication, EndsForGoodWithTheRegistration)
{
    ASSERT_OK(xqsua_acc_set_registration(id, false));
    // The publication is withdrawn before the registration, and the order is checked.
    for (const char *method : {"PUBLISH", "REGISTER"}) {
        const std::string request = peer.receive();
        EXPECT_TRUE(request.starts_with(method));
        EXPECT_EQ(header(request, "Expires"), "0");
        answer(request, 200);
    }
    EXPECT_FALSE(account_info(id).online_status);

    ASSERT_OK(xqsua_acc_set_online_status(id, true));
    // Going online again must not bring the publication back while the account is unregistered.
    EXPECT_EQ(receive_after(301s), "");
}

TEST_F(Publication, OfADeletedAccountStillAnswersItsChallenge)
{
    ASSERT_OK(xqsua_acc_del(id));
    const std::string unpublish = peer.receive();
    // Answers the unregistration first, so the challenge arrives when that is already done. The
    // withdrawal must still find the credentials of the deleted account, unlike a message, which
    // is not sent again.
    answer(peer.receive(), 200);
    answer(unpublish, 401, "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n");

    const std::string again = peer.receive();
    EXPECT_TRUE(again.starts_with("PUBLISH"));
    EXPECT_NE(header(again, "Authorization"), "");
}

} // namespace
