// What the subscription tests start with: an endpoint with all event packages, on a frozen clock.
#pragma once

#include <sip-core/tests/support/scripted_peer.hpp>
#include <sip-core/tests/support/test_module.hpp>
#include <xqsip-session/transfer.hpp>
#include <xqsip-simple/message_waiting.hpp>
#include <xqsip-simple/package.hpp>
#include <xqsip-simple/presence.hpp>

#include <gmock/gmock.h>

using namespace std::chrono_literals;
using testing::HasSubstr;
using xq::test::header;
using xq::test::response_to;
using xq::test::status_code;

/// One side of a subscription, as its user sees it.
struct party {
    /// Null once TERMINATED has been reported.
    xqsip_evsub *sub = nullptr;
    /// Every state that was reported, each followed by a blank.
    std::string states;
    std::string reason;
    std::function<void(xqsip_rx_data *, xqsip_evsub_answer &)> on_notify;
};

class EventTest : public testing::Test {
protected:
    EventTest()
    {
        EXPECT_OK(xqsip_evsub_init_module(sip.get()));
        EXPECT_OK(xqsip_pres_init_module(sip.get(), xqsip_evsub_instance()));
        EXPECT_OK(xqsip_mwi_init_module(sip.get(), xqsip_evsub_instance()));
        EXPECT_OK(xqsip_xfer_init_module(sip.get()));
        party_slot = server.id;
        server.on_request = [this](xqsip_rx_data *request) { return serve(request); };
    }

    /// The endpoint then fails the test if a pool is left.
    void TearDown() override
    {
        for (const party *side : {&subscriber, &notifier})
            if (side->sub)
                xqsip_evsub_terminate(side->sub, false);
        EXPECT_TRUE(sip.drain(clock));
    }

    static party &party_of(xqsip_evsub *sub)
    {
        return *static_cast<party *>(xqsip_evsub_get_mod_data(sub, party_slot));
    }

    static void record_state(xqsip_evsub *sub, xqsip_event *)
    {
        party &side = party_of(sub);
        side.states += std::string{xqsip_evsub_get_state_name(sub)} + ' ';
        side.reason = xqsip_evsub_get_termination_reason(sub).view();
        if (xqsip_evsub_get_state(sub) == XQSIP_EVSUB_STATE_TERMINATED)
            side.sub = nullptr;
    }

    static void pass_notify(xqsip_evsub *sub, xqsip_rx_data *request, xqsip_evsub_answer &answer)
    {
        if (party_of(sub).on_notify)
            party_of(sub).on_notify(request, answer);
    }

    static void attach(party &side) { xqsip_evsub_set_mod_data(side.sub, party_slot, &side); }

    xqsip::locked_dialog dialog_to(const std::string &uri)
    {
        xqsip::locked_dialog dlg;
        EXPECT_OK(xqsip_dlg_create_uac(xqsip_ua_instance(), sip.uri("watcher"), {}, uri, {}, &dlg));
        EXPECT_OK(xqsip_auth_clt_set_credentials(&dlg->auth_sess, {&credential, 1}));
        return dlg;
    }

    /// Makes `subscriber` with xqsip_pres_create_uac or its like, and sends its first SUBSCRIBE.
    void subscribe(const std::string &uri, std::int32_t expires = XQSIP_EVSUB_KEEP_INTERVAL,
                   decltype(xqsip_pres_create_uac) create = xqsip_pres_create_uac)
    {
        const xqsip::locked_dialog dlg = dialog_to(uri);
        ASSERT_OK(create(dlg.get(), user, options, &subscriber.sub));
        attach(subscriber);
        send_subscribe(expires);
    }

    void send_subscribe(std::int32_t expires)
    {
        EXPECT_OK(xqsip::build_and_send(subscriber.sub, [&](xqsip_tx_data **out) {
            return xqsip_evsub_initiate(subscriber.sub, nullptr, expires, out);
        }));
    }

    xq_status notify_presence(xq_str note, xqsip_evsub_state state = XQSIP_EVSUB_STATE_ACTIVE, xq_str reason = {})
    {
        XQ_TRY(xqsip_pres_set_status(notifier.sub, {{{.basic_open = true, .rpid = {.note = note}}}}));
        return xqsip::build_and_send(
            notifier.sub, [&](xqsip_tx_data **out) { return xqsip_pres_notify(notifier.sub, state, {}, reason, out); });
    }

    /// The note that the subscriber has stored.
    std::string watched_note()
    {
        xqsip_pres_status status;
        EXPECT_OK(xqsip_pres_get_status(subscriber.sub, &status));
        return status.info.empty() ? "<no tuple>" : std::string{status.info.front().rpid.note.view()};
    }

    /// Lets whole seconds pass.
    void wait(std::chrono::seconds time) { sip.advance(clock, time, 1s); }

    xq::test::steered_clock clock;
    xq::test::steered_random random;
    xq::test::sip_endpoint sip;
    xq::test::test_module server{sip};

    party subscriber;
    party notifier;
    xqsip_evsub_user user{.on_evsub_state = record_state, .on_rx_notify = pass_notify};
    unsigned options = 0;
    const xqsip_cred_info credential{.realm = "*", .scheme = "Digest", .username = "watcher", .data = "secret"};

    // How a request outside a dialog becomes `notifier`. A failure to create it is answered with its code, or 400.
    std::function<xq_status(xqsip_dialog *, xqsip_rx_data *)> create_notifier = [this](auto *dlg, auto *request) {
        return xqsip_pres_create_uas(dlg, user, request, &notifier.sub);
    };
    std::function<void(xqsip_rx_data *)> start_notifier = [this](xqsip_rx_data *request) {
        EXPECT_OK(xqsip_pres_accept(notifier.sub, request, 200));
        EXPECT_OK(notify_presence("first"));
    };
    xq_status creation_status = XQ_SUCCESS;

private:
    bool serve(xqsip_rx_data *request)
    {
        xqsip::locked_dialog dlg;
        if (xqsip_dlg_create_uas(xqsip_ua_instance(), request, sip.uri("notifier"), &dlg) != XQ_SUCCESS)
            return false;
        EXPECT_OK(xqsip_auth_clt_set_credentials(&dlg->auth_sess, {&credential, 1}));

        creation_status = create_notifier(dlg.get(), request);
        if (creation_status == XQ_SUCCESS) {
            attach(notifier);
            start_notifier(request);
        } else {
            const int code = xqsip_status_is_code(creation_status) ? xqsip_status_to_code(creation_status) : 400;
            EXPECT_OK(xqsip_dlg_respond(dlg.get(), request, code));
        }
        return true;
    }

    static inline int party_slot = -1;
};

/// The same with the other side played in text.
class ScriptedEventTest : public EventTest {
protected:
    /// The peer's next request in the dialog that `seed` describes.
    void send_request(const std::string &method, const std::string &extra, const std::string &content = {})
    {
        seed.method = method;
        seed.branch = "z9hG4bK" + std::to_string(++seed.cseq);
        seed.extra = extra + (extra.find("Contact:") == std::string::npos ? peer.contact() : "");
        seed.content = content;
        peer.send(seed);
    }

    /// The peer's requests continue the dialog of a message that we sent.
    void continue_dialog(const std::string &message)
    {
        const bool is_request = status_code(message) == 0;
        seed.call_id = header(message, "Call-ID");
        seed.to = header(message, is_request ? "From" : "To");
    }

    xq::test::scripted_peer peer{sip};
    xq::test::sip_request seed;
};

inline const std::string digest_challenge = "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n";
