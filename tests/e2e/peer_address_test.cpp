// Whom a call's media go to: when a stranger sends first, when the peer's NAT moves it after an outage, and when the
// callee's media move at the answer.

#include <app/tests/support/phone.hpp>
#include <tests/e2e/media_peers.hpp>
#include <tests/e2e/sip_repertoire.hpp>
#include <tests/support/network_lab.hpp>
#include <tests/support/runtime.hpp>
#include <tests/support/sip_text.hpp>

#include <optional>
#include <thread>

namespace {

using namespace xq::test;
using namespace std::chrono_literals;

struct stranger_case : named_case {
    words arguments;
    bool relays = false;
};

const stranger_case strangers[] = {
    {{"PlainRtp"}, {}},
    {{"PlainRtpRelayed"}, {}, true},
    {{"Srtp"}, srtp},
    {{"SrtpRelayed"}, srtp, true},
};

/// A stranger sprays the callee's RTP port, which is easily guessed, from before the call, so that its run comes
/// before the caller's first packet. The caller sends from the address of its SDP.
class StrangerFirst : public testing::TestWithParam<stranger_case> {
protected:
    void SetUp() override
    {
        if (!isolated())
            GTEST_SKIP() << "fixed RTP ports take a network namespace";
        ASSERT_TRUE(wait_until([&] { return stranger.sent > 100; }));
        ASSERT_TRUE(caller.call(callee.uri()));
        answered = steady::now();
    }

    /// Both hear each other, the callee sends to the caller, and the stranger has had nothing since a second after the
    /// answer. A report a few seconds on would still have gone to the stranger, had it kept the RTCP address.
    void expect_stranger_left_out()
    {
        EXPECT_LT(until_both_hear(caller, callee_tone, callee, caller_tone), 1s);
        const std::size_t rtcp = stranger.received_rtcp;
        const std::chrono::milliseconds played = callee.heard().time_with_tone(stranger_tone);
        caller.forget_heard();
        ASSERT_TRUE(caller.hears(callee_tone, 3s));
        EXPECT_EQ(stranger.received_rtcp, rtcp);
        if (const auto last = stranger.last_received()) {
            EXPECT_LT(*last - answered, 1s)
                << stranger.received << " RTP and " << stranger.received_rtcp << " RTCP packets reached the stranger";
        }
        EXPECT_EQ(callee.heard().time_with_tone(stranger_tone), played) << "the stranger was played after the peer";
    }

    const words arguments = pcmu + GetParam().arguments;
    phone caller{{.arguments = arguments, .tone = caller_tone}};
    phone callee{{.port = 5062, .arguments = arguments + words{"--auto-answer=200"}, .tone = callee_tone}};
    rtp_sender stranger{{.target = loopback(callee_rtp),
                         .burst = 4,
                         .relays_between = GetParam().relays
                                               ? std::optional{std::pair{loopback(callee_rtp), loopback(caller_rtp)}}
                                               : std::nullopt}};
    steady::time_point answered;
};

TEST_P(StrangerFirst, LosesTheCallToThePeerWithinASecond)
{
    expect_stranger_left_out();
}

TEST_P(StrangerFirst, GainsNothingFromHoldResumeOrARefresh)
{
    ASSERT_NO_FATAL_FAILURE(expect_stranger_left_out());
    const std::size_t received = stranger.received + stranger.received_rtcp;
    const std::chrono::milliseconds played = callee.heard().time_with_tone(stranger_tone);

    caller.type({"H"});
    ASSERT_SHOWS(caller, "status is Local hold");
    caller.type({"v"});
    ASSERT_SHOWS(caller, "status is Active");
    EXPECT_LT(until_both_hear(caller, callee_tone, callee, caller_tone), 1s) << "after the resume";
    // An UPDATE with the same description, as a session refresh sends.
    caller.type({"U"});
    ASSERT_SHOWS(callee, "Request msg UPDATE");
    ASSERT_SHOWS(callee, "Audio updated");
    EXPECT_LT(until_both_hear(caller, callee_tone, callee, caller_tone), 1s) << "after the refresh";

    EXPECT_EQ(stranger.received + stranger.received_rtcp, received);
    EXPECT_EQ(callee.heard().time_with_tone(stranger_tone), played);
}

INSTANTIATE_TEST_SUITE_P(, StrangerFirst, testing::ValuesIn(strangers), case_name);

/// Whether the peer's receiver reports have reached the phone's first call, as `dq` shows.
bool has_reports_of_its_sending(phone &shown)
{
    shown.type({"dq"});
    if (!shown.await_output("TX pt=") || !shown.await_output("last update:"))
        return false;
    const std::string output = shown.output();
    if (output.compare(output.rfind("last update:") + 12, 5, "never") != 0)
        return true;
    // Reports come every few seconds: asking again at once would only fill the log.
    std::this_thread::sleep_for(100ms);
    return false;
}

/// A stranger sends receiver reports to the callee's RTCP port from before the call, 500 a second.
TEST(StrangersReports, TeachNothingAndAreNotAnswered)
{
    if (!isolated())
        GTEST_SKIP() << "fixed RTP ports take a network namespace";
    phone caller{{.arguments = pcmu, .tone = caller_tone}};
    phone callee{{.port = 5062, .arguments = pcmu + words{"--auto-answer=200"}, .tone = callee_tone}};
    const rtp_sender stranger{{.target = loopback(callee_rtp + 1), .burst = 1, .reports = true}};
    ASSERT_TRUE(wait_until([&] { return stranger.sent > 100; }));
    ASSERT_TRUE(caller.call(callee.uri()));
    EXPECT_LT(until_both_hear(caller, callee_tone, callee, caller_tone), 1s);

    // Each side has had the other's reports, so each has sent some since the stranger's began.
    ASSERT_TRUE(wait_until([&] { return has_reports_of_its_sending(caller) && has_reports_of_its_sending(callee); }));
    EXPECT_EQ(stranger.received + stranger.received_rtcp, 0u);
    const std::string shown = callee.output();
    const std::size_t sent = shown.rfind("TX pt=");
    EXPECT_EQ(shown.find("pkt loss=8388607", sent), std::string::npos) << shown.substr(sent, 400);
}

struct move_case : named_case {
    /// Whether the 200 names the new port; otherwise it repeats the 183's description.
    bool named;
};

class MediaMoveAtTheAnswer : public testing::TestWithParam<move_case> {};

/// After a 183 with SDP and early media from port A with one SSRC, the callee answers and sends from port B with
/// another: the phone plays the second and sends to B.
TEST_P(MediaMoveAtTheAnswer, IsFollowedWithinTwoSeconds)
{
    if (!isolated())
        GTEST_SKIP() << "fixed ports take a network namespace";
    constexpr double early_tone = 500;
    constexpr double answer_tone = 900;
    scripted_sip callee;
    phone caller{{.arguments = pcmu, .tone = caller_tone}};
    caller.type({"m", callee.uri()});
    const std::string invite = callee.await_request("INVITE");
    ASSERT_FALSE(invite.empty());
    const std::vector<std::uint16_t> ports = media_ports(body(invite));
    ASSERT_FALSE(ports.empty());
    const xq_sockaddr target = loopback(ports.front());

    std::optional<rtp_sender> early;
    early.emplace(sending{.target = target, .ssrc = 1, .tone = early_tone, .burst = 1, .interval = 20ms});
    callee.respond(invite, 183, callee_description(early->port(), 1));
    ASSERT_TRUE(caller.hears(early_tone));

    // The new source is bound before the 200 leaves, so that it is the one sending from the first packet on.
    rtp_sender answered{{.target = target, .ssrc = 2, .tone = answer_tone, .burst = 1, .interval = 20ms}};
    const std::string answer =
        GetParam().named ? callee_description(answered.port(), 2) : callee_description(early->port(), 1);
    const steady::time_point answered_at = steady::now();
    callee.respond(invite, 200, answer);
    early.reset();
    ASSERT_FALSE(callee.await_request("ACK").empty());
    ASSERT_SHOWS(caller, "state changed to CONFIRMED");

    caller.forget_heard();
    EXPECT_TRUE(caller.hears(answer_tone, 200ms));
    EXPECT_LT(steady::now() - answered_at, 2s) << "until the phone played the new source";
    ASSERT_TRUE(wait_until([&] { return answered.received > 0; })) << "the phone never sent to the new port";
    EXPECT_LT(*answered.first_received() - answered_at, 2s) << "until the phone sent to the new port";

    caller.type({"h"});
    const std::string bye = callee.await_request("BYE");
    ASSERT_FALSE(bye.empty());
    callee.respond(bye, 200);
    EXPECT_TRUE(caller.await_output("is DISCONNECTED"));
}

const move_case moves[] = {{{"NamedInTheAnswer"}, true}, {{"NotNamed"}, false}};

INSTANTIATE_TEST_SUITE_P(, MediaMoveAtTheAnswer, testing::ValuesIn(moves), case_name);

struct nat_case : named_case {
    words arguments;
};

/// The caller sits behind a NAT, so its RTP comes from a port that its SDP does not name.
class BehindLoopbackNat : public testing::TestWithParam<nat_case> {
protected:
    void SetUp() override
    {
        if (!isolated())
            GTEST_SKIP() << "a NAT of its own takes a network namespace";
    }

    void call()
    {
        ASSERT_TRUE(caller.call(callee.uri()));
        answered = steady::now();
    }

    static constexpr std::uint16_t first_outside = 50000;
    loopback_nat nat{caller_rtp, callee_rtp, first_outside};
    const words arguments = pcmu + GetParam().arguments;
    phone caller{{.arguments = arguments, .tone = caller_tone}};
    phone callee{{.port = 5062, .arguments = arguments + words{"--auto-answer=200"}, .tone = callee_tone}};
    steady::time_point answered;
};

/// The peer's NAT gives it a new port after a 2 s outage; its SSRC goes on, its numbers jump by about 100.
TEST_P(BehindLoopbackNat, ThePeerIsFollowedToItsNewPortAfterAnOutage)
{
    ASSERT_NO_FATAL_FAILURE(call());
    ASSERT_LT(until_both_hear(caller, callee_tone, callee, caller_tone), 1s);
    ASSERT_TRUE(callee.await_anywhere("Remote RTP address switched to 127.0.0.1:50000")) << "no NAT between them";

    nat.cut();
    // The outage is the case itself, and must outlast the mapping: it is kept by the clock.
    std::this_thread::sleep_for(2s);
    nat.reconnect(first_outside + 100);
    EXPECT_LT(until_both_hear(caller, callee_tone, callee, caller_tone), 1s) << "after the peer moved";
    EXPECT_TRUE(callee.await_anywhere("Remote RTP address switched to 127.0.0.1:50100"));
}

/// A stranger sends 10 packets a second, numbered its own way, while the callee learns where the caller is.
TEST_P(BehindLoopbackNat, AStrangersTrickleDoesNotKeepThePeerFromBeingLearnt)
{
    for (const std::size_t ports : {1, 16}) {
        SCOPED_TRACE(ports);
        const rtp_sender stranger{{.target = loopback(callee_rtp), .burst = 1, .interval = 100ms, .ports = ports}};
        ASSERT_TRUE(wait_until([&] { return stranger.sent > ports; }));
        ASSERT_NO_FATAL_FAILURE(call());
        EXPECT_LT(until_both_hear(caller, callee_tone, callee, caller_tone), 1s);
        EXPECT_EQ(callee.heard().time_with_tone(stranger_tone), 0ms);
        caller.type({"h"});
        ASSERT_SHOWS(callee, "is DISCONNECTED");
    }
}

const nat_case nat_modes[] = {{{"PlainRtp"}, {}}, {{"Srtp"}, srtp}};

INSTANTIATE_TEST_SUITE_P(, BehindLoopbackNat, testing::ValuesIn(nat_modes), case_name);

/// The caller sits behind a NAT and writes its private address into its SDP. Once it has been learnt, a run comes from
/// that private address, which some host elsewhere uses too: it is not on any network of the callee's, so it takes
/// nothing back.
TEST(BehindARealNat, ThePrivateSignalledAddressWinsNothingBack)
{
    if (!network_lab::available())
        GTEST_SKIP() << "needs network namespaces";
    network_lab lab;
    const lab_host &home = lab.add_host_behind(nat_kind::port_restricted);
    const lab_host &office = lab.add_public_host();
    const lab_host &elsewhere = lab.add_public_host();
    std::optional<phone> caller;
    std::optional<phone> callee;
    {
        const auto at_home = home.network.enter();
        caller.emplace(phone_options{.arguments = pcmu, .tone = caller_tone, .host = home.address});
    }
    {
        const auto at_office = office.network.enter();
        callee.emplace(phone_options{
            .port = 5062, .arguments = pcmu + words{"--auto-answer=200"}, .tone = callee_tone, .host = office.address});
    }
    ASSERT_TRUE(caller->call(callee->uri()));
    ASSERT_LT(until_both_hear(*caller, callee_tone, *callee, caller_tone), 1s);
    ASSERT_TRUE(callee->await_anywhere("Remote RTP address switched to " + home.public_address));

    elsewhere.network.run("ip address add " + home.address + "/32 dev wan");
    const auto over_there = elsewhere.network.enter();
    const rtp_sender stranger{{.target = address(xq_str{office.address}, callee_rtp),
                               .burst = 1,
                               .interval = 20ms,
                               .local = address(xq_str{home.address}, caller_rtp)}};
    ASSERT_TRUE(wait_until([&] { return stranger.sent >= 50; }));
    EXPECT_LT(until_both_hear(*caller, callee_tone, *callee, caller_tone), 1s);
    EXPECT_EQ(stranger.received + stranger.received_rtcp, 0u);
    EXPECT_EQ(callee->output().find("Remote RTP address switched to " + home.address), std::string::npos);
    EXPECT_EQ(callee->heard().time_with_tone(stranger_tone), 0ms);
}

} // namespace
