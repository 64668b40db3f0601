// A stranger who has found a call's RTP port, which is easily guessed, sends to it what the peer might.

#include <app/tests/support/phone.hpp>
#include <tests/e2e/media_modes.hpp>
#include <tests/e2e/sip_repertoire.hpp>
#include <tests/support/log_capture.hpp>
#include <tests/support/peer_socket.hpp>
#include <tests/support/runtime.hpp>
#include <xq/bytes.hpp>
#include <xqmedia/audio/dsp/companding.hpp>

#include <algorithm>
#include <atomic>
#include <limits>
#include <list>
#include <random>
#include <thread>

namespace {

using namespace xq::test;
using namespace std::chrono_literals;

const words pcmu{"--dis-codec", "*", "--add-codec", "PCMU"};

/// What the forger's well-formed packets carry, so that a recording shows whether any was played.
constexpr double forged_tone = 1000;

struct forgery {
    const char *name;
    std::size_t burst;
    bool well_formed;
    /// After so many it only listens.
    std::size_t total = std::numeric_limits<std::size_t>::max();
};

/// 20 ms of the forger's tone in PCMU; a whole number of its periods, so that packet follows packet without a click.
std::vector<std::uint8_t> forged_payload()
{
    const sound tone = make_tone(forged_tone, 8000, 20ms);
    std::vector<std::uint8_t> payload(tone.samples.size());
    xqmedia::ulaw.compress(tone.samples, payload);
    return payload;
}

/// Random bytes, which may start like anything; or a PCMU packet of the forger's SSRC with the given number.
std::vector<std::uint8_t> forged(const forgery &kind, std::uint16_t seq, std::minstd_rand &random)
{
    static const std::vector<std::uint8_t> tone = forged_payload();
    std::vector<std::uint8_t> bytes(12 + tone.size());
    if (!kind.well_formed) {
        std::ranges::generate(bytes, [&] { return static_cast<std::uint8_t>(random()); });
        return bytes;
    }
    xq::byte_writer{bytes}.u8(0x80).u8(0).be16(seq).be32(seq * 160u).be32(0xf00);
    std::ranges::copy(tone, bytes.begin() + 12);
    return bytes;
}

/// Sends a burst about every 20 ms, as often as the peer sends, and counts what comes back.
class forger {
public:
    forger(const xq_sockaddr &target, const forgery &kind)
        : thread_{[this, target, kind](const std::stop_token &stop) {
              std::minstd_rand random{kind.burst};
              std::uint16_t seq = 1;
              while (!stop.stop_requested()) {
                  // Its numbers follow on from burst to burst, as a real sender's would.
                  for (std::size_t i = 0; i < kind.burst && sent < kind.total; ++i, ++sent)
                      socket_.send(target, forged(kind, seq++, random));
                  for (udp_peer *port : {&socket_, &rtcp_socket_})
                      if (port->receive(10ms))
                          ++received;
              }
          }}
    {}

    std::atomic<std::size_t> sent = 0;
    std::atomic<std::size_t> received = 0;

private:
    udp_peer socket_ = udp_peer_below_a_free_port();
    udp_peer rtcp_socket_{static_cast<std::uint16_t>(socket_.port() + 1)};
    std::jthread thread_;
};

/// Calls, and finds the victim's RTP port in the first description that the callee saw, which is the victim's offer.
void call_and_aim(phone &victim, const phone &callee, xq_sockaddr &target)
{
    ASSERT_TRUE(victim.call(callee.uri()));
    const std::vector<std::uint16_t> ports = media_ports(callee.output());
    ASSERT_FALSE(ports.empty());
    target = address("127.0.0.1", ports.front());
}

TEST(ForgedMedia, NeitherTakesOverACallNorHearsIt)
{
    phone victim{{.arguments = pcmu, .tone = 440}};
    phone partner{{.port = 5062, .arguments = pcmu + words{"--auto-answer=200"}, .tone = 700}};
    xq_sockaddr target{};
    ASSERT_NO_FATAL_FAILURE(call_and_aim(victim, partner, target));
    ASSERT_TRUE(victim.hears(700));
    ASSERT_TRUE(partner.hears(440));

    const forgery forgeries[] = {{"ten RTP packets", 10, true}, {"a hundred", 100, true}, {"random bytes", 10, false}};
    for (const forgery &kind : forgeries) {
        SCOPED_TRACE(kind.name);
        const forger stranger{target, kind};
        EXPECT_TRUE(partner.hears(440, 1s)) << "the peer still hears the call";
        EXPECT_TRUE(victim.hears(700, 1s));
        EXPECT_GT(stranger.sent, 10 * kind.burst);
        EXPECT_EQ(stranger.received, 0u);
    }
    EXPECT_EQ(victim.output().find("Remote RTP address switched"), std::string::npos);
}

/// The parameter holds the options of both phones.
class ForgedMediaInASilence : public testing::TestWithParam<media_mode> {};

TEST_P(ForgedMediaInASilence, NeitherTakesOverACallNorIsHeard)
{
    phone victim{{.arguments = pcmu + GetParam().arguments, .tone = 440}};
    // Without a tone the peer detects silence: after its first 600 ms it sends one packet in every 5 s.
    phone peer{
        {.port = 5062, .arguments = pcmu + GetParam().arguments + words{"--auto-answer=200", "--app-log-level=5"}}};
    xq_sockaddr target{};
    ASSERT_NO_FATAL_FAILURE(call_and_aim(victim, peer, target));

    std::list<forger> strangers;
    for (const std::size_t count : {10, 100}) {
        SCOPED_TRACE(count);
        // Each run starts as the peer falls silent, first at the start and then after one of its rare packets.
        ASSERT_SHOWS(peer, "Starting silence");
        // The silence is what would let a new source in: it is kept for its length by the clock, not awaited.
        std::this_thread::sleep_for(2s);
        const forger &stranger = strangers.emplace_back(target, forgery{"a tone", 1, true, count});
        ASSERT_TRUE(wait_until([&] { return stranger.sent == count; }));
        // The digit reaches the victim after the stranger's packets, so once it is heard those have been judged.
        peer.type({"#", "1"});
        ASSERT_SHOWS(peer, "Sending DTMF digit id 1");
        // The digit's end, from which the peer's rare packets are not timed.
        ASSERT_SHOWS(peer, "Starting silence");
        EXPECT_TRUE(victim.await_output("Incoming DTMF on call 0: 1"));
    }
    // What the last of them would have let through has passed the jitter buffer.
    const std::chrono::milliseconds recorded = victim.heard().duration();
    ASSERT_TRUE(wait_until([&] { return victim.heard().duration() >= recorded + 500ms; }));

    EXPECT_EQ(victim.output().find("Remote RTP address switched"), std::string::npos);
    for (const forger &stranger : strangers)
        EXPECT_EQ(stranger.received, 0u);
    EXPECT_EQ(victim.heard().time_with_tone(forged_tone), 0ms);
}

const media_mode silences[] = {
    {"PlainRtp", {}},
    {"SrtpNotRequired", {"--use-srtp", "2", "--srtp-secure", "0"}},
};

INSTANTIATE_TEST_SUITE_P(, ForgedMediaInASilence, testing::ValuesIn(silences), name_of);

/// ICE alone names the peer, so the stranger's port is one that no check ever involved.
using ForgedMediaOnIce = in_each_media_mode;

TEST_P(ForgedMediaOnIce, IsNeitherPlayedNorTakenForThePeer)
{
    const words arguments = pcmu + GetParam().arguments;
    phone victim{{.arguments = arguments + words{"--app-log-level=5"}, .tone = 440}};
    phone partner{{.port = 5062, .arguments = arguments + words{"--auto-answer=200"}, .tone = 700}};
    xq_sockaddr target{};
    ASSERT_NO_FATAL_FAILURE(call_and_aim(victim, partner, target));
    ASSERT_TRUE(victim.hears(700));
    ASSERT_TRUE(partner.hears(440));

    const auto count = [&](std::string_view text) { return occurrences(victim.output(), text); };
    const std::size_t changes = count("Changed RTP peer SSRC");
    const std::size_t ignored = count("Ignored packet of comp 1");
    {
        constexpr std::size_t total = 150;
        const forger stranger{target, {"a tone", 1, true, total}};
        EXPECT_TRUE(wait_until([&] { return count("Ignored packet of comp 1") >= ignored + total; }));
        EXPECT_EQ(stranger.received, 0u);
    }
    victim.forget_heard();
    partner.forget_heard();
    EXPECT_TRUE(victim.hears(700));
    EXPECT_TRUE(partner.hears(440));
    EXPECT_EQ(count("Changed RTP peer SSRC"), changes);
    EXPECT_EQ(victim.heard().time_with_tone(forged_tone), 0ms);
}

INSTANTIATE_TEST_SUITE_P(, ForgedMediaOnIce, testing::Values(media_mode{"Ice", {"--use-ice"}}), name_of);

} // namespace
