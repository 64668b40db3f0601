// A stranger who has found a call's RTP port, which is easily guessed, sends to it what the peer might.

#include <app/tests/support/phone.hpp>
#include <tests/e2e/sip_repertoire.hpp>
#include <tests/support/peer_socket.hpp>
#include <tests/support/runtime.hpp>
#include <xq/bytes.hpp>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

namespace {

using namespace xq::test;
using namespace std::chrono_literals;

struct forgery {
    const char *name;
    std::size_t burst;
    bool well_formed;
};

/// Random bytes, which may start like anything; or a PCMU packet of the forger's SSRC with the given number.
std::vector<std::uint8_t> forged(const forgery &kind, std::uint16_t seq, std::minstd_rand &random)
{
    std::vector<std::uint8_t> bytes(172);
    std::ranges::generate(bytes, [&] { return static_cast<std::uint8_t>(random()); });
    if (kind.well_formed)
        xq::byte_writer{bytes}.u8(0x80).u8(0).be16(seq).be32(seq * 160u).be32(0xf00);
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
                  for (std::size_t i = 0; i < kind.burst; ++i, ++sent)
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
    udp_peer socket_;
    udp_peer rtcp_socket_{static_cast<std::uint16_t>(socket_.port() + 1)};
    std::jthread thread_;
};

TEST(ForgedMedia, NeitherTakesOverACallNorHearsIt)
{
    const words pcmu{"--dis-codec", "*", "--add-codec", "PCMU"};
    phone victim{{.arguments = pcmu, .tone = 440}};
    phone partner{{.port = 5062, .arguments = pcmu + words{"--auto-answer=200"}, .tone = 700}};
    ASSERT_TRUE(victim.call(partner.uri()));
    ASSERT_TRUE(victim.hears(700));
    ASSERT_TRUE(partner.hears(440));

    // The first description that the partner saw is the victim's offer.
    const std::vector<std::uint16_t> ports = media_ports(partner.output());
    ASSERT_FALSE(ports.empty());
    const xq_sockaddr target = address("127.0.0.1", ports.front());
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

} // namespace
