// Two phones whose provider is found by DNS SRV, challenges every request and stays in the path of their calls.

#include <app/tests/support/phone.hpp>
#include <tests/support/dnsmasq.hpp>
#include <tests/support/kamailio.hpp>
#include <tests/support/log_capture.hpp>
#include <tests/support/runtime.hpp>

namespace {

using namespace xq::test;

// The name is used three times: in the SRV label (`_sip._udp`), in the log text that TearDown
// counts, and as the test's suffix, so it must suit all three.
struct transport {
    std::string name;
    words options;
};

class Proxy : public testing::TestWithParam<transport> {
protected:
    static phone_options subscriber(const std::string &user, std::uint16_t port, double tone)
    {
        const words name_server{"--nameserver", dnsmasq::ip};
        return {.port = port,
                .arguments = name_server + account_options(user, "example.test", "secret") + GetParam().options,
                .tone = tone};
    }

    void SetUp() override
    {
        // After a skip here the test body does not run, so the empty optionals are never
        // dereferenced. TearDown still runs, which is why it touches nothing but the provider.
        if (!isolated())
            GTEST_SKIP() << "needs a network namespace, for the name server's port";

        // Nothing listens on port 5060, and the domain has no address: only the SRV record leads to the server.
        dns.emplace(words{dnsmasq::srv("_sip._" + GetParam().name + ".example.test", "sip.example.test", 5080),
                          dnsmasq::host("sip.example.test", "127.0.0.1")});
        // The name server has to be up first, as a phone can find its registrar only through it.
        // Both registrations are awaited because the provider can route a call to bob only once it
        // has his binding.
        alice.emplace(subscriber("alice", 5062, 440));
        bob.emplace(subscriber("bob", 5064, 700));
        ASSERT_TRUE(alice->await_anywhere("registration success"));
        ASSERT_TRUE(bob->await_anywhere("registration success"));
    }

    void TearDown() override
    {
        // Holds if each request that the provider logs came by the transport under test. Were one
        // of 12 received requests to come by the other, the counts would be 11 and 12.
        const std::string log = provider.log();
        EXPECT_EQ(occurrences(log, " over " + GetParam().name), occurrences(log, "received "));
    }

    // Leaves the call ringing and unanswered. A failed assertion returns from this helper alone,
    // so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
    void ring_bob()
    {
        alice->type({"m", "sip:bob@example.test"});
        ASSERT_SHOWS(*alice, "Response msg 407/INVITE");
        ASSERT_SHOWS(*bob, "Press a to answer");
        bob->type({"a", "180"});
        ASSERT_SHOWS(*alice, "state changed to EARLY (180 Ringing)");
    }

    void hold_a_call_ended_by(phone &first_to_leave)
    {
        ASSERT_NO_FATAL_FAILURE(ring_bob());
        bob->type({"a", "200"});
        ASSERT_SHOWS(*bob, "state changed to CONFIRMED");
        EXPECT_TRUE(alice->hears(700));
        EXPECT_TRUE(bob->hears(440));

        first_to_leave.type({"h"});
        ASSERT_SHOWS(*alice, "is DISCONNECTED [reason=200");
        ASSERT_SHOWS(*bob, "is DISCONNECTED [reason=200");
    }

    bool proxied(const std::string &method) const { return occurrences(provider.log(), "received " + method) > 0; }

    // Members are destroyed in reverse order, so both phones go while the name server and the
    // provider are still there.
    kamailio provider{{.password = "secret"}};
    std::optional<dnsmasq> dns;
    std::optional<phone> alice;
    std::optional<phone> bob;
};

// A request that is too long for a datagram would go by TCP, if the phone had it.
INSTANTIATE_TEST_SUITE_P(Over, Proxy,
                         testing::Values(transport{"udp", {"--no-tcp"}},
                                         transport{"tcp", {"--proxy", "sip:example.test;transport=tcp"}}),
                         [](const auto &test) { return test.param.name; });

TEST_P(Proxy, TheBindingLastsUntilThePhoneQuits)
{
    EXPECT_TRUE(proxied("REGISTER"));
    EXPECT_EQ(provider.bindings("alice").size(), 1U);

    // The binding is counted only after the exit, by when the phone must have taken it back.
    alice->type({"q"});
    ASSERT_TRUE(alice->await_exit());
    EXPECT_EQ(provider.bindings("alice").size(), 0U);
}

TEST_P(Proxy, TheCallerHangsUp)
{
    hold_a_call_ended_by(*alice);
    EXPECT_TRUE(proxied("BYE"));
}

TEST_P(Proxy, TheCalleeHangsUp)
{
    hold_a_call_ended_by(*bob);
    EXPECT_TRUE(proxied("BYE"));
}

TEST_P(Proxy, ARingingCallIsCancelled)
{
    ASSERT_NO_FATAL_FAILURE(ring_bob());
    alice->type({"h"});
    ASSERT_SHOWS(*alice, "is DISCONNECTED [reason=487");
    ASSERT_SHOWS(*bob, "is DISCONNECTED [reason=487");
    EXPECT_TRUE(proxied("CANCEL"));
}

} // namespace
