// Two instances of the library, each in its own process, talk directly and through Kamailio.
#include "reports.hpp"

#include <tests/support/kamailio.hpp>
#include <user-agent/tests/support/second_user_agent.hpp>

using namespace xq::test;

namespace {

// One side of the conversation. The server is not owned, and null means that the two talk
// directly.
struct party {
    std::string user;
    std::uint16_t port;
    const kamailio *server;

    std::string uri() const
    {
        return server ? server->uri(user) : "sip:" + user + "@127.0.0.1:" + std::to_string(port);
    }

    /// Returns once the account is online, and registered where there is a server.
    void join(user_agent &agent) const
    {
        const std::string id = uri();
        const std::string registrar = server ? server->uri() : "";
        xqsua_acc_config config = account_config(id, registrar);
        config.credentials = {credential(user, "secret")};
        // Publishing and message summaries need a server to talk to.
        config.publish_enabled = config.mwi_enabled = server != nullptr;
        EXPECT_OK(xqsua_acc_set_online_status(agent.add_account(config), true));
        // The account just added is the first in its process, hence 0.
        EXPECT_TRUE(agent.run_until([&] { return !server || account_info(0).status == 200; }));
    }
};

/// Bob echoes what he is sent, takes it for his note, and tells Alice what he sees of her.
void be_bob(const party &bob, const party &alice, const second_user_agent::serve_function &serve)
{
    // The callbacks are plain functions and can capture nothing, but a static variable is within
    // their reach.
    static const std::string alices_uri = alice.uri();
    user_agent_options options;
    options.transport.port = bob.port;

    xqsua_callback &cb = options.config.cb;
    cb.on_im_received = [](xqsua_call_id, xq_str, xq_str, xq_str, xq_str type, xq_str text) {
        xqsua_im_send(0, alices_uri, type, text, nullptr, nullptr);
        // The text "bye" takes Bob offline; for other texts he stays online with the text as his
        // note.
        xqsua_acc_set_online_status2(0, text != "bye", {.activity = XQSIP_RPID_ACTIVITY_AWAY, .note = text});
        // Alice is not watched from the start, so Bob's reports about her begin on her word.
        if (text == "watch me")
            xqsua_buddy_subscribe_pres(0, true);
    };
    cb.on_typing = [](xqsua_call_id, xq_str, xq_str, xq_str, bool is_typing) {
        xqsua_im_typing(0, alices_uri, is_typing, nullptr);
    };
    cb.on_buddy_state = [](xqsua_buddy_id id) {
        xqsua_im_send(0, alices_uri, {}, "I see " + std::string{buddy_info(id).status_text}, nullptr, nullptr);
    };

    user_agent agent{options};
    bob.join(agent);
    EXPECT_OK(xqsua_buddy_add({.uri = alices_uri}, nullptr));
    serve();
}

void converse(const kamailio *server)
{
    const party alice{"alice", 5060, server};
    const party bob{"bob", 5062, server};
    // Declared before the agent, Bob's process is still there while Alice's agent shuts down.
    const second_user_agent other{[&](const auto &serve) { be_bob(bob, alice, serve); }};
    user_agent agent{reporting(1)};
    alice.join(agent);

    // The reports are searched but not taken, so a line that came early is still found and the
    // count further down covers the whole conversation.
    const auto hears = [&](const std::string &line) {
        return agent.run_until([&] { return reports.count(line) > 0; });
    };
    const auto sees = [&](xqsua_buddy_status status, xq_str text) {
        return agent.run_until(
            [&] { return buddy_info(0).status == status && buddy_info(0).status_text.str() == text; });
    };
    const auto say = [&](xq_str text) { EXPECT_OK(xqsua_im_send(0, bob.uri(), {}, text, nullptr, nullptr)); };

    ASSERT_OK(xqsua_buddy_add({.uri = bob.uri(), .subscribe = true}, nullptr));
    EXPECT_TRUE(sees(XQSUA_BUDDY_STATUS_ONLINE, "Online"));

    for (const bool is_typing : {true, false}) {
        ASSERT_OK(xqsua_im_typing(0, bob.uri(), is_typing, nullptr));
        // Bob sends each notice back, so hearing it shows that it went both ways.
        EXPECT_TRUE(hears(is_typing ? "typing <sip:bob@" : "idle <sip:bob@"));
    }

    // This one message sets off the delivery report, the echo, Bob's new note and his subscription
    // to Alice.
    say("watch me");
    EXPECT_TRUE(hears("sent watch me 200"));
    EXPECT_TRUE(hears("I see Online"));
    EXPECT_TRUE(sees(XQSUA_BUDDY_STATUS_ONLINE, "watch me"));
    EXPECT_EQ(buddy_info(0).rpid.activity, XQSIP_RPID_ACTIVITY_AWAY);
    ASSERT_OK(xqsua_acc_set_online_status(0, false));
    // Alice learns what Bob sees of her from a message that his buddy callback sends.
    EXPECT_TRUE(hears("I see Offline"));

    say("bye");
    EXPECT_TRUE(sees(XQSUA_BUDDY_STATUS_OFFLINE, "bye"));
    EXPECT_TRUE(hears("text/plain bye"));
    // One echo in all: the message was neither delivered nor sent back twice. The line "sent watch
    // me 200" has no content type and does not match.
    EXPECT_EQ(reports.count("text/plain watch me"), 1u);
    if (server) {
        // The word "summary" stands for a notice that belongs to a subscription; others are
        // reported as "unsolicited".
        EXPECT_TRUE(hears("summary 0"));
    }
    // Done while Bob and the server are still running, so that they can answer what Alice sends on
    // leaving.
    agent.destroy(0);
}

TEST(TwoAgents, ConverseDirectly)
{
    converse(nullptr);
}

TEST(TwoAgents, ConverseThroughAPresenceServer)
{
    const kamailio server{{.password = "secret", .presence = true}};
    converse(&server);
}

} // namespace
