// Registration against Kamailio, with digest authentication.
#include "reports.hpp"

#include <tests/support/kamailio.hpp>

using namespace std::chrono_literals;
using namespace xq::test;

namespace {

class Registrar : public testing::TestWithParam<const char *> {
protected:
    /// The texts last until the next call.
    xqsua_acc_config account(const std::string &user)
    {
        // The account refers to these members, so it has to be handed to the agent before the next
        // call overwrites them.
        user_ = user;
        id_ = "sip:" + user + "@example.test";
        xqsua_acc_config config = account_config(id_, registrar_);
        config.credentials = {credential(user_, "secret")};
        return config;
    }

    kamailio server{{.password = "secret"}};

private:
    // The initialiser calls server.uri(), so the server has to be declared first. For the
    // parameter tcp the URI ends in ";transport=tcp".
    const std::string registrar_ = server.uri() + ";transport=" + GetParam();
    std::string user_;
    std::string id_;
};

TEST_P(Registrar, HoldsTheBindingUntilItIsRemoved)
{
    user_agent agent{reporting(1)};
    const xqsua_acc_id id = agent.add_account(account("alice"));
    agent.add_account(account("bob"));
    agent.add_account(account("carol"));
    // The leading space ties the match to the status that ends a line such as "register 0 200".
    ASSERT_TRUE(agent.run_until([] { return reports.count(" 200") == 3; }));
    EXPECT_EQ(server.bindings("alice").size(), 1u);

    // The three bindings go in three ways: Alice's by unregistering, Bob's by deleting account 1,
    // and Carol's when the agent is destroyed.
    ASSERT_OK(xqsua_acc_set_registration(id, false));
    ASSERT_OK(xqsua_acc_del(1));
    ASSERT_TRUE(agent.run_until([] { return reports.count("unregister 0 200") == 1; }));
    EXPECT_TRUE(agent.run_until([&] { return server.bindings("bob").empty(); }));

    agent.destroy(0);
    for (const char *user : {"alice", "carol"})
        EXPECT_EQ(server.bindings(user), lines{});
    EXPECT_FALSE(agent.log.contains("secret"));
}

TEST_P(Registrar, RefusesAWrongPassword)
{
    user_agent agent{reporting(1)};
    xqsua_acc_config config = account("alice");
    config.credentials[0].data = "wrong";
    config.reg_retry_interval = 0s;
    const xqsua_acc_id id = agent.add_account(config);

    ASSERT_TRUE(agent.run_until([] { return reports.count("register 0 401") == 1; }));
    EXPECT_NE(account_info(id).reg_last_error, XQ_SUCCESS);
    EXPECT_EQ(server.bindings("alice"), lines{});
}

TEST_P(Registrar, IsLeftWithOneBindingWhenThePublishedAddressIsWrong)
{
    user_agent_options options = reporting(1);
    options.transport.public_addr = "192.0.2.1";
    user_agent agent{options};

    for (const unsigned method : {1u, 2u, 6u}) {
        const std::string user = "method" + std::to_string(method);
        xqsua_acc_config config = account(user);
        config.contact_rewrite_method = method;
        // With both off, the wrong published address goes into the Contact and its correction is
        // left to the rewrite method.
        config.contact_use_src_port = config.use_outbound = false;
        agent.add_account(config);

        // Taking the reports empties the list, so the next round waits for its own account.
        ASSERT_TRUE(agent.run_until([] { return !reports.take().empty(); }));
        // The report may come before the corrected binding is in place, hence the polling. A size
        // of 1 also shows that the wrong address does not stay beside the right one.
        EXPECT_TRUE(agent.run_until([&] {
            const lines bindings = server.bindings(user);
            return bindings.size() == 1 && contains(bindings[0], "@127.0.0.1:");
        })) << user;
    }
    // One detection for each of the three methods: the corrected REGISTER does not set off
    // another.
    EXPECT_EQ(agent.log.count("IP address change detected"), 3u);
}

TEST_P(Registrar, GetsTheBindingBackAfterARestartUnlessItWasRemoved)
{
    // Each account registers once and the one left unregisters once: no refresh at a random time, and no doubled
    // datagram, may add a report of its own.
    const steered_random no_early_refresh;
    steered_clock clock{steered_clock::running};
    user_agent agent{reporting(1)};
    agent.add_account(account("alice"));
    const xqsua_acc_id removed = agent.add_account(account("bob"));
    ASSERT_TRUE(agent.run_until([] { return reports.count(" 200") == 2; }));
    ASSERT_OK(xqsua_acc_set_registration(removed, false));
    ASSERT_TRUE(agent.run_until([] { return reports.count("unregister 1 200") == 1; }));

    // Each poll moves the clock on by half a second, so a refresh or retry that is minutes away
    // comes within moments.
    const auto hurry_until = [&](const std::function<bool()> &condition) {
        return wait_until([&] {
            clock.advance(500ms);
            return condition();
        });
    };
    server.stop();
    ASSERT_TRUE(hurry_until([&] { return account_info(0).status != 200; }));
    server.start();
    // The server answers in real time: the clock is hurried on to the retry, but not through the REGISTERs that follow.
    agent.log.clear();
    // The log was cleared after the restart, so this finds a REGISTER that the new server can
    // answer.
    ASSERT_TRUE(hurry_until([&] { return agent.log.contains("bytes Request msg REGISTER"); }));
    ASSERT_TRUE(agent.run_until([] { return account_info(0).status == 200; }));

    EXPECT_EQ(server.bindings("alice").size(), 1u);
    EXPECT_EQ(server.bindings("bob"), lines{});
    // The text "unregister 1 200" contains "register 1" as well: the two are Bob's registration
    // and its removal, so the restart has added none.
    EXPECT_EQ(reports.count("register 1"), 2u);
}

TEST_P(Registrar, TakesAFullTableOfAccounts)
{
    const steered_random no_early_refresh;
    user_agent agent{reporting(2)};
    for (std::size_t i = 0; i < XQSUA_MAX_ACC; ++i)
        agent.add_account(account("user" + std::to_string(i)));
    // With XQSUA_MAX_ACC accounts in place, one more is turned down by the call itself and sends
    // nothing.
    EXPECT_EQ(xqsua_acc_add(account("one_more"), false, nullptr), XQ_ETOOMANY);

    EXPECT_TRUE(agent.run_until([] { return reports.count(" 200") == XQSUA_MAX_ACC; }, 2min)) << reports.count(" 200");
    for (std::size_t i = 0; i < XQSUA_MAX_ACC; ++i)
        ASSERT_EQ(server.bindings("user" + std::to_string(i)).size(), 1u) << i;
}

// The transport ends the test's name, as in Over/Registrar.RefusesAWrongPassword/udp.
INSTANTIATE_TEST_SUITE_P(Over, Registrar, testing::Values("udp", "tcp"),
                         [](const auto &transport) { return std::string{transport.param}; });

} // namespace
