// Holds and resumes on either side of a call with a phone that we did not write: its media come through a NAT that
// gives them a new mapping while the call is held, with its SIP directly or through a proxy, or through a media relay
// that the proxy steers.

#include <app/tests/support/phone.hpp>
#include <tests/e2e/media_peers.hpp>
#include <tests/support/kamailio.hpp>
#include <tests/support/linphone.hpp>
#include <tests/support/rtpengine.hpp>

#include <optional>
#include <thread>

namespace {

using namespace xq::test;
using namespace std::chrono_literals;

constexpr double our_tone = 440;
constexpr double their_tone = 700;
constexpr std::uint16_t our_rtp = rtp_port_of(5060);
const std::uint16_t their_rtp = linphone_options{}.rtp_port;

/// How long each side holds the call: its mapping lapses after a second without packets.
constexpr std::chrono::seconds held_for{2};

enum class route { nat, nat_through_proxy, media_relay };

struct route_case : named_case {
    route way;
};

class HoldsWithLinphone : public testing::TestWithParam<route_case> {};

TEST_P(HoldsWithLinphone, BothHearEachOtherWithinASecondOfEachResume)
{
    if (!isolated())
        GTEST_SKIP() << "a NAT of its own takes a network namespace";
    const route way = GetParam().way;
    linphone theirs{{.tone = their_tone, .clock_rate = 8000, .codecs = {"PCMU/8000"}}};
    std::optional<rtpengine> relay;
    std::optional<loopback_nat> nat;
    std::uint16_t outside = 50000;
    if (way == route::media_relay)
        relay.emplace();
    else
        nat.emplace(their_rtp, our_rtp, outside);
    std::optional<kamailio> proxy;
    if (way != route::nat)
        proxy.emplace(kamailio_options{.ip = "127.0.0.2", .media_relay = relay ? rtpengine::control() : ""});
    phone ours{{.arguments = pcmu + words{"--auto-answer=200"}, .tone = our_tone, .unbroken_tone = true}};

    if (way == route::nat_through_proxy) {
        proxy->add_binding("linphone", theirs.uri());
        ASSERT_TRUE(ours.call(proxy->uri("linphone")));
    } else {
        std::string target = ours.uri();
        if (proxy) {
            proxy->add_binding("ours", ours.uri());
            target = proxy->uri("ours");
        }
        ASSERT_TRUE(theirs.call(target));
        ASSERT_SHOWS(ours, "state changed to CONFIRMED");
    }
    ASSERT_TRUE(ours.hears(their_tone) && theirs.hears(our_tone)) << "at the start";

    ours.type({"H"});
    ASSERT_SHOWS(ours, "status is Local hold");
    // While it is held it sends nothing, so its mapping lapses, and its next packet gets another.
    if (nat)
        nat->reconnect(++outside);
    // The hold's length is the case itself: it is kept by the clock.
    std::this_thread::sleep_for(held_for);
    ours.type({"v"});
    ASSERT_SHOWS(ours, "status is Active");
    EXPECT_LT(until_both_hear(ours, their_tone, theirs, our_tone), 1s) << "after our resume";

    // It goes on sending while it holds the call, with a=sendonly, which keeps its mapping.
    theirs.command("pause");
    ASSERT_SHOWS(ours, "status is Remote hold");
    std::this_thread::sleep_for(held_for);
    theirs.command("resume");
    ASSERT_SHOWS(ours, "status is Active");
    EXPECT_LT(until_both_hear(ours, their_tone, theirs, our_tone), 1s) << "after its resume";

    ours.type({"h"});
    ASSERT_SHOWS(ours, "is DISCONNECTED");
}

const route_case routes[] = {
    {{"BehindANat"}, route::nat},
    {{"BehindANatThroughAProxy"}, route::nat_through_proxy},
    {{"ThroughAMediaRelay"}, route::media_relay},
};

INSTANTIATE_TEST_SUITE_P(, HoldsWithLinphone, testing::ValuesIn(routes), case_name);

} // namespace
