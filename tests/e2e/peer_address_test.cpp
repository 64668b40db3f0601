// Whom a call's media go to: when a stranger sends first, when the peer's NAT moves it after an outage, and when the
// callee's media move at the answer.

#include <app/tests/support/phone.hpp>
#include <tests/e2e/sip_repertoire.hpp>
#include <tests/support/network_lab.hpp>
#include <tests/support/peer_socket.hpp>
#include <tests/support/runtime.hpp>
#include <tests/support/sip_text.hpp>
#include <xq/bytes.hpp>
#include <xqmedia/audio/dsp/companding.hpp>

#include <atomic>
#include <deque>
#include <optional>
#include <thread>

namespace {

using namespace xq::test;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

const words pcmu{"--dis-codec", "*", "--add-codec", "PCMU"};
const words srtp{"--use-srtp", "2", "--srtp-secure", "0"};

/// What the phone under test takes for its RTP port.
constexpr std::uint16_t rtp_port_of(std::uint16_t sip_port)
{
    return static_cast<std::uint16_t>(20000 + sip_port % 100 * 400);
}

constexpr std::uint16_t caller_rtp = rtp_port_of(5060);
constexpr std::uint16_t callee_rtp = rtp_port_of(5062);
constexpr double caller_tone = 440;
constexpr double callee_tone = 700;
/// What a stranger's packets carry, so that a recording shows whether any was played.
constexpr double stranger_tone = 1000;

/// 20 ms of a tone in PCMU: a whole number of its periods, so that packet follows packet without a click.
std::vector<std::uint8_t> pcmu_tone(double frequency)
{
    const sound tone = make_tone(frequency, 8000, 20ms);
    std::vector<std::uint8_t> payload(tone.samples.size());
    xqmedia::ulaw.compress(tone.samples, payload);
    return payload;
}

/// A receiver report that claims every packet of that source lost: 8388607 of them.
std::vector<std::uint8_t> receiver_report(std::uint32_t ssrc, std::uint32_t reported)
{
    std::vector<std::uint8_t> bytes(32);
    xq::byte_writer{bytes}.u8(0x81).u8(201).be16(7).be32(ssrc).be32(reported).be32(0xff7fffff).be32(0x10000).be32(0);
    return bytes;
}

std::vector<std::uint8_t> rtp_packet(std::uint32_t ssrc, std::uint16_t seq, const std::vector<std::uint8_t> &payload)
{
    std::vector<std::uint8_t> bytes(12 + payload.size());
    xq::byte_writer{bytes}.u8(0x80).u8(0).be16(seq).be32(seq * 160u).be32(ssrc);
    std::ranges::copy(payload, bytes.begin() + 12);
    return bytes;
}

struct sending {
    xq_sockaddr target;
    std::uint32_t ssrc = 0xbad;
    double tone = stranger_tone;
    /// So many packets at every interval, one SSRC with consecutive numbers.
    std::size_t burst = 2;
    std::chrono::milliseconds interval = 2ms;
    /// The source ports that it goes round, a packet from each in turn.
    std::size_t ports = 1;
    /// Its first source port; 0 takes any.
    std::uint16_t port = 0;
    /// Where its first socket is bound, in place of loopback and `port`.
    std::optional<xq_sockaddr> local;
    /// Receiver reports instead of RTP, about the SSRC of the last sender report that reached it, if any.
    bool reports = false;
    /// What reaches its first port from either of these goes on to the other, from that port: a stranger that sits
    /// in the middle.
    std::optional<std::pair<xq_sockaddr, xq_sockaddr>> relays_between;
};

/// Sends RTP from its own sockets, and notes what reaches them, its RTCP port (the first one's next) included.
class rtp_sender {
public:
    explicit rtp_sender(const sending &how)
    {
        if (how.local) {
            sockets_.emplace_back(*how.local);
            xq_sockaddr next = *how.local;
            EXPECT_OK(xq_sockaddr_set_port(&next, static_cast<std::uint16_t>(xq_sockaddr_get_port(next) + 1)));
            rtcp_.emplace(next);
        } else {
            sockets_.emplace_back(how.port);
            rtcp_.emplace(static_cast<std::uint16_t>(sockets_.front().port() + 1));
        }
        while (sockets_.size() < how.ports)
            sockets_.emplace_back();
        thread_ = std::jthread{[this, how](const std::stop_token &stop) { run(how, stop); }};
    }

    std::uint16_t port() const { return sockets_.front().port(); }
    xq_sockaddr address() const { return sockets_.front().address(); }

    /// Of whatever reached it; none before the first.
    std::optional<steady::time_point> first_received() const { return time_of(first_received_); }
    std::optional<steady::time_point> last_received() const { return time_of(last_received_); }

    std::atomic<std::size_t> sent = 0;
    std::atomic<std::size_t> received = 0;
    std::atomic<std::size_t> received_rtcp = 0;

private:
    void run(const sending &how, const std::stop_token &stop)
    {
        const std::vector<std::uint8_t> payload = pcmu_tone(how.tone);
        std::uint16_t seq = 1;
        std::size_t turn = 0;
        steady::time_point next = steady::now();
        while (!stop.stop_requested()) {
            // A stranger in the middle only passes on what it gets, once it gets anything.
            const bool relaying = how.relays_between && received > 0;
            if (steady::now() >= next && !relaying) {
                for (std::size_t i = 0; i < how.burst; ++i, ++sent)
                    sockets_[turn++ % sockets_.size()].send(how.target, how.reports
                                                                            ? receiver_report(how.ssrc, reported_)
                                                                            : rtp_packet(how.ssrc, seq++, payload));
                next += how.interval;
            }
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - steady::now());
            listen(how, std::max(wait, 0ms));
        }
    }

    void listen(const sending &how, std::chrono::milliseconds limit)
    {
        const auto note = [&] {
            const steady::rep now = steady::now().time_since_epoch().count();
            steady::rep none = 0;
            first_received_.compare_exchange_strong(none, now);
            last_received_ = now;
        };
        if (const auto got = sockets_.front().receive(limit)) {
            ++received;
            note();
            // A sender report names the phone's SSRC, which the reports that follow are then about.
            if (got->size() >= 8 && static_cast<std::uint8_t>((*got)[1]) == 200) {
                xq::byte_reader report{xq::as_bytes(xq_str{*got})};
                report.skip(4);
                reported_ = report.be32();
            }
            if (const auto &ends = how.relays_between) {
                const bool from_first =
                    xq_sockaddr_get_port(sockets_.front().source()) == xq_sockaddr_get_port(ends->first);
                sockets_.front().send(from_first ? ends->second : ends->first, *got);
            }
        }
        for (std::size_t i = 1; i < sockets_.size(); ++i)
            if (sockets_[i].receive(0ms)) {
                ++received;
                note();
            }
        if (rtcp_->receive(0ms)) {
            ++received_rtcp;
            note();
        }
    }

    static std::optional<steady::time_point> time_of(const std::atomic<steady::rep> &ticks)
    {
        const steady::rep value = ticks;
        return value == 0 ? std::nullopt : std::optional{steady::time_point{steady::duration{value}}};
    }

    std::deque<udp_peer> sockets_;
    std::optional<udp_peer> rtcp_;
    std::uint32_t reported_ = 0;
    std::atomic<steady::rep> first_received_ = 0;
    std::atomic<steady::rep> last_received_ = 0;
    std::jthread thread_;
};

/// How long from now until each hears the other's tone: the time until both have heard 300 ms of it, less that. Less
/// would let what the recording had yet to write, or a decoder's concealment of a loss, pass for the tone.
std::chrono::milliseconds until_both_hear(phone &first, double first_hears, phone &second, double second_hears)
{
    constexpr std::chrono::milliseconds enough = 300ms;
    first.forget_heard();
    second.forget_heard();
    const steady::time_point start = steady::now();
    if (!first.hears(first_hears, enough) || !second.hears(second_hears, enough))
        return std::chrono::milliseconds::max();
    return std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - start) - enough;
}

struct stranger_case {
    std::string name;
    words arguments;
    bool relays = false;
};

std::string name_of(const testing::TestParamInfo<stranger_case> &info)
{
    return info.param.name;
}

void PrintTo(const stranger_case &kind, std::ostream *out)
{
    *out << kind.name;
}

const stranger_case strangers[] = {
    {"PlainRtp", {}},
    {"PlainRtpRelayed", {}, true},
    {"Srtp", srtp},
    {"SrtpRelayed", srtp, true},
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

INSTANTIATE_TEST_SUITE_P(, StrangerFirst, testing::ValuesIn(strangers), name_of);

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

std::string callee_description(std::uint16_t port, int version)
{
    const std::string at = "IN IP4 127.0.0.1\r\n";
    return "v=0\r\no=- 1 " + std::to_string(version) + ' ' + at + "s=-\r\nc=" + at + "t=0 0\r\nm=audio " +
           std::to_string(port) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendrecv\r\n";
}

/// A callee played by the test on 127.0.0.1:5090, over UDP.
class scripted_callee {
public:
    static constexpr const char *uri = "sip:callee@127.0.0.1:5090";

    /// The next request of that method, others being dropped; empty when none comes.
    std::string await_request(const std::string &method)
    {
        while (const auto got = sip_.receive())
            if (start_line(*got).starts_with(method + ' ')) {
                phone_ = sip_.source();
                return *got;
            }
        return {};
    }

    void respond(const std::string &request, int code, const std::string &description = {})
    {
        const std::string extra = "Contact: <" + std::string{uri} + ">\r\n" +
                                  (description.empty() ? "" : "Content-Type: application/sdp\r\n");
        sip_.send(phone_, response_to(request, code, "callee", extra, description));
    }

private:
    udp_peer sip_{5090};
    xq_sockaddr phone_{};
};

struct move_case {
    std::string name;
    /// Whether the 200 names the new port; otherwise it repeats the 183's description.
    bool named;
};

void PrintTo(const move_case &kind, std::ostream *out)
{
    *out << kind.name;
}

class MediaMoveAtTheAnswer : public testing::TestWithParam<move_case> {};

/// After a 183 with SDP and early media from port A with one SSRC, the callee answers and sends from port B with
/// another: the phone plays the second and sends to B.
TEST_P(MediaMoveAtTheAnswer, IsFollowedWithinTwoSeconds)
{
    if (!isolated())
        GTEST_SKIP() << "fixed ports take a network namespace";
    constexpr double early_tone = 500;
    constexpr double answer_tone = 900;
    scripted_callee callee;
    phone caller{{.arguments = pcmu, .tone = caller_tone}};
    caller.type({"m", scripted_callee::uri});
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

const move_case moves[] = {{"NamedInTheAnswer", true}, {"NotNamed", false}};

INSTANTIATE_TEST_SUITE_P(, MediaMoveAtTheAnswer, testing::ValuesIn(moves),
                         [](const testing::TestParamInfo<move_case> &info) { return info.param.name; });

/// A NAT on loopback between the RTP ports of a phone inside and of its peer: the peer sees the inside phone's RTP
/// come from an outside port, which no SDP names, and its replies to that port reach the inside one. RTCP passes as it
/// is. Its mappings last a second without traffic, so that after an outage the next packet gets a new one.
class loopback_nat {
public:
    loopback_nat(std::uint16_t inside, std::uint16_t peer, std::uint16_t outside)
        : inside_{std::to_string(inside)}, peer_{std::to_string(peer)}, outside_{std::to_string(outside)}
    {
        // What the peer sends to the inside address directly never gets there, as from the Internet to a private
        // address; the replies that the mapping turns back to it are not original packets.
        change("table ip loopback_nat {\n"
               "  chain outage { type filter hook output priority raw; }\n"
               "  chain direct { type filter hook output priority filter; ct direction original udp sport " +
               peer_ + " udp dport " + inside_ +
               " drop; }\n"
               "  chain mapping { type nat hook postrouting priority srcnat; }\n"
               "}\n" +
               map_to(outside_));
        set_up("echo 1 > /proc/sys/net/netfilter/nf_conntrack_udp_timeout\n"
               "echo 1 > /proc/sys/net/netfilter/nf_conntrack_udp_timeout_stream");
    }

    /// Loses every RTP packet between the two, both ways, before the mapping sees it.
    void cut() const
    {
        change("add rule ip loopback_nat outage udp sport " + inside_ + " udp dport " + peer_ +
               " drop\nadd rule ip loopback_nat outage udp sport " + peer_ + " udp dport " + outside_ + " drop\n");
    }

    /// Ends the outage with the inside phone's RTP mapped to another outside port. Whatever the peer sends to the old
    /// one is lost from now on.
    void reconnect(std::uint16_t outside)
    {
        const std::string old = std::exchange(outside_, std::to_string(outside));
        change("flush chain ip loopback_nat outage\nadd rule ip loopback_nat outage udp sport " + peer_ +
               " udp dport " + old + " drop\n" + map_to(outside_));
    }

private:
    std::string map_to(const std::string &outside) const
    {
        return "flush chain ip loopback_nat mapping\nadd rule ip loopback_nat mapping udp sport " + inside_ +
               " udp dport " + peer_ + " snat to 127.0.0.1:" + outside + '\n';
    }

    /// In one transaction: a packet that came between two of the rules would make a connection without the mapping.
    static void change(const std::string &rules) { set_up("nft -f - <<EOF\n" + rules + "EOF\n"); }

    static void set_up(const std::string &script)
    {
        const run_result result = run({"sh", "-c", "set -e\n" + script});
        EXPECT_EQ(result.status, 0) << result.output;
    }

    std::string inside_;
    std::string peer_;
    std::string outside_;
};

struct nat_case {
    std::string name;
    words arguments;
};

void PrintTo(const nat_case &kind, std::ostream *out)
{
    *out << kind.name;
}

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

const nat_case nat_modes[] = {{"PlainRtp", {}}, {"Srtp", srtp}};

INSTANTIATE_TEST_SUITE_P(, BehindLoopbackNat, testing::ValuesIn(nat_modes),
                         [](const testing::TestParamInfo<nat_case> &info) { return info.param.name; });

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
