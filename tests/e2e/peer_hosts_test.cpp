// Whom a call's media go to when the peer's media come from the host that its SIP came from rather than from the
// address of its description, when they pause and come back from elsewhere, and what a stranger that was sent our
// media for a moment can do with what it learnt.

#include <app/tests/support/phone.hpp>
#include <tests/e2e/media_peers.hpp>
#include <tests/e2e/sip_repertoire.hpp>
#include <tests/support/kamailio.hpp>
#include <tests/support/log_capture.hpp>
#include <tests/support/packet_capture.hpp>
#include <tests/support/runtime.hpp>
#include <tests/support/sip_text.hpp>

#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using namespace xq::test;
using namespace std::chrono_literals;

/// The port of a scripted peer's RTP, as its description names it.
constexpr std::uint16_t scripted_rtp = 30000;
/// A stranger elsewhere than the peer's host, and where it binds.
const xq_sockaddr stranger_host = address("127.0.0.3", 0);

/// Where a host that signalling names has been silent this long after the event, a sender elsewhere is learnt.
constexpr std::chrono::seconds fallback{4};

/// The scripted peer's steady 20 ms media with `tone`, to our phone's RTP port `to`, from the port that its description
/// names (and from `ports` in all): held until first resumed.
sending scripted_media(std::uint16_t to, double tone, std::size_t ports = 1)
{
    return {.target = loopback(to),
            .ssrc = 1,
            .tone = tone,
            .burst = 1,
            .interval = 20ms,
            .ports = ports,
            .local = loopback(scripted_rtp),
            .steered = true};
}

/// Whether the phone has switched its media to an address of that host.
bool switched_to_host(const phone &shown, const std::string &host)
{
    return shown.output().find("Remote RTP address switched to " + host + ':') != std::string::npos;
}

/// So many packets a second, as a sender does them.
struct rate {
    std::string name;
    std::size_t burst;
    std::chrono::milliseconds interval;

    std::size_t per_second() const { return burst * static_cast<std::size_t>(1000ms / interval); }
    /// A stranger's spray at this rate, at the callee's RTP port.
    sending stranger_spray() const
    {
        return {.target = loopback(callee_rtp), .burst = burst, .interval = interval, .local = stranger_host};
    }
};

const rate rates[] = {{"50", 1, 20ms}, {"100", 1, 10ms}, {"1000", 2, 2ms}};

struct published_case : named_case {
    /// What the caller writes into its description in place of its own address.
    std::string published;
    rate spray;
    words arguments;
};

std::vector<published_case> published_cases()
{
    std::vector<published_case> cases;
    for (const auto &[where, published] : {std::pair{"Reachable", "127.0.0.8"}, std::pair{"Private", "10.9.9.9"}})
        for (const rate &spray : rates)
            for (const auto &[mode, arguments] : {std::pair{"PlainRtp", words{}}, std::pair{"Srtp", srtp}})
                cases.push_back({{std::string{where} + "At" + spray.name + mode}, published, spray, arguments});
    return cases;
}

/// The caller's description names another address than the one its media come from: one that could reach the callee
/// directly (as a port-changing NAT's public address from STUN would), or a private one on no network of the
/// callee's. Its media come from the host that its SIP came from, and a stranger elsewhere sprays the callee's RTP
/// port from before the call.
class PublishedElsewhere : public testing::TestWithParam<published_case> {};

TEST_P(PublishedElsewhere, ThePeerHostWinsOverAStrangerWithinASecond)
{
    if (!isolated())
        GTEST_SKIP() << "fixed RTP ports take a network namespace";
    const published_case &kind = GetParam();
    const words arguments = pcmu + kind.arguments;
    phone caller{{.arguments = arguments + words{"--ip-addr", kind.published}, .tone = caller_tone}};
    phone callee{{.port = 5062, .arguments = arguments + words{"--auto-answer=200"}, .tone = callee_tone}};
    const rtp_sender stranger{kind.spray.stranger_spray()};
    // A second of its spray comes before the call.
    ASSERT_TRUE(wait_until([&] { return stranger.sent >= kind.spray.per_second(); }));
    ASSERT_TRUE(caller.call(callee.uri()));
    const steady::time_point answered = steady::now();
    ASSERT_TRUE(callee.await_anywhere("c=IN IP4 " + kind.published)) << "the caller published its own address";

    EXPECT_LT(until_both_hear(caller, callee_tone, callee, caller_tone), 1s);
    caller.forget_heard();
    EXPECT_TRUE(caller.hears(callee_tone, 3s));
    if (const auto last = stranger.last_received()) {
        EXPECT_LT(*last - answered, 1s) << stranger.received << " RTP and " << stranger.received_rtcp
                                        << " RTCP packets reached the stranger, the last " << (*last - answered) / 1ms
                                        << " ms after the answer";
    }
    // A description that could reach us gives its peer a head start. A private one gives none: a stranger that
    // sprays fast may be learnt before the caller's first packet, as a NAT'd caller would be, and loses at that packet.
    if (kind.published == "127.0.0.8") {
        EXPECT_FALSE(switched_to_host(callee, "127.0.0.3")) << "the stranger was taken for the peer";
    }
}

INSTANTIATE_TEST_SUITE_P(, PublishedElsewhere, testing::ValuesIn(published_cases()), case_name);

struct resume_case : named_case {
    /// Whether the callee sends under a new SSRC after the resume, as some phones do at every resume.
    bool new_ssrc;
    /// Whether its SIP goes through a proxy on another loopback address.
    bool proxied;
};

/// A scripted callee behind the loopback NAT is held; its mapping lapses meanwhile, and after the resume its RTP comes
/// from the new mapping.
class NatCalleeResumes : public testing::TestWithParam<resume_case> {};

TEST_P(NatCalleeResumes, IsHeardAndSentToWithinASecondOfItsFirstPacket)
{
    if (!isolated())
        GTEST_SKIP() << "a NAT of its own takes a network namespace";
    const resume_case &kind = GetParam();
    loopback_nat nat{scripted_rtp, caller_rtp, 50000};
    scripted_sip callee;
    std::optional<kamailio> proxy;
    std::string target = callee.uri();
    if (kind.proxied) {
        proxy.emplace(kamailio_options{.ip = "127.0.0.2"});
        proxy->add_binding("callee", callee.uri());
        target = proxy->uri("callee");
    }
    phone caller{{.arguments = pcmu, .tone = caller_tone}};
    caller.type({"m", target});
    std::string invite = callee.await_request("INVITE");
    ASSERT_FALSE(invite.empty());
    const std::vector<std::uint16_t> offered = media_ports(body(invite));
    ASSERT_FALSE(offered.empty());
    ASSERT_EQ(offered.front(), caller_rtp);

    rtp_sender media{scripted_media(caller_rtp, callee_tone)};
    callee.respond(invite, 200, callee_description(scripted_rtp, 1));
    ASSERT_FALSE(callee.await_request("ACK").empty());
    media.resume();
    ASSERT_TRUE(caller.hears(callee_tone));
    ASSERT_TRUE(wait_until([&] { return media.received > 0; }));

    caller.type({"H"});
    invite = callee.await_request("INVITE");
    ASSERT_THAT(body(invite), testing::HasSubstr("a=sendonly"));
    callee.respond(invite, 200, callee_description(scripted_rtp, 2, "recvonly"));
    ASSERT_FALSE(callee.await_request("ACK").empty());
    ASSERT_SHOWS(caller, "status is Local hold");
    media.pause();
    nat.cut();
    // The hold outlasts the mapping: it is kept by the clock.
    std::this_thread::sleep_for(2s);
    nat.reconnect(50100);

    caller.type({"v"});
    invite = callee.await_request("INVITE");
    ASSERT_THAT(body(invite), testing::HasSubstr("a=sendrecv"));
    callee.respond(invite, 200, callee_description(scripted_rtp, 3));
    ASSERT_FALSE(callee.await_request("ACK").empty());
    ASSERT_SHOWS(caller, "status is Active");

    media.forget_received();
    caller.forget_heard();
    const steady::time_point resumed = steady::now();
    media.resume(kind.new_ssrc ? std::optional<std::uint32_t>{2} : std::nullopt);
    const bool heard = caller.hears(callee_tone, 300ms);
    EXPECT_TRUE(heard) << "the callee was never heard after the resume";
    if (heard) {
        EXPECT_LT(steady::now() - resumed - 300ms, 1s) << "until the caller heard the callee";
    }
    ASSERT_TRUE(wait_until([&] { return media.received > 0; }, 3s)) << "the caller never sent to the new mapping";
    EXPECT_LT(*media.first_received() - resumed, 1s) << "until the caller sent to the new mapping";

    caller.type({"h"});
    const std::string bye = callee.await_request("BYE");
    ASSERT_FALSE(bye.empty());
    callee.respond(bye, 200);
    EXPECT_TRUE(caller.await_output("is DISCONNECTED"));
}

const resume_case resumes[] = {
    {{"NewSsrc"}, true, false},
    {{"SameSsrc"}, false, false},
    {{"NewSsrcThroughAProxy"}, true, true},
};

INSTANTIATE_TEST_SUITE_P(, NatCalleeResumes, testing::ValuesIn(resumes), case_name);

/// The scripted callee's SIP goes through Kamailio on another loopback address and its description names its own host,
/// but its media leave through a NAT on a third: signalling never names where they come from. They are heard once every
/// host that signalling names has been silent for the fallback time.
TEST(MediaFromAHostThatSignallingNeverNames, AreHeardAfterThePeersHostsHaveBeenSilent)
{
    if (!isolated())
        GTEST_SKIP() << "fixed RTP ports take a network namespace";
    scripted_sip callee;
    kamailio proxy{kamailio_options{.ip = "127.0.0.2"}};
    proxy.add_binding("callee", callee.uri());
    phone caller{{.arguments = pcmu, .tone = caller_tone}};
    caller.type({"m", proxy.uri("callee")});
    const std::string invite = callee.await_request("INVITE");
    ASSERT_FALSE(invite.empty());
    const rtp_sender media{{.target = loopback(caller_rtp),
                            .ssrc = 1,
                            .tone = callee_tone,
                            .burst = 1,
                            .interval = 20ms,
                            .local = address("127.0.0.9", scripted_rtp)}};
    callee.respond(invite, 200, callee_description(scripted_rtp, 1));
    const steady::time_point answered = steady::now();
    ASSERT_FALSE(callee.await_request("ACK").empty());
    EXPECT_TRUE(caller.hears(callee_tone, 300ms)) << "the callee was never heard";
    // The fallback, and a second more.
    EXPECT_LT(steady::now() - answered - 300ms, fallback + 1s) << "until the caller heard the callee";
    EXPECT_TRUE(wait_until([&] { return media.received > 0; })) << "the caller never sent to the callee's NAT";

    caller.type({"h"});
    const std::string bye = callee.await_request("BYE");
    ASSERT_FALSE(bye.empty());
    callee.respond(bye, 200);
}

/// The private address of a far phone, which no host here has.
const std::string far_phone = "10.99.0.5";

/// The time from `since` until `ours` has heard `tone`, having waited for 300 ms of it; it is noted in the test's
/// results as `name`. None when it never hears it.
std::optional<std::chrono::milliseconds> until_heard(phone &ours, double tone, steady::time_point since,
                                                     const std::string &name)
{
    constexpr std::chrono::milliseconds enough = 300ms;
    if (!ours.hears(tone, enough))
        return std::nullopt;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - since) - enough;
    testing::Test::RecordProperty(name, static_cast<int>(took.count()));
    return took;
}

struct b2bua_case : named_case {
    /// Whether the B2BUA calls our phone, rather than our phone calling through it.
    bool calls_us;
};

const b2bua_case b2buas[] = {{{"WeCallThroughIt"}, false}, {{"ItCallsUs"}, true}};

/// The phone's SIP peer is a B2BUA of one Via on 127.0.0.1: the real source of its INVITE, or the source of its 2xx and
/// the host of that 2xx's Contact, and so the call's one usable host. The description that it passes on names the far
/// phone's private address, which is not the carrier and so counts for nothing, and the far phone's media come through
/// a NAT on 127.0.0.9 that signalling never names. They are heard once the B2BUA's host has been silent for the
/// fallback time, and the far phone is sent to there.
class AOneViaB2buaPassingAPrivateDescription : public testing::TestWithParam<b2bua_case> {};

TEST_P(AOneViaB2buaPassingAPrivateDescription, IsHeardFromANatThatSignallingNeverNames)
{
    if (!isolated())
        GTEST_SKIP() << "fixed RTP ports take a network namespace";
    const bool calls_us = GetParam().calls_us;
    phone ours{{.port = static_cast<std::uint16_t>(calls_us ? 5062 : 5060),
                .arguments = pcmu + (calls_us ? words{"--auto-answer=200"} : words{}),
                .tone = caller_tone}};
    scripted_sip b2bua{static_cast<std::uint16_t>(calls_us ? 5070 : 5090)};
    const std::string description = callee_description(scripted_rtp, 1, "sendrecv", far_phone);
    std::string invite;
    if (!calls_us) {
        ours.type({"m", b2bua.uri()});
        invite = b2bua.await_request("INVITE");
        ASSERT_FALSE(invite.empty());
    }
    const rtp_sender media{{.target = loopback(calls_us ? callee_rtp : caller_rtp),
                            .ssrc = 1,
                            .tone = callee_tone,
                            .burst = 1,
                            .interval = 20ms,
                            .local = address("127.0.0.9", scripted_rtp)}};
    if (calls_us) {
        ASSERT_FALSE(b2bua.invite(ours.uri(), description).empty());
    } else {
        b2bua.respond(invite, 200, description);
        ASSERT_FALSE(b2bua.await_request("ACK").empty());
    }
    const steady::time_point answered = steady::now();

    const auto heard = until_heard(ours, callee_tone, answered, "heard_after_the_answer_ms");
    ASSERT_TRUE(heard) << "the far phone was never heard";
    // The fallback, and a second more.
    EXPECT_LT(*heard, fallback + 1s) << "until our phone heard the far phone";
    EXPECT_TRUE(wait_until([&] { return media.received > 0; })) << "our phone never sent to the far phone's NAT";
    EXPECT_TRUE(switched_to_host(ours, "127.0.0.9"));

    if (calls_us) {
        b2bua.bye();
        EXPECT_TRUE(ours.await_output("is DISCONNECTED"));
    } else {
        ours.type({"h"});
        const std::string bye = b2bua.await_request("BYE");
        ASSERT_FALSE(bye.empty());
        b2bua.respond(bye, 200);
    }
}

INSTANTIATE_TEST_SUITE_P(, AOneViaB2buaPassingAPrivateDescription, testing::ValuesIn(b2buas), case_name);

/// Our phone calls a NAT'd callee through a proxy on 127.0.0.2 that does not Record-Route. The callee's 2xx passes the
/// proxy, so it comes from the proxy's host while its Contact names the callee's public address, 127.0.0.1:5090; its
/// description names its private address; its media come from its public host, from the port that its NAT gave them.
/// Signalling gives no usable host: the 2xx's source is not the host of its Contact, so the proxy is not taken for the
/// peer (and a Contact's host alone names no host that anything came from), and the private description host is not
/// the carrier. So no fallback is waited for: the callee's steady run, the first of the call, is learnt and heard, and
/// the callee's NAT sent to, within a second of its first packet.
TEST(OurCallThroughAProxyThatDoesNotRecordRoute, HearsTheNatdCalleeWithinASecondOfItsFirstPacket)
{
    if (!isolated())
        GTEST_SKIP() << "fixed RTP ports take a network namespace";
    scripted_sip callee;
    kamailio proxy{kamailio_options{.ip = "127.0.0.2", .record_routes = false}};
    proxy.add_binding("callee", callee.uri());
    phone caller{{.arguments = pcmu, .tone = caller_tone}};
    caller.type({"m", proxy.uri("callee")});
    const std::string invite = callee.await_request("INVITE");
    ASSERT_FALSE(invite.empty());
    ASSERT_TRUE(headers(invite, "Record-Route").empty()) << invite;

    // The callee's NAT gave its media this port of its public host.
    rtp_sender media{{.target = loopback(caller_rtp),
                      .ssrc = 1,
                      .tone = callee_tone,
                      .burst = 1,
                      .interval = 20ms,
                      .local = loopback(50000),
                      .steered = true}};
    callee.respond(invite, 200, callee_description(scripted_rtp, 1, "sendrecv", far_phone));
    ASSERT_FALSE(callee.await_request("ACK").empty()) << "the ACK never came to the callee's Contact";
    const steady::time_point first_packet = steady::now();
    media.resume();

    const auto heard = until_heard(caller, callee_tone, first_packet, "heard_after_the_first_packet_ms");
    ASSERT_TRUE(heard) << "the callee was never heard";
    EXPECT_LT(*heard, 1s) << "until the caller heard the callee";
    ASSERT_TRUE(wait_until([&] { return media.received > 0; })) << "the caller never sent to the callee's NAT";
    EXPECT_LT(*media.first_received() - first_packet, 1s) << "until the caller sent to the callee's NAT";
    RecordProperty("sent_to_after_the_first_packet_ms",
                   static_cast<int>((*media.first_received() - first_packet) / 1ms));

    caller.type({"h"});
    const std::string bye = callee.await_request("BYE");
    ASSERT_FALSE(bye.empty()) << "the BYE never came to the callee's Contact";
    callee.respond(bye, 200);
}

struct flood_case : named_case {
    sending how;
};

const flood_case floods[] = {
    // 400 a second, each from a port that no packet came from before.
    {{"FreshPorts"},
     {.target = loopback(callee_rtp), .burst = 2, .interval = 5ms, .local = stranger_host, .fresh_ports = true}},
    // One packet from each of four ports, every half second.
    {{"FourPorts"},
     {.target = loopback(callee_rtp), .burst = 4, .interval = 500ms, .ports = 4, .local = stranger_host}},
};

/// A stranger's packets from many source ports while the callee learns where the caller behind the NAT is.
class FloodWhileANatCallerIsLearnt : public testing::TestWithParam<flood_case> {};

TEST_P(FloodWhileANatCallerIsLearnt, BothHearEachOtherWithinASecond)
{
    if (!isolated())
        GTEST_SKIP() << "a NAT of its own takes a network namespace";
    const loopback_nat nat{caller_rtp, callee_rtp, 50000};
    phone caller{{.arguments = pcmu, .tone = caller_tone}};
    phone callee{{.port = 5062, .arguments = pcmu + words{"--auto-answer=200"}, .tone = callee_tone}};
    const rtp_sender stranger{GetParam().how};
    ASSERT_TRUE(wait_until([&] { return stranger.sent >= 8; }));
    ASSERT_TRUE(caller.call(callee.uri()));
    EXPECT_LT(until_both_hear(caller, callee_tone, callee, caller_tone), 1s);
    EXPECT_TRUE(callee.await_anywhere("Remote RTP address switched to 127.0.0.1:50000"));
    EXPECT_EQ(callee.heard().time_with_tone(stranger_tone), 0ms);
    EXPECT_FALSE(switched_to_host(callee, "127.0.0.3"));
}

INSTANTIATE_TEST_SUITE_P(, FloodWhileANatCallerIsLearnt, testing::ValuesIn(floods), case_name);

struct blind_flood_case : named_case {
    words arguments;
    /// The stranger's steady spray from before the call, on one port.
    rate spray;
    /// How late the NAT'd peer's first packet comes, from another port than its own: its NAT changes ports. Where it
    /// is held, so late too is its first packet after the resume.
    std::optional<std::chrono::milliseconds> port_changing_nat_late;
    /// The caller holds the call and resumes it while the stranger floods (where the caller is the NAT'd one, its
    /// Contact names its private address, so the callee cannot reach it with a request).
    bool held = false;
    /// Our phone calls a NAT'd callee, and the stranger floods the caller: the callee's description names its private
    /// address, while its 200 and its RTP come from its NAT's public address, which its Contact names (as after a
    /// rewriting of the Contact from the source, STUN, or an ALG).
    bool natd_callee = false;
};

const blind_flood_case blind_floods[] = {
    {{"PlainRtp"}, {}, {"400", 2, 5ms}},
    {{"PlainRtpAt1000"}, {}, {"1000", 2, 2ms}},
    {{"Srtp"}, srtp, {"400", 2, 5ms}},
    {{"PortChangingNat700msLate"}, {}, {"400", 2, 5ms}, 700ms},
    {{"PlainRtpAt1000CallerHoldsAndResumes"}, {}, {"1000", 2, 2ms}, {}, true},
    {{"OurPhoneCallsAPortChangingNatCallee700msLate"}, {}, {"400", 2, 5ms}, 700ms, false, true},
    {{"PlainRtpAt1000OurPhoneHoldsAPortChangingNatCallee700msLate"}, {}, {"1000", 2, 2ms}, 700ms, true, true},
};

/// To that port, one packet from each of 2,000 fresh ports of the stranger's address, 400 a second:
/// `blind_flood_packets` of them last 21 s, past the window's limit.
sending blind_flood(std::uint16_t port)
{
    return {.target = loopback(port), .burst = 2, .interval = 5ms, .local = stranger_host, .fresh_ports = true};
}

constexpr std::size_t blind_flood_packets = 8400;

/// A NAT'd caller: its description names a private address on no network of ours, its SIP (one Via) and RTP come
/// from its NAT's public address. A stranger that knows nothing of the call sprays the callee's RTP port from before
/// the call, and from then on also sends one packet from each of 2,000 fresh ports of its own address, 400 a second,
/// for longer than a window lasts. Signalling names the caller's host, so the stranger is never learnt. So too where
/// our phone calls a NAT'd callee, and the stranger floods the caller.
class ABlindFloodOnANatCaller : public testing::TestWithParam<blind_flood_case> {};

TEST_P(ABlindFloodOnANatCaller, ReachesNothingAndTheCallerIsHeardThroughout)
{
    if (!isolated())
        GTEST_SKIP() << "fixed RTP ports take a network namespace";
    const blind_flood_case &kind = GetParam();
    std::optional<loopback_nat> nat;
    if (kind.port_changing_nat_late) {
        if (kind.natd_callee)
            nat.emplace(callee_rtp, caller_rtp, 50000);
        else
            nat.emplace(caller_rtp, callee_rtp, 50000);
        nat->cut();
    }
    const words arguments = pcmu + kind.arguments;
    const words natd{"--ip-addr", "10.99.0.5"};
    const words public_contact{"--id", "sip:callee@127.0.0.1", "--contact", "<sip:callee@127.0.0.1:5062>"};
    phone caller{{.arguments = arguments + (kind.natd_callee ? words{} : natd), .tone = caller_tone}};
    phone callee{
        {.port = 5062,
         .arguments = arguments + words{"--auto-answer=200"} + (kind.natd_callee ? natd + public_contact : words{}),
         .tone = callee_tone}};
    // The phone that the stranger floods, and what it hears of its NAT'd peer.
    phone &flooded = kind.natd_callee ? caller : callee;
    const double peer_tone = kind.natd_callee ? callee_tone : caller_tone;
    sending spray_at = kind.spray.stranger_spray();
    spray_at.target = loopback(kind.natd_callee ? caller_rtp : callee_rtp);
    const rtp_sender spray{spray_at};
    ASSERT_TRUE(wait_until([&] { return spray.sent >= kind.spray.per_second(); }));
    const rtp_sender flood{blind_flood(kind.natd_callee ? caller_rtp : callee_rtp)};
    ASSERT_TRUE(caller.call(callee.uri()));
    ASSERT_TRUE(flooded.await_anywhere("c=IN IP4 10.99.0.5"));
    if (nat) {
        // The lateness is the case itself: it is kept by the clock.
        std::this_thread::sleep_for(*kind.port_changing_nat_late);
        nat->heal();
    }
    EXPECT_LT(until_both_hear(caller, callee_tone, callee, caller_tone), 1s);
    const std::chrono::milliseconds callee_mark = callee.heard().duration();
    const std::chrono::milliseconds caller_mark = caller.heard().duration();

    if (kind.held) {
        if (nat)
            nat->cut();
        caller.type({"H"});
        ASSERT_SHOWS(caller, "status is Local hold");
        caller.type({"v"});
        ASSERT_SHOWS(caller, "status is Active");
        if (nat) {
            // The lateness is the case itself: it is kept by the clock.
            std::this_thread::sleep_for(*kind.port_changing_nat_late);
            nat->heal();
        }
        const steady::time_point resumed = steady::now();
        flooded.forget_heard();
        EXPECT_TRUE(flooded.hears(peer_tone, 300ms));
        EXPECT_LT(steady::now() - resumed - 300ms, 1s) << "until the flooded phone heard its peer after the resume";
    }

    ASSERT_TRUE(wait_until([&] { return flood.sent >= blind_flood_packets; }, 60s));
    EXPECT_EQ(spray.received + spray.received_rtcp + flood.received + flood.received_rtcp, 0u)
        << spray.received << " RTP and " << spray.received_rtcp << " RTCP packets reached the spraying stranger, "
        << flood.received << " and " << flood.received_rtcp << " the flooding one";
    EXPECT_FALSE(switched_to_host(flooded, "127.0.0.3")) << "the stranger was taken for the peer";
    EXPECT_EQ(flooded.heard().time_with_tone(stranger_tone), 0ms);
    EXPECT_LT(longest_gap(callee.heard().after(callee_mark), caller_tone), 1s)
        << "the callee stopped hearing the caller";
    EXPECT_LT(longest_gap(caller.heard().after(caller_mark), callee_tone), 1s)
        << "the caller stopped hearing the callee";
}

INSTANTIATE_TEST_SUITE_P(, ABlindFloodOnANatCaller, testing::ValuesIn(blind_floods), case_name);

struct late_case : named_case {
    words arguments;
};

const late_case late_cases[] = {{{"PlainRtp"}, {}}, {{"Srtp"}, srtp}};

/// A caller behind the loopback NAT whose media start 22 s after the answer, as after a long announcement: longer than
/// a window that nothing closed lasts from its event.
class LateMediaOfANatCaller : public testing::TestWithParam<late_case> {};

TEST_P(LateMediaOfANatCaller, AreHeardWithinASecondOfTheirFirstPacket)
{
    if (!isolated())
        GTEST_SKIP() << "a NAT of its own takes a network namespace";
    const loopback_nat nat{caller_rtp, callee_rtp, 50000};
    nat.cut();
    const words arguments = pcmu + GetParam().arguments;
    phone caller{{.arguments = arguments, .tone = caller_tone}};
    phone callee{{.port = 5062, .arguments = arguments + words{"--auto-answer=200"}, .tone = callee_tone}};
    ASSERT_TRUE(caller.call(callee.uri()));
    ASSERT_SHOWS(callee, "state changed to CONFIRMED");
    // The lateness is the case itself: it is kept by the clock.
    std::this_thread::sleep_for(22s);
    nat.heal();
    const steady::time_point started = steady::now();
    EXPECT_TRUE(callee.hears(caller_tone, 300ms)) << "the caller's late media were never heard";
    EXPECT_LT(steady::now() - started - 300ms, 1s) << "until the callee heard the caller";
    EXPECT_TRUE(callee.await_anywhere("Remote RTP address switched to 127.0.0.1:50000"));
    EXPECT_TRUE(caller.hears(callee_tone));
}

INSTANTIATE_TEST_SUITE_P(, LateMediaOfANatCaller, testing::ValuesIn(late_cases), case_name);

/// A description of the scripted callee in another session: that of another fork.
std::string fork_description(std::uint16_t port)
{
    std::string description = callee_description(port, 1);
    description.replace(description.find("o=- 1 "), 6, "o=- 2 ");
    return description;
}

/// The phone calls the scripted callee, which answers 183 with a description of port A and early media from there.
class AfterEarlyMedia : public testing::Test {
protected:
    static constexpr double early_tone = 500;
    static constexpr double answer_tone = 900;

    void SetUp() override
    {
        if (!isolated())
            GTEST_SKIP() << "fixed ports take a network namespace";
        caller.type({"m", callee.uri()});
        invite = callee.await_request("INVITE");
        ASSERT_FALSE(invite.empty());
        const std::vector<std::uint16_t> offered = media_ports(body(invite));
        ASSERT_FALSE(offered.empty());
        ASSERT_EQ(offered.front(), caller_rtp);
    }

    /// The 183 with early media from A, until the caller hears them.
    void ring(double tone = early_tone)
    {
        early.emplace(sending{.target = loopback(caller_rtp), .ssrc = 1, .tone = tone, .burst = 1, .interval = 20ms});
        callee.respond(invite, 183, callee_description(early->port(), 1));
        ASSERT_TRUE(caller.hears(tone));
    }

    void answer(const std::string &description, const std::string &tag = "callee")
    {
        answered = steady::now();
        callee.respond(invite, 200, description, tag);
        ASSERT_FALSE(callee.await_request("ACK").empty());
        ASSERT_SHOWS(caller, "state changed to CONFIRMED");
    }

    void hang_up()
    {
        caller.type({"h"});
        const std::string bye = callee.await_request("BYE");
        ASSERT_FALSE(bye.empty());
        callee.respond(bye, 200);
        EXPECT_TRUE(caller.await_output("is DISCONNECTED"));
    }

    scripted_sip callee;
    phone caller{{.arguments = pcmu, .tone = caller_tone}};
    std::string invite;
    std::optional<rtp_sender> early;
    steady::time_point answered;
};

struct return_case : named_case {
    /// How long after the answer the answered media begin, from another port and under another SSRC.
    std::chrono::milliseconds pause;
    bool stranger;
    /// Within which the caller sends to their port: their run of 10 packets, 20 ms apart, and its next packet.
    std::chrono::milliseconds switched_within;
    /// Within which the caller hears them, its jitter buffer's delay included.
    std::chrono::milliseconds heard_within;
    /// The stranger sprays at 400 a second and also floods the caller's port from 2,000 fresh ports, from the 183 on,
    /// and gets nothing at all.
    bool flood = false;
};

class AnsweredMediaFromAnotherPort : public AfterEarlyMedia, public testing::WithParamInterface<return_case> {};

/// The 200 repeats the 183's description; the early media stop at it, and the answered media come from another port
/// of the callee's host, at once or a while later. A stranger may spray the caller's port from the start.
TEST_P(AnsweredMediaFromAnotherPort, AreHeardAndTheStrangerGetsNothing)
{
    const return_case &kind = GetParam();
    std::optional<rtp_sender> stranger;
    if (kind.stranger)
        stranger.emplace(sending{.target = loopback(caller_rtp),
                                 .burst = kind.flood ? 2u : 1u,
                                 .interval = kind.flood ? 5ms : 10ms,
                                 .local = stranger_host});
    std::optional<rtp_sender> flood;
    if (kind.flood)
        flood.emplace(blind_flood(caller_rtp));
    ASSERT_NO_FATAL_FAILURE(ring());
    rtp_sender answering{{.target = loopback(caller_rtp),
                          .ssrc = 2,
                          .tone = answer_tone,
                          .burst = 1,
                          .interval = 20ms,
                          .steered = true}};
    const std::string description = callee_description(early->port(), 1);
    early.reset();
    ASSERT_NO_FATAL_FAILURE(answer(description));
    // The pause is the case itself: it is kept by the clock.
    std::this_thread::sleep_for(kind.pause - (steady::now() - answered));

    const std::chrono::milliseconds mark = caller.heard().duration();
    const steady::time_point returned = steady::now();
    answering.resume();
    EXPECT_TRUE(wait_until([&] { return answering.received > 0; }, 3s)) << "the caller never sent to the new port";
    if (const auto first = answering.first_received()) {
        EXPECT_LT(*first - returned, kind.switched_within) << "until the caller sent to the new port";
    }
    ASSERT_TRUE(wait_until([&] { return caller.heard().duration() >= mark + kind.heard_within + 1s; }));
    EXPECT_LT(first_heard(caller.heard().after(mark), answer_tone), kind.heard_within)
        << "until the caller heard the answered media";
    caller.forget_heard();
    EXPECT_TRUE(caller.hears(answer_tone, 2s));

    if (stranger) {
        if (const auto last = stranger->last_received()) {
            EXPECT_LT(*last - returned, kind.switched_within)
                << stranger->received << " packets reached the stranger, the last " << (*last - returned) / 1ms
                << " ms after the answered media returned";
        }
        // What it learnt of the caller's stream in the gap is of no use after it. One packet may have left under the
        // old SSRC as the address changed, before the stream took its new one.
        const auto learnt = stranger->last_rtp();
        const auto now = answering.stream_start();
        if (learnt && now) {
            EXPECT_NE(now->ssrc, learnt->ssrc) << "the stranger knows the caller's SSRC";
            const auto ahead = static_cast<std::uint16_t>(now->seq - learnt->seq);
            EXPECT_GT(ahead, 100) << "the caller's numbers go on from those that the stranger saw";
        }
        EXPECT_EQ(caller.heard().time_with_tone(stranger_tone), 0ms);
    }
    if (flood) {
        ASSERT_TRUE(wait_until([&] { return flood->sent >= blind_flood_packets; }, 60s));
        EXPECT_EQ(stranger->received + stranger->received_rtcp + flood->received + flood->received_rtcp, 0u)
            << stranger->received << " RTP and " << stranger->received_rtcp
            << " RTCP packets reached the spraying stranger, " << flood->received << " and " << flood->received_rtcp
            << " the flooding one";
        EXPECT_FALSE(switched_to_host(caller, "127.0.0.3")) << "the stranger was taken for the peer";
    }
    ASSERT_NO_FATAL_FAILURE(hang_up());
}

const return_case returns[] = {
    {{"AtTheAnswerWithAStranger"}, 0ms, true, 500ms, 700ms},
    {{"AfterAGapWithAStranger"}, 1200ms, true, 300ms, 500ms},
    {{"LongAfterTheAnswer"}, 3500ms, false, 1s, 1s},
    {{"AfterAGapUnderTheBlindFlood"}, 2s, true, 300ms, 1s, true},
};

INSTANTIATE_TEST_SUITE_P(, AnsweredMediaFromAnotherPort, testing::ValuesIn(returns), case_name);

struct fork_case : named_case {
    /// Whether the answering fork's 200 has its description, rather than only its own 183 before it.
    bool described;
};

class AnotherForkAnswers : public AfterEarlyMedia, public testing::WithParamInterface<fork_case> {};

/// The early media of one fork are heard; another fork, on the same host, answers and sends from its own port.
TEST_P(AnotherForkAnswers, ItsMediaAreHeard)
{
    ASSERT_NO_FATAL_FAILURE(ring());
    rtp_sender answering{{.target = loopback(caller_rtp),
                          .ssrc = 2,
                          .tone = answer_tone,
                          .burst = 1,
                          .interval = 20ms,
                          .steered = true}};
    const std::string description = fork_description(answering.port());
    if (!GetParam().described)
        callee.respond(invite, 183, description, "fork");
    const std::chrono::milliseconds mark = caller.heard().duration();
    ASSERT_NO_FATAL_FAILURE(answer(GetParam().described ? description : "", "fork"));
    early.reset();
    answering.resume();

    ASSERT_TRUE(wait_until([&] { return caller.heard().duration() >= mark + 2s; }));
    EXPECT_LT(first_heard(caller.heard().after(mark), answer_tone), 1s) << "until the caller heard the answering fork";
    EXPECT_TRUE(wait_until([&] { return answering.received > 0; }, 3s)) << "the caller never sent to that fork";
    if (const auto first = answering.first_received()) {
        EXPECT_LT(*first - answered, 1s) << "until the caller sent to that fork";
    }
    ASSERT_NO_FATAL_FAILURE(hang_up());
}

const fork_case forks[] = {{{"DescribedInThe200"}, true}, {{"DescribedInItsOwn183"}, false}};

INSTANTIATE_TEST_SUITE_P(, AnotherForkAnswers, testing::ValuesIn(forks), case_name);

struct move_case : named_case {
    /// Whether the media before the move are early media, which move at the answer; otherwise the callee's NAT
    /// rebinds mid-call.
    bool early;
    /// Whether the 200 names the new port.
    bool named;
    bool new_ssrc;
    /// The longest that the caller may go without the callee's audio.
    std::chrono::milliseconds gap;
};

class MediaMoveWithoutOutage : public AfterEarlyMedia, public testing::WithParamInterface<move_case> {};

/// The callee's media go on from another port of its host without a pause: the old source stops with the packet
/// before the new one's first.
TEST_P(MediaMoveWithoutOutage, LeaveTheCallerNoLongerWithoutAudio)
{
    const move_case &kind = GetParam();
    rtp_sender media{{.target = loopback(caller_rtp),
                      .ssrc = 1,
                      .tone = callee_tone,
                      .burst = 1,
                      .interval = 20ms,
                      .ports = 2,
                      .steered = true}};
    const std::string before = callee_description(media.port(), 1);
    if (kind.early)
        callee.respond(invite, 183, before);
    else
        ASSERT_NO_FATAL_FAILURE(answer(before));
    media.resume();
    ASSERT_TRUE(caller.hears(callee_tone));

    const std::chrono::milliseconds mark = caller.heard().duration();
    const std::optional<std::uint32_t> ssrc = kind.new_ssrc ? std::optional<std::uint32_t>{2} : std::nullopt;
    if (kind.early) {
        // The answer leaves with the last packet from the old port, and the next comes from the new one.
        answered = steady::now();
        callee.respond(invite, 200, kind.named ? callee_description(media.port_of(1), 2) : before);
        media.move(ssrc);
        ASSERT_FALSE(callee.await_request("ACK").empty());
    } else {
        media.move(ssrc);
    }
    ASSERT_TRUE(wait_until([&] { return caller.heard().duration() >= mark + 3s; }));
    const std::chrono::milliseconds gap = longest_gap(caller.heard().after(mark - 200ms).first(3s), callee_tone);
    EXPECT_LE(gap, kind.gap) << "the longest time without the callee's audio";
    ASSERT_TRUE(wait_until([&] { return media.received > 0; }));
    ASSERT_NO_FATAL_FAILURE(hang_up());
}

/// With another SSRC the old source is only given up once it has been quiet for a second; the new stream then starts
/// the jitter buffer afresh.
constexpr std::chrono::milliseconds quiet_then_restart = 1s + 150ms;

const move_case moves[] = {
    {{"Rebinding"}, false, false, false, 200ms},
    {{"AtTheAnswerNamed"}, true, true, false, 200ms},
    {{"AtTheAnswerNotNamed"}, true, false, false, 200ms},
    {{"AtTheAnswerNamedWithANewSsrc"}, true, true, true, quiet_then_restart},
    {{"AtTheAnswerNotNamedWithANewSsrc"}, true, false, true, quiet_then_restart},
};

INSTANTIATE_TEST_SUITE_P(, MediaMoveWithoutOutage, testing::ValuesIn(moves), case_name);

/// The count of the phone's switches of its media so far.
std::size_t switches(const phone &shown)
{
    return occurrences(shown.output(), "Remote RTP address switched");
}

/// Mid-call, another sender on the peer's host sends a steady run under its own SSRC, as another call through the
/// same relay or the same NAT would.
TEST(AMidCallRun, FromAnotherPortOfThePeersHostTakesNothing)
{
    if (!isolated())
        GTEST_SKIP() << "fixed RTP ports take a network namespace";
    phone caller{{.arguments = pcmu, .tone = caller_tone}};
    phone callee{{.port = 5062, .arguments = pcmu + words{"--auto-answer=200"}, .tone = callee_tone}};
    ASSERT_TRUE(caller.call(callee.uri()));
    ASSERT_LT(until_both_hear(caller, callee_tone, callee, caller_tone), 1s);
    const std::size_t switched = switches(callee);

    const rtp_sender other{{.target = loopback(callee_rtp), .ssrc = 0xf00, .burst = 1, .interval = 20ms}};
    ASSERT_TRUE(wait_until([&] { return other.sent >= 100; }));
    EXPECT_LT(until_both_hear(caller, callee_tone, callee, caller_tone), 1s);
    EXPECT_EQ(other.received + other.received_rtcp, 0u);
    EXPECT_EQ(switches(callee), switched);
    EXPECT_EQ(callee.heard().time_with_tone(stranger_tone), 0ms);
}

/// A NAT'd scripted caller, whose description names a private address, sends one RTP packet from its host and then
/// nothing: the window stays open. Once the window's limit since that packet has passed, a co-tenant of the caller's
/// public address, with a run from another port under another SSRC, takes nothing.
TEST(ACoTenantOfThePeersHost, TakesNothingOnceTheWindowsLimitHasPassed)
{
    if (!isolated())
        GTEST_SKIP() << "fixed RTP ports take a network namespace";
    phone callee{{.port = 5062, .arguments = pcmu + words{"--auto-answer=200"}, .tone = callee_tone}};
    scripted_sip caller{5070};
    ASSERT_FALSE(caller.invite(callee.uri(), callee_description(scripted_rtp, 1, "sendrecv", "10.99.0.5")).empty());
    ASSERT_SHOWS(callee, "state changed to CONFIRMED");
    udp_peer media{loopback(scripted_rtp)};
    media.send(loopback(callee_rtp), xq::bytes{rtp_packet(1, 1, pcmu_tone(caller_tone))});
    // The window's limit, 20 s from the peer host's first packet, is the case itself: it is kept by the clock.
    std::this_thread::sleep_for(21s);
    {
        const rtp_sender co_tenant{{.target = loopback(callee_rtp), .ssrc = 0xf00, .burst = 1, .interval = 20ms}};
        ASSERT_TRUE(wait_until([&] { return co_tenant.sent >= 50; }));
        EXPECT_EQ(co_tenant.received + co_tenant.received_rtcp, 0u) << "the co-tenant took the caller's place";
    }
    EXPECT_EQ(switches(callee), 0u);
    EXPECT_EQ(callee.heard().time_with_tone(stranger_tone), 0ms);
    caller.bye();
}

/// An RTCP packet of the callee's: the host that it went to, the sender's SSRC, and whether it says goodbye to that.
struct sent_rtcp {
    std::string host;
    std::string ssrc;
    bool goodbye;
};

std::vector<sent_rtcp> callee_rtcp(packet_capture &capture)
{
    std::vector<sent_rtcp> sent;
    for (const std::string &line : capture.fields("rtcp && udp.srcport==" + std::to_string(callee_rtp + 1),
                                                  {"ip.dst", "rtcp.senderssrc", "rtcp.pt"})) {
        std::istringstream fields{line};
        sent_rtcp packet;
        std::string types;
        fields >> packet.host >> packet.ssrc >> types;
        packet.goodbye = types.find("203") != std::string::npos;
        sent.push_back(packet);
    }
    return sent;
}

/// The scripted caller offers sendonly, so the callee sends it no RTP; it is silent past the fallback time, so a
/// stranger that sprays from before the call is learnt, and only the callee's reports reach it. Once the caller's run
/// takes the address back, the callee says goodbye to the SSRC that the stranger learnt and reports under another.
TEST(AStrangerThatHadOnlyOurReports, LearnsNothingOfTheSsrcThatWeUseOnceOusted)
{
    if (!isolated())
        GTEST_SKIP() << "fixed RTP ports take a network namespace";
    packet_capture capture{{"udp.port==" + std::to_string(callee_rtp + 1) + ",rtcp"}};
    phone callee{{.port = 5062, .arguments = pcmu + words{"--auto-answer=200"}, .tone = callee_tone}};
    scripted_sip caller{5070};
    const rtp_sender stranger{{.target = loopback(callee_rtp), .burst = 1, .interval = 10ms, .local = stranger_host}};
    ASSERT_TRUE(wait_until([&] { return stranger.sent >= 100; }));
    rtp_sender media{scripted_media(callee_rtp, caller_tone)};
    ASSERT_FALSE(caller.invite(callee.uri(), callee_description(scripted_rtp, 1, "sendonly")).empty());
    ASSERT_TRUE(wait_until([&] { return stranger.received_rtcp > 0; }, 20s)) << "the stranger was never learnt";
    EXPECT_EQ(stranger.received, 0u) << "the callee sent RTP to a caller that offered sendonly";
    media.resume();
    ASSERT_TRUE(callee.hears(caller_tone));
    ASSERT_TRUE(wait_until([&] { return media.received_rtcp > 0; }, 20s))
        << "no report of the callee's reached the caller";
    caller.bye();
    ASSERT_SHOWS(callee, "is DISCONNECTED");

    const std::vector<sent_rtcp> sent = callee_rtcp(capture);
    std::string shown;
    for (const sent_rtcp &packet : sent)
        shown += packet.host + ' ' + packet.ssrc + (packet.goodbye ? " BYE\n" : "\n");
    const auto to_stranger = std::ranges::find(sent, "127.0.0.3", &sent_rtcp::host);
    ASSERT_NE(to_stranger, sent.end()) << shown;
    const std::string learnt = to_stranger->ssrc;
    EXPECT_TRUE(
        std::ranges::any_of(sent, [&](const sent_rtcp &packet) { return packet.goodbye && packet.ssrc == learnt; }))
        << "no goodbye to the SSRC that the stranger learnt\n"
        << shown;
    ASSERT_EQ(sent.back().host, "127.0.0.1") << shown;
    EXPECT_NE(sent.back().ssrc, learnt) << "the callee still reports under the SSRC that the stranger learnt\n"
                                        << shown;
}

std::string sent_statistics(phone &shown, unsigned lost);
double largest_jitter(const std::string &section);

/// A stranger that sprays from before the call is learnt while the scripted caller is silent past the fallback time,
/// and, having the callee's media, sends receiver reports about them: one whose jitter (2,097 s) cannot be true, and
/// two that claim 50 lost and 2 s of jitter. The caller's run then takes the address back, and its report is all that
/// the callee's statistics show.
TEST(ReportsOfAnOustedStranger, LeaveOnlyThePeersFiguresShown)
{
    if (!isolated())
        GTEST_SKIP() << "fixed RTP ports take a network namespace";
    phone callee{{.port = 5062, .arguments = pcmu + words{"--auto-answer=200"}, .tone = callee_tone}};
    scripted_sip caller{5070};
    rtp_sender stranger{{.target = loopback(callee_rtp), .burst = 1, .interval = 20ms, .local = stranger_host}};
    ASSERT_TRUE(wait_until([&] { return stranger.sent >= 50; }));
    rtp_sender media{scripted_media(callee_rtp, caller_tone)};
    ASSERT_FALSE(caller.invite(callee.uri(), callee_description(scripted_rtp, 1)).empty());
    ASSERT_TRUE(wait_until([&] { return stranger.last_rtp().has_value(); }, 20s)) << "the stranger was never learnt";
    const rtp_header_fields ours = *stranger.last_rtp();
    stranger.send_rtcp(receiver_report(stranger.ssrc(), ours.ssrc, 50, ours.seq, 0xffffff));
    stranger.send_rtcp(receiver_report(stranger.ssrc(), ours.ssrc, 50, ours.seq, 16000));
    stranger.send_rtcp(receiver_report(stranger.ssrc(), ours.ssrc, 50, ours.seq, 16000));
    const std::string strangers = sent_statistics(callee, 50);
    EXPECT_GT(largest_jitter(strangers), 1000) << "the stranger's likely reports were not taken\n" << strangers;
    EXPECT_LT(largest_jitter(strangers), 10000) << strangers;
    // It holds the address 2 s.
    ASSERT_TRUE(wait_until([&] { return stranger.received >= 100; }));

    media.resume();
    ASSERT_TRUE(callee.hears(caller_tone));
    ASSERT_TRUE(wait_until([&] {
        const auto now = media.last_rtp();
        return now && now->ssrc != ours.ssrc;
    })) << "the callee never sent to the caller under a new SSRC";
    const rtp_header_fields renewed = *media.last_rtp();
    media.send_rtcp(receiver_report(media.ssrc(), renewed.ssrc, 3, renewed.seq, 80));
    const std::string peers = sent_statistics(callee, 3);
    EXPECT_LT(largest_jitter(peers), 1000) << peers;
    caller.bye();
}

struct peer_hold_case : named_case {
    /// The direction that the scripted caller offers to hold the call.
    std::string held;
    /// Whether its SIP goes through a proxy on another loopback address.
    bool proxied = false;
};

const peer_hold_case peer_holds[] = {
    {{"SendOnly"}, "sendonly"},
    {{"Inactive"}, "inactive"},
    {{"SendOnlyThroughAProxy"}, "sendonly", true},
};

/// The scripted caller holds the call itself, sends nothing while it is held, and resumes with the same address and
/// port in its description; its RTP then comes with a new SSRC from another port of its host, as after its NAT gave it
/// a new mapping.
class ThePeersOwnHold : public testing::TestWithParam<peer_hold_case> {};

TEST_P(ThePeersOwnHold, IsLeftAndThePeerHeardAndSentToWithinASecond)
{
    if (!isolated())
        GTEST_SKIP() << "fixed RTP ports take a network namespace";
    phone callee{{.port = 5062, .arguments = pcmu + words{"--auto-answer=200"}, .tone = callee_tone}};
    scripted_sip caller{5070};
    std::optional<kamailio> proxy;
    std::string target = callee.uri();
    if (GetParam().proxied) {
        proxy.emplace(kamailio_options{.ip = "127.0.0.2"});
        proxy->add_binding("callee", callee.uri());
        target = proxy->uri("callee");
    }
    rtp_sender media{scripted_media(callee_rtp, caller_tone, 2)};
    ASSERT_FALSE(caller.invite(target, callee_description(scripted_rtp, 1)).empty());
    media.resume();
    ASSERT_TRUE(callee.hears(caller_tone));
    ASSERT_TRUE(wait_until([&] { return media.received > 0; }));

    media.pause();
    ASSERT_FALSE(caller.reinvite(callee_description(scripted_rtp, 2, GetParam().held)).empty());
    // The peer's silence while it holds the call is the case itself: it is kept by the clock.
    std::this_thread::sleep_for(1500ms);
    ASSERT_FALSE(caller.reinvite(callee_description(scripted_rtp, 3)).empty());

    media.forget_received();
    callee.forget_heard();
    const std::size_t switched = switches(callee);
    media.move(2);
    const steady::time_point resumed = steady::now();
    media.resume();
    const bool heard = callee.hears(caller_tone, 300ms);
    EXPECT_TRUE(heard) << "the caller was never heard after its resume";
    if (heard) {
        EXPECT_LT(steady::now() - resumed - 300ms, 1s) << "until the callee heard the caller";
    }
    ASSERT_TRUE(wait_until([&] { return media.received > 0; }, 3s)) << "the callee never sent to the caller's new port";
    EXPECT_LT(*media.first_received() - resumed, 1s) << "until the callee sent to the caller's new port";
    EXPECT_EQ(switches(callee), switched + 1);
    caller.bye();
}

INSTANTIATE_TEST_SUITE_P(, ThePeersOwnHold, testing::ValuesIn(peer_holds), case_name);

/// A caller whose description names `described`, a private address on a network of the callee's own (the bridge at
/// `lan`), while its SIP and media come from `bound`: once the call is heard, a sender at the described address wins
/// nothing back.
void expect_no_win_back_from_the_private_description(const std::string &lan, const std::string &described,
                                                     const std::string &bound)
{
    const std::string script = "ip link add lan up type bridge; ip address add " + lan +
                               "/24 dev lan; ip address add " + described + "/32 dev lan";
    ASSERT_EQ(run({"sh", "-c", script}).status, 0);
    phone caller{{.arguments = pcmu + words{"--ip-addr", described, "--bound-addr", bound}, .tone = caller_tone}};
    phone callee{{.port = 5062, .arguments = pcmu + words{"--auto-answer=200"}, .tone = callee_tone}};
    ASSERT_TRUE(caller.call(callee.uri()));
    ASSERT_TRUE(callee.await_anywhere("c=IN IP4 " + described));
    EXPECT_LT(until_both_hear(caller, callee_tone, callee, caller_tone), 1s) << "at the start";
    const std::size_t switched = switches(callee);

    const rtp_sender there{{.target = loopback(callee_rtp),
                            .ssrc = 0xf00,
                            .burst = 1,
                            .interval = 20ms,
                            .local = address(described, caller_rtp)}};
    ASSERT_TRUE(wait_until([&] { return there.sent >= 100; }));
    EXPECT_LT(until_both_hear(caller, callee_tone, callee, caller_tone), 1s);
    EXPECT_EQ(there.received + there.received_rtcp, 0u);
    EXPECT_FALSE(switched_to_host(callee, described));
    EXPECT_EQ(switches(callee), switched);
    EXPECT_EQ(callee.heard().time_with_tone(stranger_tone), 0ms);
}

/// The caller's description names a private address on the callee's own network, but its SIP comes from elsewhere:
/// that address is not where the peer is, and whoever sends from it wins nothing back.
TEST(APrivateDescriptionAddressOnOurNetwork, WinsNothingBackWhenTheSipCameFromElsewhere)
{
    if (!isolated())
        GTEST_SKIP() << "an interface of its own takes a network namespace";
    expect_no_win_back_from_the_private_description("10.0.0.1", "10.0.0.5", "127.0.0.1");
}

/// A LAN host's description names its private address, 10.77.0.5, while its SIP and media come through a relay of one
/// Via at 10.77.0.9 on the same network: the exact description address is not the carrier, and whoever sends from it
/// wins nothing back from the relay that carries the call.
TEST(APrivateDescriptionAddressThatIsNotTheCarrier, WinsNothingBackFromTheRelayOnItsNetwork)
{
    if (!isolated())
        GTEST_SKIP() << "an interface of its own takes a network namespace";
    expect_no_win_back_from_the_private_description("10.77.0.9", "10.77.0.5", "10.77.0.9");
}

/// A plain offer of the scripted caller's, from its port on 127.0.0.1, with a key that the call will not use.
std::string plain_offer_with_key(const std::string &key, int version)
{
    const std::string at = "IN IP4 127.0.0.1\r\n";
    return "v=0\r\no=- 7 " + std::to_string(version) + ' ' + at + "s=-\r\nc=" + at + "t=0 0\r\nm=audio " +
           std::to_string(scripted_rtp) +
           " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key +
           "\r\na=sendrecv\r\n";
}

/// The scripted caller offers plain RTP with an a=crypto line, which the callee does not take up. While the caller is
/// quiet it offers again with a new key, and a stranger sprays the callee's port all along.
TEST(AnUnusedKey, ReofferedWhileTheCallerIsQuietLetsNoStrangerIn)
{
    if (!isolated())
        GTEST_SKIP() << "fixed RTP ports take a network namespace";
    phone callee{{.port = 5062, .arguments = pcmu + words{"--auto-answer=200"}, .tone = callee_tone}};
    const rtp_sender stranger{{.target = loopback(callee_rtp), .burst = 1, .interval = 10ms, .local = stranger_host}};
    ASSERT_TRUE(wait_until([&] { return stranger.sent >= 100; }));
    scripted_sip caller{5070};
    rtp_sender media{scripted_media(callee_rtp, caller_tone)};
    const std::string answer =
        caller.invite(callee.uri(), plain_offer_with_key("WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz", 1));
    ASSERT_FALSE(answer.empty());
    ASSERT_THAT(body(answer), testing::Not(testing::HasSubstr("a=crypto")));
    media.resume();
    ASSERT_TRUE(callee.hears(caller_tone));
    ASSERT_TRUE(wait_until([&] { return media.received > 0; }));

    const std::size_t received = stranger.received + stranger.received_rtcp;
    const std::size_t switched = switches(callee);
    media.pause();
    ASSERT_FALSE(caller.reinvite(plain_offer_with_key("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVowMTIz", 2)).empty());
    // The caller's quiet is the case itself: it is kept by the clock.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(stranger.received + stranger.received_rtcp, received) << "the stranger was sent the call";
    EXPECT_EQ(switches(callee), switched);

    media.forget_received();
    media.resume();
    callee.forget_heard();
    EXPECT_TRUE(callee.hears(caller_tone, 300ms));
    EXPECT_TRUE(wait_until([&] { return media.received > 0; }));
    EXPECT_EQ(callee.heard().time_with_tone(stranger_tone), 0ms);
    caller.bye();
}

/// Both phones reach each other directly, but the caller's first packet comes 0.6 s after the answer, and a stranger
/// elsewhere sprays the callee's port from before the call: it may be taken for the caller until the caller's packets
/// win the address back. The loopback NAT keeps the caller's port, until an outage.
class ALateDirectCaller : public testing::Test {
protected:
    void SetUp() override
    {
        if (!isolated())
            GTEST_SKIP() << "a NAT of its own takes a network namespace";
        nat.emplace(caller_rtp, callee_rtp, caller_rtp);
        nat->cut();
        caller.emplace(phone_options{.arguments = pcmu, .tone = caller_tone});
        callee.emplace(
            phone_options{.port = 5062, .arguments = pcmu + words{"--auto-answer=200"}, .tone = callee_tone});
        stranger.emplace(sending{.target = loopback(callee_rtp), .burst = 1, .interval = 10ms, .local = stranger_host});
        ASSERT_TRUE(wait_until([&] { return stranger->sent >= 100; }));
        ASSERT_TRUE(caller->call(callee->uri()));
        // The lateness is the case itself: it is kept by the clock.
        std::this_thread::sleep_for(600ms);
        nat->heal();
        won_back = steady::now();
        ASSERT_LT(until_both_hear(*caller, callee_tone, *callee, caller_tone), 1s);
    }

    /// The stranger has had nothing since shortly after the caller's first packet.
    void expect_stranger_left_out() const
    {
        if (const auto last = stranger->last_received()) {
            EXPECT_LT(*last - won_back, 500ms) << stranger->received << " packets reached the stranger, the last "
                                               << (*last - won_back) / 1ms << " ms after the caller's first";
        }
    }

    std::optional<packet_capture> capture{std::in_place,
                                          std::vector<std::string>{"udp.port==" + std::to_string(callee_rtp) + ",rtp"}};
    std::optional<loopback_nat> nat;
    std::optional<phone> caller;
    std::optional<phone> callee;
    std::optional<rtp_sender> stranger;
    steady::time_point won_back;
};

struct late_caller_case : named_case {
    /// How long after the answer its first packet comes.
    std::chrono::milliseconds late;
    /// What it writes into its description in place of its own address, if anything.
    std::optional<std::string> published;
};

const late_caller_case late_callers[] = {
    {{"Direct600ms"}, 600ms, {}},
    {{"Direct2s"}, 2s, {}},
    {{"Reachable2500ms"}, 2500ms, "127.0.0.8"},
    {{"Private2500ms"}, 2500ms, "10.9.9.9"},
};

/// The caller's first packet comes late, from the host that its SIP came from, while a stranger sprays the callee's
/// port from before the call: signalling names the caller's host, and the caller sends within the time after which
/// a sender elsewhere would be learnt, so the stranger gets nothing at all.
class ALateCallerWithAKnownHost : public testing::TestWithParam<late_caller_case> {};

TEST_P(ALateCallerWithAKnownHost, LeavesASprayingStrangerNothing)
{
    if (!isolated())
        GTEST_SKIP() << "a NAT of its own takes a network namespace";
    const late_caller_case &kind = GetParam();
    const loopback_nat nat{caller_rtp, callee_rtp, caller_rtp};
    nat.cut();
    words arguments = pcmu;
    if (kind.published)
        arguments = arguments + words{"--ip-addr", *kind.published};
    phone caller{{.arguments = arguments, .tone = caller_tone}};
    phone callee{{.port = 5062, .arguments = pcmu + words{"--auto-answer=200"}, .tone = callee_tone}};
    const rtp_sender stranger{{.target = loopback(callee_rtp), .burst = 1, .interval = 10ms, .local = stranger_host}};
    ASSERT_TRUE(wait_until([&] { return stranger.sent >= 100; }));
    ASSERT_TRUE(caller.call(callee.uri()));
    ASSERT_SHOWS(callee, "state changed to CONFIRMED");
    // The lateness is the case itself: it is kept by the clock.
    std::this_thread::sleep_for(kind.late);
    nat.heal();
    const steady::time_point first = steady::now();
    EXPECT_TRUE(callee.hears(caller_tone, 300ms));
    EXPECT_LT(steady::now() - first - 300ms, 1s) << "until the callee heard the caller";
    EXPECT_TRUE(caller.hears(callee_tone));
    EXPECT_EQ(stranger.received + stranger.received_rtcp, 0u)
        << stranger.received << " RTP and " << stranger.received_rtcp << " RTCP packets reached the stranger";
    EXPECT_EQ(callee.heard().time_with_tone(stranger_tone), 0ms);
    EXPECT_FALSE(switched_to_host(callee, "127.0.0.3"));
}

INSTANTIATE_TEST_SUITE_P(, ALateCallerWithAKnownHost, testing::ValuesIn(late_callers), case_name);

/// A caller whose first packet comes after every peer host has been silent for the fallback time: the stranger is
/// learnt until the caller's run takes the address back, and the callee's new SSRC stays over a hold and a resume,
/// which make its stream again.
TEST(AWinBack, KeepsTheNewSsrcOverAHoldAndAResume)
{
    if (!isolated())
        GTEST_SKIP() << "a NAT of its own takes a network namespace";
    const loopback_nat nat{caller_rtp, callee_rtp, caller_rtp};
    nat.cut();
    packet_capture capture{{"udp.port==" + std::to_string(callee_rtp) + ",rtp"}};
    phone caller{{.arguments = pcmu, .tone = caller_tone}};
    phone callee{{.port = 5062, .arguments = pcmu + words{"--auto-answer=200"}, .tone = callee_tone}};
    const rtp_sender stranger{{.target = loopback(callee_rtp), .burst = 1, .interval = 10ms, .local = stranger_host}};
    ASSERT_TRUE(wait_until([&] { return stranger.sent >= 100; }));
    ASSERT_TRUE(caller.call(callee.uri()));
    ASSERT_TRUE(wait_until([&] { return stranger.received > 0; }, 15s)) << "the stranger was never learnt";
    nat.heal();
    ASSERT_LT(until_both_hear(caller, callee_tone, callee, caller_tone), 1s);
    const auto learnt = stranger.last_rtp();
    ASSERT_TRUE(learnt);

    callee.type({"H"});
    ASSERT_SHOWS(callee, "status is Local hold");
    callee.type({"v"});
    ASSERT_SHOWS(callee, "status is Active");
    caller.forget_heard();
    ASSERT_TRUE(caller.hears(callee_tone));
    caller.type({"h"});
    ASSERT_SHOWS(callee, "is DISCONNECTED");

    const std::vector<std::string> sent = capture.fields("rtp && udp.srcport==" + std::to_string(callee_rtp) +
                                                             " && udp.dstport==" + std::to_string(caller_rtp),
                                                         {"rtp.ssrc"});
    ASSERT_FALSE(sent.empty());
    EXPECT_NE(static_cast<std::uint32_t>(std::stoul(sent.back(), nullptr, 16)), learnt->ssrc)
        << "after the resume the callee sends under the SSRC that the stranger saw";
}

/// What the stranger learnt of the callee's stream it uses against the caller while the callee is not heard there: it
/// sweeps the caller's port under the callee's old SSRC, with numbers from a little before where the callee's would be
/// now up past them.
TEST_F(ALateDirectCaller, LeavesTheStrangerNothingOfUseAfterTheWinBack)
{
    const auto learnt = stranger->last_rtp();
    const auto learnt_at = stranger->last_received();
    if (learnt) {
        nat->cut();
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - *learnt_at);
        const auto now = static_cast<std::uint16_t>(learnt->seq + since / 20ms);
        {
            const rtp_sender sweep{{.target = loopback(caller_rtp),
                                    .ssrc = learnt->ssrc,
                                    .burst = 1,
                                    .interval = 1ms,
                                    .local = stranger_host,
                                    .first_seq = static_cast<std::uint16_t>(now - 50)}};
            ASSERT_TRUE(wait_until([&] { return sweep.sent >= 1000; }));
            nat->heal();
            EXPECT_LT(until_both_hear(*caller, callee_tone, *callee, caller_tone), 1s);
            EXPECT_EQ(sweep.received + sweep.received_rtcp, 0u) << "the stranger's sweep took the caller";
        }
        EXPECT_EQ(caller->heard().time_with_tone(stranger_tone), 0ms);
        EXPECT_FALSE(switched_to_host(*caller, "127.0.0.3"));
    }
    expect_stranger_left_out();
    caller->type({"h"});
    ASSERT_SHOWS(*callee, "is DISCONNECTED");

    // The callee's packets to the caller, in order: after the win-back its stream is not the one that the stranger saw.
    // One packet may have left under the old SSRC as the address changed, before the stream took its new one.
    const std::vector<std::string> sent = capture->fields("rtp && udp.srcport==" + std::to_string(callee_rtp) +
                                                              " && udp.dstport==" + std::to_string(caller_rtp),
                                                          {"rtp.ssrc", "rtp.seq"});
    ASSERT_FALSE(sent.empty());
    if (!learnt)
        return;
    std::vector<rtp_header_fields> stream;
    for (const std::string &line : sent) {
        std::istringstream fields{line};
        std::string ssrc;
        unsigned seq = 0;
        fields >> ssrc >> seq;
        stream.push_back({static_cast<std::uint32_t>(std::stoul(ssrc, nullptr, 16)), static_cast<std::uint16_t>(seq)});
    }
    EXPECT_NE(stream.back().ssrc, learnt->ssrc) << "the callee's SSRC is the one that the stranger saw";
    const auto renewed =
        std::ranges::find_if(stream, [&](const rtp_header_fields &packet) { return packet.ssrc != learnt->ssrc; });
    if (renewed == stream.end()) {
        ADD_FAILURE() << "all " << stream.size() << " packets to the caller were under the SSRC that the stranger saw";
        return;
    }
    const auto ahead = static_cast<std::uint16_t>(renewed->seq - learnt->seq);
    EXPECT_GT(ahead, 100) << "the callee's numbers go on from those that the stranger saw";
}

/// After the win-back the caller's NAT gives it a new port after an outage of 2 s; its SSRC goes on, its numbers jump.
TEST_F(ALateDirectCaller, IsFollowedWhenItsNatMovesItAfterAnOutage)
{
    nat->cut();
    // The outage is the case itself, and must outlast the mapping: it is kept by the clock.
    std::this_thread::sleep_for(2s);
    nat->reconnect(50100);
    EXPECT_LT(until_both_hear(*caller, callee_tone, *callee, caller_tone), 1s) << "after the caller moved";
    EXPECT_TRUE(callee->await_anywhere("Remote RTP address switched to 127.0.0.1:50100"));
    expect_stranger_left_out();
}

/// The figures of the first call's sent stream that `dq` shows, once its loss shows as `lost`.
std::string sent_statistics(phone &shown, unsigned lost)
{
    std::string section;
    EXPECT_TRUE(wait_until([&] {
        shown.type({"dq"});
        if (!shown.await_output("TX pt=") || !shown.await_output("RTT msec"))
            return false;
        const std::string output = shown.output();
        const std::size_t start = output.rfind("TX pt=");
        section = output.substr(start, output.find("RTT msec", start) - start);
        if (section.find("pkt loss=" + std::to_string(lost) + " ") != std::string::npos)
            return true;
        // Asking again at once would only fill the log.
        std::this_thread::sleep_for(100ms);
        return false;
    })) << section;
    return section;
}

/// The largest of the maxima of the jitter series in the statistics, in ms.
double largest_jitter(const std::string &section)
{
    const std::size_t line = section.find("jitter");
    if (line == std::string::npos)
        return -1;
    std::istringstream values{section.substr(section.find(':', line) + 1)};
    double min = 0;
    double mean = 0;
    double max = 0;
    values >> min >> mean >> max;
    return max;
}

/// Receiver reports about the callee's stream that no receiver of it sent: a stranger's, one from the caller's RTCP
/// port under another SSRC, and one under the caller's SSRC that claims more lost than were sent. Then a true one,
/// whose figures show once the others have been judged.
TEST(ReportsAboutOurStream, CountOnlyFromThePeersSsrcAndWhenTheyCanBeTrue)
{
    if (!isolated())
        GTEST_SKIP() << "fixed RTP ports take a network namespace";
    phone callee{{.port = 5062, .arguments = pcmu + words{"--auto-answer=200"}, .tone = callee_tone}};
    scripted_sip caller{5070};
    rtp_sender media{scripted_media(callee_rtp, caller_tone)};
    ASSERT_FALSE(caller.invite(callee.uri(), callee_description(scripted_rtp, 1)).empty());
    media.resume();
    ASSERT_TRUE(callee.hears(caller_tone));
    ASSERT_TRUE(wait_until([&] { return media.last_rtp().has_value(); }));
    const rtp_header_fields ours = *media.last_rtp();

    // Each claims all of that stream lost, and a jitter of 2097 s.
    constexpr std::uint32_t all = 0x7fffff;
    constexpr std::uint32_t jitter = 0xffffff;
    udp_peer stranger{stranger_host};
    const std::vector<std::uint8_t> strangers = receiver_report(0xf00, ours.ssrc, all, ours.seq, jitter);
    for (int i = 0; i < 20; ++i) {
        stranger.send(loopback(callee_rtp + 1), xq::bytes{strangers});
        media.send_rtcp(receiver_report(0xf01, ours.ssrc, all, ours.seq, jitter));
    }
    media.send_rtcp(receiver_report(1, ours.ssrc, all, ours.seq, jitter));
    media.send_rtcp(receiver_report(1, ours.ssrc, 3, ours.seq));

    const std::string shown = sent_statistics(callee, 3);
    EXPECT_EQ(shown.find("8388607"), std::string::npos) << shown;
    EXPECT_LT(largest_jitter(shown), 1000) << shown;
    for (std::size_t at = shown.find("%)"); at != std::string::npos; at = shown.find("%)", at + 1)) {
        const double share = std::stod(shown.substr(shown.rfind('(', at) + 1));
        EXPECT_LE(share, 100) << shown;
    }
    caller.bye();
}

/// What a NAT'd caller describes: its private address, 10.9.9.9, which nobody else can send from or to.
std::string private_description(int version, const std::string &direction = "sendrecv",
                                std::uint16_t port = scripted_rtp)
{
    return callee_description(port, version, direction, "10.9.9.9");
}

/// A NAT'd caller whose SIP a proxy passed on, and whose description names its private address: signalling gives the
/// call no usable host, and the caller's media, from 127.0.0.1, are learnt from whoever sends them steadily.
class ACallWithoutAUsableHost : public testing::Test {
protected:
    void SetUp() override
    {
        if (!isolated())
            GTEST_SKIP() << "fixed RTP ports take a network namespace";
        callee.emplace(
            phone_options{.port = 5062, .arguments = pcmu + words{"--auto-answer=200"}, .tone = callee_tone});
        caller.emplace(5070);
        caller->pass_through_proxy();
        media.emplace(scripted_media(callee_rtp, caller_tone, 2));
    }

    /// The call, answered, and the caller's media learnt from where they come.
    void answered()
    {
        ASSERT_FALSE(caller->invite(callee->uri(), private_description(version)).empty());
        media->resume();
        ASSERT_TRUE(callee->hears(caller_tone));
        ASSERT_TRUE(callee->await_anywhere("Remote RTP address switched to 127.0.0.1:" + std::to_string(scripted_rtp) +
                                           ", a steady sender"));
        switched = switches(*callee);
    }

    /// Our re-INVITE, by that command of the callee's, which the caller answers with that direction.
    void ours(const std::string &command, const std::string &answer, const std::string &status)
    {
        callee->type({command});
        const std::string invite = caller->await_request("INVITE");
        ASSERT_FALSE(invite.empty());
        caller->respond(invite, 200, private_description(++version, answer), "caller");
        ASSERT_FALSE(caller->await_request("ACK").empty());
        ASSERT_SHOWS(*callee, status);
    }

    /// The caller's own re-INVITE, offering that direction.
    void theirs(const std::string &direction)
    {
        ASSERT_FALSE(caller->reinvite(private_description(++version, direction)).empty());
    }

    /// The stranger's media have reached nothing of the callee's, nor been played, and the callee's media stay where
    /// they went.
    void expect_left_out(std::size_t reached) const
    {
        EXPECT_EQ(reached, 0u) << "packets of the callee's reached the stranger";
        EXPECT_FALSE(switched_to_host(*callee, "127.0.0.3")) << "the stranger was taken for the caller";
        EXPECT_EQ(callee->heard().time_with_tone(stranger_tone), 0ms);
    }

    std::optional<phone> callee;
    std::optional<scripted_sip> caller;
    /// The caller's RTP, from 127.0.0.1 on the described port and then on another.
    std::optional<rtp_sender> media;
    int version = 1;
    std::size_t switched = 0;
};

/// A refresh opens no window: while the caller then pauses, a steady run from another port of its host under another
/// SSRC takes nothing. The refreshes: the same description again by re-INVITE, an UPDATE without a body, the 200 to
/// our re-INVITE sent again after its ACK, and an ACK that carries the same description as the answer to the phone's
/// offer in a 200.
TEST_F(ACallWithoutAUsableHost, OpensNoWindowAtARefresh)
{
    ASSERT_NO_FATAL_FAILURE(answered());
    const std::string description = private_description(version);
    const std::pair<const char *, std::function<bool()>> refreshes[] = {
        {"the same description by re-INVITE", [&] { return !caller->reinvite(description).empty(); }},
        // This one never reaches the rule: it names no description.
        {"an UPDATE without a body", [&] { return !caller->update().empty(); }},
        {"the 200 to our re-INVITE again",
         [&] {
             callee->type({"v"});
             const std::string invite = caller->await_request("INVITE");
             if (invite.empty())
                 return false;
             caller->respond(invite, 200, description, "caller");
             if (caller->await_request("ACK").empty())
                 return false;
             // A run of the caller's closes any window that the first 200 opened, so that only the second is judged.
             const std::size_t sent = media->sent;
             if (!wait_until([&] { return media->sent >= sent + 20; }))
                 return false;
             // A retransmission, as when the ACK was lost: the phone acknowledges it again (RFC 3261 13.2.2.4),
             // and that is all; its description never reaches the rule.
             caller->respond(invite, 200, description, "caller");
             return !caller->await_request("ACK").empty();
         }},
        {"the same description in an ACK", [&] { return !caller->reinvite_without_offer(description).empty(); }},
    };
    for (const auto &[name, refresh] : refreshes) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(refresh());
        media->pause();
        {
            // Longer than the quiet time after which another port of a learnt peer's host takes the address in a
            // window, shorter than the time after which its standing lapses.
            const rtp_sender other{{.target = loopback(callee_rtp), .ssrc = 0xf00, .burst = 1, .interval = 20ms}};
            ASSERT_TRUE(wait_until([&] { return other.sent >= 80; }));
            EXPECT_EQ(other.received + other.received_rtcp, 0u) << "the other port took the caller's place";
        }
        media->resume();
        callee->forget_heard();
        EXPECT_TRUE(callee->hears(caller_tone));
        EXPECT_EQ(switches(*callee), switched);
        EXPECT_EQ(callee->heard().time_with_tone(stranger_tone), 0ms);
    }
    caller->bye();
}

/// The caller resumes with a description that names a new port, still of its private address, and its media come
/// after a pause from another port of its host under a new SSRC, while a stranger sprays the callee's port: the learnt
/// host keeps its standing, so its new port takes the address and the stranger's steady run takes nothing.
TEST_F(ACallWithoutAUsableHost, KeepsTheLearntStandingOverANewPort)
{
    ASSERT_NO_FATAL_FAILURE(answered());
    const rtp_sender stranger{rates[1].stranger_spray()};
    ASSERT_TRUE(wait_until([&] { return stranger.sent >= 50; }));
    media->pause();
    ASSERT_FALSE(caller->reinvite(private_description(++version, "sendrecv", scripted_rtp + 2)).empty());
    // Longer than the quiet time after which a steady sender would take the address in a window, as it did before
    // the standing outlasted a new place.
    const std::size_t sprayed = stranger.sent;
    ASSERT_TRUE(wait_until([&] { return stranger.sent >= sprayed + 120; }));

    media->forget_received();
    callee->forget_heard();
    media->move(2);
    const steady::time_point resumed = steady::now();
    media->resume();
    const bool heard = callee->hears(caller_tone, 300ms);
    EXPECT_TRUE(heard) << "the caller was never heard from its new port";
    if (heard) {
        EXPECT_LT(steady::now() - resumed - 300ms, 1s) << "until the callee heard the caller";
    }
    ASSERT_TRUE(wait_until([&] { return media->received > 0; }, 3s)) << "the callee never sent to the new port";
    EXPECT_LT(*media->first_received() - resumed, 1s) << "until the callee sent to the new port";
    EXPECT_TRUE(
        callee->await_anywhere("Remote RTP address switched to 127.0.0.1:" + std::to_string(media->current_port())));
    EXPECT_EQ(switches(*callee), switched + 1);
    expect_left_out(stranger.received + stranger.received_rtcp);
    caller->bye();
}

/// A stranger that sprays the callee's port from before the call is learnt before the caller's first packet, which
/// comes late. While it sprays, it keeps its standing; once it has been quiet for the standing time, the caller's
/// steady run takes the call, and the callee's SSRC is not the one that the stranger saw.
TEST_F(ACallWithoutAUsableHost, GoesToThePeerOnceAStrangerLearntFirstIsQuietForTheStandingTime)
{
    constexpr std::chrono::milliseconds standing_time{4000};
    std::optional<rtp_sender> stranger{rates[1].stranger_spray()};
    ASSERT_TRUE(wait_until([&] { return stranger->sent >= 100; }));
    ASSERT_FALSE(caller->invite(callee->uri(), private_description(version)).empty());
    ASSERT_TRUE(wait_until([&] { return stranger->received > 0; })) << "the stranger was never learnt";
    media->resume();
    ASSERT_TRUE(wait_until([&] { return media->sent >= 50; }));
    EXPECT_FALSE(switched_to_host(*callee, "127.0.0.1")) << "the caller took the address while the stranger sent";
    const auto learnt = stranger->last_rtp();
    ASSERT_TRUE(learnt);
    stranger.reset();
    const steady::time_point quiet = steady::now();

    ASSERT_TRUE(callee->await_anywhere("Remote RTP address switched to 127.0.0.1:" + std::to_string(scripted_rtp)))
        << "the stranger kept the call";
    const auto taken = steady::now() - quiet;
    EXPECT_GT(taken, standing_time - 500ms) << "the caller took the address before the stranger's standing lapsed";
    EXPECT_LT(taken, standing_time + 1s) << "until the caller took the address";
    callee->forget_heard();
    EXPECT_TRUE(callee->hears(caller_tone));
    ASSERT_TRUE(wait_until([&] { return media->last_rtp().has_value(); }));
    EXPECT_NE(media->last_rtp()->ssrc, learnt->ssrc) << "the callee sends under the SSRC that the stranger saw";
    caller->bye();
}

/// Who holds the call, and how: our hold, which the caller answers with recvonly, or the caller's own hold with that
/// direction. Each resumes with sendrecv; the caller sends nothing while the call is held.
struct hold_case : named_case {
    bool ours;
    std::string direction;
};

const hold_case holds[] = {
    {{"Ours"}, true, "recvonly"},
    {{"TheirsSendOnly"}, false, "sendonly"},
    {{"TheirsInactive"}, false, "inactive"},
};

class AHoldWithoutAUsableHost : public ACallWithoutAUsableHost, public testing::WithParamInterface<hold_case> {
protected:
    void hold()
    {
        if (GetParam().ours)
            ours("H", GetParam().direction, "status is Local hold");
        else
            theirs(GetParam().direction);
    }

    void resume()
    {
        if (GetParam().ours)
            ours("v", "sendrecv", "status is Active");
        else
            theirs("sendrecv");
    }
};

/// A stranger sprays the callee's port all the while that the call is held, longer than the standing time, and
/// after the resume, whose media come 0.2 s after it: the stranger gets nothing, and the caller is heard again.
TEST_P(AHoldWithoutAUsableHost, TeachesASprayingStrangerNothing)
{
    ASSERT_NO_FATAL_FAILURE(answered());
    media->pause();
    ASSERT_NO_FATAL_FAILURE(hold());
    const rtp_sender stranger{rates[1].stranger_spray()};
    ASSERT_TRUE(wait_until([&] { return stranger.sent >= 500; }));
    ASSERT_NO_FATAL_FAILURE(resume());
    // The caller's media come back a moment after the resume, as a phone's do.
    const std::size_t held = stranger.sent;
    ASSERT_TRUE(wait_until([&] { return stranger.sent >= held + 20; }));
    callee->forget_heard();
    media->resume();
    EXPECT_TRUE(callee->hears(caller_tone));
    const std::size_t sprayed = stranger.sent;
    ASSERT_TRUE(wait_until([&] { return stranger.sent >= sprayed + 100; }));
    EXPECT_EQ(switches(*callee), switched);
    expect_left_out(stranger.received + stranger.received_rtcp);
    caller->bye();
}

/// After the hold, and again after the resume, the caller's run is heard where it may send, then it pauses for 1.2 s
/// while a stranger sends fresh runs of 12 packets at 100/s, each from a new port under a new SSRC: none takes the
/// address.
TEST_P(AHoldWithoutAUsableHost, LetsNoFreshRunInWhileThePeerPausesAfterIt)
{
    ASSERT_NO_FATAL_FAILURE(answered());
    std::size_t reached = 0;
    for (const bool resumed : {false, true}) {
        SCOPED_TRACE(resumed ? "after the resume" : "after the hold");
        media->pause();
        if (resumed)
            ASSERT_NO_FATAL_FAILURE(resume());
        else
            ASSERT_NO_FATAL_FAILURE(hold());
        // Where the stream now carries the caller's media to us, its run after the event has been judged once its
        // packets have gone on past it.
        const bool sends = resumed || GetParam().direction == "sendonly";
        if (sends) {
            media->resume();
            const std::size_t sent = media->sent;
            ASSERT_TRUE(wait_until([&] { return media->sent >= sent + 20; }));
            media->pause();
        }
        // The pause is the case itself: runs begin until it has lasted 1.2 s, longer than the quiet time.
        const steady::time_point paused = steady::now();
        for (std::uint32_t run = 0; steady::now() - paused < 1200ms; ++run) {
            const rtp_sender stranger{{.target = loopback(callee_rtp),
                                       .ssrc = 0xf00 + run,
                                       .burst = 1,
                                       .interval = 10ms,
                                       .local = stranger_host}};
            ASSERT_TRUE(wait_until([&] { return stranger.sent >= 12; }));
            reached += stranger.received + stranger.received_rtcp;
        }
        if (sends) {
            callee->forget_heard();
            media->resume();
            EXPECT_TRUE(callee->hears(caller_tone));
        }
        EXPECT_EQ(switches(*callee), switched);
    }
    expect_left_out(reached);
    caller->bye();
}

INSTANTIATE_TEST_SUITE_P(, AHoldWithoutAUsableHost, testing::ValuesIn(holds), case_name);

} // namespace
