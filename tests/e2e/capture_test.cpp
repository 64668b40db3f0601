// What the phone puts on the wire, as an independent dissector reads it.

#include <app/tests/support/phone.hpp>
#include <tests/support/kamailio.hpp>
#include <tests/support/packet_capture.hpp>
#include <tests/support/runtime.hpp>

#include <gmock/gmock.h>

namespace {

using namespace xq::test;

TEST(Capture, NothingInAWholeCallIsMalformed)
{
    if (!isolated())
        GTEST_SKIP() << "needs a network namespace";
    const kamailio provider{{.password = "secret"}};
    packet_capture capture;
    {
        phone alice{{.arguments = account_options("alice", provider.host_port(), "secret"), .tone = 440}};
        phone bob{{.port = 5062,
                   .arguments = account_options("bob", provider.host_port(), "secret") + words{"--auto-answer=200"},
                   .tone = 700}};
        ASSERT_TRUE(alice.await_anywhere("registration success"));
        ASSERT_TRUE(bob.await_anywhere("registration success"));

        ASSERT_TRUE(alice.call(provider.uri("bob")));
        ASSERT_TRUE(bob.hears(440));
        alice.type({"#", "5"});
        ASSERT_SHOWS(bob, "Incoming DTMF on call 0: 5");
        alice.type({"*", "6"});
        ASSERT_SHOWS(alice, "DTMF sent successfully with INFO");
        alice.type({"i", "0", "hello"});
        ASSERT_SHOWS(bob, ": hello (text/plain)");
        alice.type({"H"});
        ASSERT_SHOWS(alice, "status is Local hold");
        alice.type({"v"});
        ASSERT_SHOWS(alice, "status is Active");
        bob.type({"h"});
        ASSERT_SHOWS(bob, "is DISCONNECTED [reason=200");
    }

    EXPECT_THAT(capture.malformed(), testing::IsEmpty());

    // What it does not recognise, it finds no fault with either.
    const std::vector<std::string> layers = capture.fields("udp || tcp.len > 0", {"frame.protocols"});
    for (const char *layer : {":sip", ":sdp", ":xml", ":rtp", ":rtpevent", ":rtcp"})
        EXPECT_THAT(layers, testing::Contains(testing::EndsWith(layer)));
    EXPECT_THAT(layers, testing::Each(testing::Not(testing::EndsWith("udp:data"))));
}

} // namespace
