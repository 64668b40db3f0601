// Whose reports a stream believes, and how it becomes another source when a stranger has learnt its SSRC.
#include "media_rig.hpp"
#include "recorded_wire.hpp"

#include <tests/support/log_capture.hpp>

#include <algorithm>

using namespace xq::test;

namespace {

constexpr int sender_report = 200, sdes = 202, bye = 203;

/// The SSRC that a stream hears from, as the transport passes on only the peer's RTP.
constexpr std::uint32_t peer = 1;

/// RFC 3550 6.4.2, with one block about `about`.
packet receiver_report(std::uint32_t sender, std::uint32_t about, std::int32_t lost, std::uint32_t jitter)
{
    packet bytes(32);
    xq::byte_writer{bytes}.u8(0x81).u8(201).be16(7).be32(sender).be32(about).u8(0).be24(
        static_cast<std::uint32_t>(lost));
    xq::byte_writer{std::span{bytes}.subspan(16)}.be32(0x10000).be32(jitter);
    return bytes;
}

/// The SSRC of each part of a compound RTCP packet.
std::vector<std::uint32_t> rtcp_ssrcs(const packet &compound)
{
    std::vector<std::uint32_t> ssrcs;
    for (xq::byte_reader in{compound}; !in.empty();) {
        in.skip(2);
        xq::byte_reader part{in.bytes(in.be16() * std::size_t{4})};
        ssrcs.push_back(part.be32());
    }
    return ssrcs;
}

class StreamSources : public media_rig {
protected:
    void receive(std::uint16_t seq)
    {
        wire.deliver_rtp(rtp_packet({.seq = seq, .ts = seq * 160u, .ssrc = peer}, packet(160, 0x90)));
    }

    recorded_wire wire;
    xqmedia::owned_stream stream = start_stream(stream_info("PCMU"), &wire);
};

TEST_F(StreamSources, TakeANewSsrcAndNumbersAfterThePeerTookItsAddressBack)
{
    const log_capture log;
    for (std::uint16_t seq = 1; seq <= 3; ++seq)
        receive(seq);
    for (int i = 0; i < 5; ++i)
        put(stream, audio(160, 1000));
    const xqmedia_rtp_hdr before = header_of(wire.rtp.back());
    const std::size_t reports = wire.rtcp.size();

    // As the transport's thread says it, under its lock: nothing may be sent from there.
    wire.peer_took_back();
    wire.peer_took_back();
    EXPECT_EQ(wire.rtcp.size(), reports);
    xqmedia_stream_info info;
    ASSERT_OK(xqmedia_stream_get_info(stream.get(), &info));
    EXPECT_EQ(info.ssrc, 0u) << "a stream that replaced it now would take a new one";
    put(stream, audio(160, 1000));
    put(stream, audio(160, 1000));

    ASSERT_EQ(wire.rtcp.size(), reports + 1) << "one goodbye for the two words";
    EXPECT_EQ(rtcp_types(wire.rtcp.back()), (std::vector{sender_report, sdes, bye}));
    EXPECT_EQ(rtcp_ssrcs(wire.rtcp.back()), std::vector(3, before.ssrc)) << "from the old SSRC";

    const xqmedia_rtp_hdr after = header_of(wire.rtp[wire.rtp.size() - 2]);
    EXPECT_NE(after.ssrc, before.ssrc);
    EXPECT_NE(after.ssrc, peer);
    const auto ahead = static_cast<std::uint16_t>(after.seq - before.seq);
    EXPECT_TRUE(ahead > XQMEDIA_RTP_MAX_DROPOUT && ahead < 65536 - XQMEDIA_RTP_MAX_MISORDER)
        << "numbers that do not follow on: " << before.seq << " then " << after.seq;
    EXPECT_EQ(after.ts, before.ts + 160) << "the timestamps go on";
    EXPECT_EQ(header_of(wire.rtp.back()).ssrc, after.ssrc);
    EXPECT_EQ(header_of(wire.rtp.back()).seq, static_cast<std::uint16_t>(after.seq + 1));
    EXPECT_TRUE(log.contains("Sending as SSRC")) << log.text();

    // A stream that replaces this one carries on from the new source.
    ASSERT_OK(xqmedia_stream_get_info(stream.get(), &info));
    EXPECT_EQ(info.ssrc, after.ssrc);
    EXPECT_EQ(stat_of(stream).rtp_tx_last_seq, header_of(wire.rtp.back()).seq);

    ASSERT_OK(xqmedia_stream_send_rtcp_sdes(stream.get()));
    EXPECT_EQ(rtcp_ssrcs(wire.rtcp.back()), std::vector(2, after.ssrc));

    // The peer's reports on the old SSRC are over; under the new one, two packets have been sent.
    wire.deliver_rtcp(receiver_report(peer, before.ssrc, 1, 0));
    EXPECT_EQ(stat_of(stream).tx.update_count, 0u);
    wire.deliver_rtcp(receiver_report(peer, after.ssrc, 3, 0));
    EXPECT_EQ(stat_of(stream).tx.update_count, 0u);
    wire.deliver_rtcp(receiver_report(peer, after.ssrc, 1, 0));
    EXPECT_EQ(stat_of(stream).tx.update_count, 1u);
    EXPECT_EQ(stat_of(stream).tx.lost, 1u);
}

TEST_F(StreamSources, SayNoGoodbyeWhereTheyMayNot)
{
    xqmedia_stream_info info = stream_info("PCMU");
    info.rtcp_sdes_bye_disabled = true;
    stream.reset();
    wire.rtcp.clear();
    stream = start_stream(info, &wire);
    put(stream, audio(160, 1000));
    const std::uint32_t before = header_of(wire.rtp.back()).ssrc;
    wire.peer_took_back();
    put(stream, audio(160, 1000));
    EXPECT_NE(header_of(wire.rtp.back()).ssrc, before);
    EXPECT_TRUE(wire.rtcp.empty());
}

// An SRTP transport passes on what its member says.
TEST_F(StreamSources, HearOfItThroughSrtp)
{
    recorded_wire member;
    const xqmedia::owned_transport srtp = srtp_transport(&member, XQMEDIA_SRTP_MANDATORY);
    xqmedia_srtp_crypto crypto{.name = "AES_CM_128_HMAC_SHA1_80"};
    crypto.key.resize(30);
    std::ranges::fill(crypto.key, 7);
    ASSERT_OK(xqmedia_transport_srtp_start(srtp.get(), crypto, crypto));
    const auto secure = start_stream(stream_info("PCMU"), srtp.get());

    put(secure, audio(160, 1000));
    const std::uint32_t before = header_of(member.rtp.back()).ssrc;
    const std::size_t reports = member.rtcp.size();
    member.peer_took_back();
    put(secure, audio(160, 1000));
    EXPECT_NE(header_of(member.rtp.back()).ssrc, before);
    EXPECT_EQ(member.rtcp.size(), reports + 1) << "the goodbye";
}

// The transport's thread says it while the port's thread sends: each packet is wholly of one source, and each source
// but the last says goodbye before the next one's first packet.
TEST_F(StreamSources, BecomeAnotherSourceOnlyBetweenPackets)
{
    // So that the first report, which the transport's thread would send, has gone.
    for (std::uint16_t seq = 1; seq <= 10; ++seq)
        receive(seq);
    ASSERT_EQ(wire.rtcp.size(), 2u);
    {
        std::atomic<int> said = 0;
        const std::jthread transport{[&](const std::stop_token &stop) {
            for (std::uint16_t seq = 11; !stop.stop_requested(); ++seq) {
                receive(seq);
                wire.peer_took_back();
                ++said;
            }
        }};
        // However late that thread starts on a busy machine.
        for (int i = 0; i < 2000 || said < 100; ++i)
            put(stream, audio(160, 1000));
        // And one that comes after one of its words.
        put(stream, audio(160, 1000));
    }

    ASSERT_FALSE(wire.rtcp.empty()) << "no report was sent";
    std::vector<std::uint32_t> said_goodbye;
    for (const packet &report : wire.rtcp) {
        const auto types = rtcp_types(report);
        const auto ssrcs = rtcp_ssrcs(report);
        ASSERT_FALSE(types.empty() || ssrcs.empty()) << "a report that is not RTCP";
        if (types.back() == bye)
            said_goodbye.push_back(ssrcs.back());
    }
    // From the SSRC of the first report, sent at the stream's creation: the first packet may be of the next already.
    std::vector<std::uint32_t> left{rtcp_ssrcs(wire.rtcp.front()).front()};
    for (std::size_t i = 0; i < wire.rtp.size(); ++i) {
        const xqmedia_rtp_hdr next = header_of(wire.rtp[i]);
        if (next.ssrc != left.back()) {
            left.push_back(next.ssrc);
            continue;
        }
        if (i > 0) {
            ASSERT_EQ(next.seq, static_cast<std::uint16_t>(header_of(wire.rtp[i - 1]).seq + 1)) << i;
        }
    }
    left.pop_back();
    EXPECT_GT(left.size(), 0u);
    EXPECT_EQ(said_goodbye, left) << "each source but the last said goodbye, in turn";
}

// What the transport passes on from the peer's RTCP address need not come from the peer: another sender there
// reports on our SSRC with the worst loss and jitter that the fields hold.
TEST_F(StreamSources, CountReportsOnlyFromThePeerWhoseRtpTheyHearAndOnlyWhenTheyCanBeTrue)
{
    for (std::uint16_t seq = 1; seq <= 3; ++seq)
        receive(seq);
    for (int i = 0; i < 1056; ++i)
        put(stream, audio(160, 1000));
    const std::uint32_t ours = header_of(wire.rtp.back()).ssrc;
    const auto shown = [&] {
        // As `dq` shows the sending side.
        const xqmedia_rtcp_stream_stat tx = stat_of(stream).tx;
        return "TX loss " + std::to_string(tx.lost) + " (" + std::to_string(100.0 * tx.lost / tx.packets) +
               "%), jitter max " + std::to_string(tx.jitter.max / 1000) + " ms";
    };

    const log_capture log{4};
    // Even one that could be true of us tells nothing.
    for (const std::int32_t lost : {0x7fffff, 5})
        wire.deliver_rtcp(receiver_report(2, ours, lost, 0xffffff));
    EXPECT_EQ(stat_of(stream).tx.update_count, 0u) << shown();
    EXPECT_EQ(stat_of(stream).tx.lost, 0u) << shown();
    EXPECT_EQ(stat_of(stream).tx.jitter.max, 0) << shown();

    // Nor can the peer itself have lost more than we sent, or have had more duplicates.
    for (const std::int32_t lost : {1057, 0x7fffff, -1057})
        wire.deliver_rtcp(receiver_report(peer, ours, lost, 0xffffff));
    EXPECT_EQ(stat_of(stream).tx.update_count, 0u) << shown();
    EXPECT_EQ(stat_of(stream).tx.jitter.max, 0) << shown();
    EXPECT_EQ(log.count("Ignoring RTCP reports that cannot be true of our RTP"), 1u) << log.text();

    wire.deliver_rtcp(receiver_report(peer, ours, 5, 80));
    EXPECT_EQ(stat_of(stream).tx.update_count, 1u);
    EXPECT_EQ(stat_of(stream).tx.lost, 5u);
    EXPECT_EQ(stat_of(stream).tx.jitter.max, 10'000);
}

} // namespace
