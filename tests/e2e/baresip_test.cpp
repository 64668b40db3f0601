// Calls with a phone that we did not write, placed from either side.

#include <app/tests/support/phone.hpp>
#include <tests/support/baresip.hpp>
#include <tests/support/coturn.hpp>
#include <tests/support/network_lab.hpp>

namespace {

using namespace xq::test;

constexpr double our_tone = 440;
constexpr double their_tone = 700;

/// baresip takes an address without a user for the name of a user.
std::string with_user(const phone &target)
{
    return std::string{target.uri()}.insert(std::string_view{"sip:"}.size(), "xqsua@");
}

enum class role { caller, callee };

/// The parameter is the role of our phone.
class Baresip : public testing::TestWithParam<role> {
protected:
    void start_ours(const words &arguments = {}, const std::string &host = "127.0.0.1")
    {
        ours.emplace(
            phone_options{.arguments = arguments + words{"--auto-answer=200"}, .tone = our_tone, .host = host});
    }

    void start_theirs(baresip_options options = {})
    {
        options.tone = their_tone;
        theirs.emplace(options);
    }

    bool connect()
    {
        if (GetParam() == role::caller)
            return ours->call(theirs->uri()) && theirs->await_output("Call established");
        return theirs->call(with_user(*ours)) && ours->await_output("state changed to CONFIRMED");
    }

    testing::AssertionResult hear_each_other()
    {
        ours->forget_heard();
        theirs->forget_heard();
        const testing::AssertionResult inbound = ours->hears_intact(their_tone);
        return inbound ? theirs->hears_intact(our_tone) : inbound;
    }

    /// From the side that called.
    bool hang_up()
    {
        if (GetParam() == role::caller)
            ours->type({"h"});
        else
            theirs->command("hangup");
        return ours->await_output("is DISCONNECTED [reason=200");
    }

    std::optional<phone> ours;
    std::optional<baresip> theirs;
};

/// baresip offers no ICE candidate on loopback, so each phone gets a host of its own.
class BaresipIce : public Baresip {
protected:
    void SetUp() override
    {
        if (!network_lab::available())
            GTEST_SKIP() << "needs network namespaces";
        lab.emplace();
    }

    /// The phones say goodbye to the relay before it goes.
    void TearDown() override
    {
        theirs.reset();
        ours.reset();
    }

    void start_both(const words &arguments)
    {
        const lab_host &our_host = lab->add_public_host();
        const lab_host &their_host = lab->add_public_host();
        const auto at_home = our_host.network.enter();
        start_ours(arguments + words{"--use-ice"}, our_host.address);
        const auto abroad = their_host.network.enter();
        start_theirs({.host = their_host.address, .account_parameters = ";medianat=ice"});
    }

    std::optional<network_lab> lab;
    std::optional<coturn> relay;
};

std::string role_name(const testing::TestParamInfo<role> &test)
{
    return test.param == role::caller ? "Caller" : "Callee";
}

INSTANTIATE_TEST_SUITE_P(As, Baresip, testing::Values(role::caller, role::callee), role_name);
INSTANTIATE_TEST_SUITE_P(As, BaresipIce, testing::Values(role::caller, role::callee), role_name);

/// The character that follows each occurrence of the text.
std::string keys_after(const std::string &text, const process &program)
{
    const std::string output = program.output();
    std::string keys;
    for (auto at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
        keys += output.substr(at + text.size(), 1);
    return keys;
}

TEST_P(Baresip, AToneArrivesIntactInEveryCommonCodec)
{
    constexpr struct {
        const char *name;
        unsigned clock_rate;
    } codecs[] = {{"PCMU", 8000}, {"PCMA", 8000}, {"G722", 16000}, {"GSM", 8000},
                  {"L16", 8000},  {"L16", 16000}, {"L16", 44100}};

    for (const auto &[name, clock_rate] : codecs) {
        const std::string id = name + ('/' + std::to_string(clock_rate));
        SCOPED_TRACE(id);
        start_ours({"--add-codec=L16"});
        start_theirs({.clock_rate = clock_rate, .account_parameters = ";audio_codecs=" + id});
        ASSERT_TRUE(connect());
        EXPECT_TRUE(hear_each_other());
        EXPECT_TRUE(hang_up());
    }
}

TEST_P(Baresip, MandatorySrtpLastsThroughHoldAndResume)
{
    start_ours({"--use-srtp=2", "--srtp-secure=0"});
    // An answer with several codecs makes our phone offer again at once, which the keys below would collide with.
    start_theirs({.account_parameters = ";mediaenc=srtp-mand;audio_codecs=PCMU"});
    const auto tone_comes_back = [&] {
        theirs->start_echo();
        ours->forget_heard();
        return ours->hears_intact(our_tone);
    };
    ASSERT_TRUE(connect());
    ASSERT_TRUE(hear_each_other());

    ours->type({"H"});
    ASSERT_SHOWS(*ours, "status is Local hold");
    ours->type({"v"});
    ASSERT_SHOWS(*ours, "status is Active");
    ASSERT_TRUE(tone_comes_back());

    theirs->command("hold");
    ASSERT_SHOWS(*ours, "status is Remote hold");
    ASSERT_SHOWS(*ours, "Request msg ACK");
    theirs->command("resume");
    ASSERT_SHOWS(*ours, "status is Active");
    ASSERT_TRUE(tone_comes_back());

    ours->type({"dq"});
    ASSERT_SHOWS(*ours, "SRTP status: Active");
    EXPECT_TRUE(hang_up());
}

TEST_P(Baresip, EachKeyArrivesExactlyOnce)
{
    start_ours();
    start_theirs();
    ASSERT_TRUE(connect());

    ours->type({"#", "1123#"});
    ASSERT_SHOWS(*theirs, "received event: '#' (end=1)");
    theirs->command("sndcode 1123#");
    ASSERT_SHOWS(*ours, "Incoming DTMF on call 0: #");
    ASSERT_TRUE(hang_up());

    EXPECT_EQ(keys_after("Incoming DTMF on call 0: ", *ours), "1123#");
    EXPECT_EQ(keys_after("received event: '", *theirs), "11112233##") << "it tells of each press and each release";
}

TEST_P(Baresip, WeTransferItToAThirdPhone)
{
    phone third{{.port = 5062, .arguments = {"--auto-answer=200"}, .tone = 1100}};
    start_ours();
    start_theirs();
    ASSERT_TRUE(connect());

    ours->type({"x", with_user(third)});
    ASSERT_SHOWS(*ours, "call transferred successfully");
    ASSERT_SHOWS(*ours, "Call 0 is DISCONNECTED");
    EXPECT_TRUE(third.hears_intact(their_tone));
    EXPECT_TRUE(theirs->hears_intact(1100));
}

TEST_P(Baresip, ItTransfersUsToAThirdPhone)
{
    phone third{{.port = 5062, .arguments = {"--auto-answer=200"}, .tone = 1100}};
    start_ours();
    start_theirs();
    ASSERT_TRUE(connect());

    theirs->command("transfer " + with_user(third));
    ASSERT_SHOWS(*ours, "Call 0 is DISCONNECTED");
    EXPECT_TRUE(third.hears_intact(our_tone));
    EXPECT_TRUE(ours->hears_intact(1100));
}

TEST_P(BaresipIce, FindsTheDirectPath)
{
    start_both({});
    ASSERT_TRUE(connect());
    EXPECT_TRUE(ours->await_anywhere("Comp 1: sending from host candidate"));
    EXPECT_TRUE(hear_each_other());
    EXPECT_TRUE(hang_up());
}

TEST_P(BaresipIce, GoesThroughTheRelayWhenThatIsAllWeOffer)
{
    relay.emplace(coturn_settings{.hosts = {network_lab::server_address}});
    start_both(turn_options(*relay) + words{"--ice-max-hosts=0"});
    ASSERT_TRUE(connect());
    EXPECT_TRUE(ours->await_anywhere("Comp 1: sending from relay candidate"));
    EXPECT_TRUE(hear_each_other());
    EXPECT_TRUE(theirs->await_anywhere("receiving from " + relay->host() + ':'));
    EXPECT_TRUE(hang_up());
}

TEST(BaresipMessage, ArrivesEitherWay)
{
    phone ours{{}};
    baresip theirs{{.contact = ours.uri()}};

    ours.type({"i", theirs.uri(), "grüß dich"});
    ASSERT_SHOWS(theirs, ": \"grüß dich\"");
    theirs.command("message hello yourself");
    ASSERT_SHOWS(ours, "MESSAGE from <sip:baresip@127.0.0.1>: hello yourself (text/plain)");
}

} // namespace
