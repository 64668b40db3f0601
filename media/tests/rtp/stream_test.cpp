/*
 * Runs one stream at a time against a recorded transport and checks what it sends, plays, counts
 * and logs. `receive` hands RTP to the stream as if from the network, `put` and `get` act as the
 * sound device on the other side, and whatever the stream sends piles up in `wire.rtp` and
 * `wire.rtcp`. No real time needs to pass, as the tests move a stream on by frames and packets.
 * Several expectations look at reports sent on destruction, so those tests reset the stream before
 * they compare.
 */
#include "media_rig.hpp"
#include "recorded_wire.hpp"

#include <tests/support/log_capture.hpp>
#include <tests/support/steering.hpp>

#include <algorithm>

using namespace xq::test;

namespace {

constexpr int sender_report = 200, receiver_report = 201, sdes = 202, bye = 203;

class Stream : public media_rig {
protected:
    /// 20 ms of PCMU at one loud level.
    void receive(std::uint16_t seq, std::uint8_t pt = 0, std::uint32_t ssrc = 1)
    {
        // 160 ticks are 20 ms at the 8 kHz RTP clock, which G.722 shares although it samples at 16
        // kHz; so this also serves the G722 pass of the report test.
        wire.deliver_rtp(rtp_packet({.pt = pt, .seq = seq, .ts = seq * 160u, .ssrc = ssrc}, packet(160, 0x90)));
    }

    xqmedia_stream_info pcmu(xqmedia_dir dir = XQMEDIA_DIR_ENCODING_DECODING)
    {
        xqmedia_stream_info info = stream_info("PCMU");
        info.dir = dir;
        // Without loss concealment a gap comes out as zeros, which is what `silent` looks for.
        info.param->setting.plc = false;
        return info;
    }

    // An empty frame does not count as silent, so a stream that plays nothing at all cannot pass
    // for one that plays silence.
    static bool silent(const audio &frame)
    {
        return !frame.empty() && std::ranges::count(frame, 0) == std::ssize(frame);
    }

    std::vector<std::vector<int>> reports() const
    {
        std::vector<std::vector<int>> all;
        for (const packet &compound : wire.rtcp)
            all.push_back(rtcp_types(compound));
        return all;
    }

    const log_capture log;
    // The streams are locals of the tests and so are destroyed before this member, to which they
    // may still send a goodbye.
    recorded_wire wire;
};

TEST_F(Stream, SilenceIsSuppressedOnlyAfter600MsAndSpeechIsMarked)
{
    xqmedia_stream_info info = pcmu();
    info.param->setting.vad = true;
    info.rtp_seq = 99;
    info.rtp_ts = 5000;
    const auto stream = start_stream(info, &wire);
    for (int i = 0; i < 100; ++i)
        put(stream);
    // 600 ms are 30 frames of 20 ms. The 100 silent frames last 2 s, so a count below 60 shows
    // that suppression set in.
    ASSERT_GE(wire.rtp.size(), 31u);
    ASSERT_LT(wire.rtp.size(), 60u);
    EXPECT_EQ(payload_of(wire.rtp[0]), packet(160, 0xff)) << "an empty frame is a whole packet of silence";

    put(stream, audio(160, 9000));
    put(stream, audio(160, 9000));
    const std::size_t count = wire.rtp.size();
    for (std::size_t i = 0; i < count; ++i) {
        // The marker is on the first packet and on the first one after the suppressed stretch,
        // which is the second to last.
        EXPECT_EQ(header_of(wire.rtp[i]).marker, i == 0 || i == count - 2) << i;
        EXPECT_EQ(header_of(wire.rtp[i]).seq, 100 + i);
    }
    EXPECT_EQ(stat_of(stream).rtp_tx_last_seq, 99 + count);
    // Sequence numbers count only packets sent, but the timestamp also runs on through suppressed
    // frames: 102 frames of 160 make 5000 + 16320 = 21320.
    EXPECT_EQ(stat_of(stream).rtp_tx_last_ts, 5000u + 102 * 160);

    xqmedia_stream_info reported;
    ASSERT_OK(xqmedia_stream_get_info(stream.get(), &reported));
    EXPECT_TRUE(reported.param->setting.vad);
}

TEST_F(Stream, ReportsAtTheStartAfterTenPacketsEveryFiveSecondsAndAtTheEnd)
{
    const steered_random random{{500}};
    for (const char *codec : {"PCMU", "G722"}) {
        wire.rtcp.clear();
        const xqmedia_stream_info info = stream_info(codec);
        auto stream = start_stream(info, &wire);
        for (std::uint16_t seq = 1; seq <= 30; ++seq) {
            // Checked before each delivery, so the report that the tenth packet sets off is first
            // seen at 11.
            EXPECT_EQ(wire.rtcp.size(), seq <= 10 ? 1u : 2u);
            receive(seq, info.rx_pt);
        }
        // 250 frames are 5 s; the count is still 2 ahead of the 251st `put`, which brings the
        // third report.
        for (int frame = 0; frame <= 250; ++frame) {
            EXPECT_EQ(wire.rtcp.size(), 2u);
            put(stream);
        }
        stream.reset();

        const std::vector<std::vector<int>> expected{
            {receiver_report, sdes}, {receiver_report, sdes}, {sender_report, sdes}, {sender_report, sdes, bye}};
        EXPECT_EQ(reports(), expected) << codec;
    }
}

TEST_F(Stream, AReceiveOnlyStreamSendsNoAudioAndReportsByThePeersClock)
{
    const steered_random random{{500}};
    xqmedia_stream_info info = pcmu(XQMEDIA_DIR_DECODING);
    info.rtcp_sdes_bye_disabled = true;
    auto stream = start_stream(info, &wire);
    put(stream, audio(160, 9000));
    for (std::uint16_t seq = 1; seq <= 260; ++seq)
        receive(seq == 252 ? 200 : seq);
    stream.reset();

    EXPECT_TRUE(wire.rtp.empty());
    EXPECT_EQ(reports(), (std::vector<std::vector<int>>{{receiver_report}, {receiver_report}}));
}

TEST_F(Stream, ASendOnlyStreamCountsWhatArrivesAndKeepsNoneOfIt)
{
    auto stream = start_stream(pcmu(XQMEDIA_DIR_ENCODING), &wire);
    receive(1);
    receive(2, event_pt);

    EXPECT_TRUE(get(stream).empty());
    EXPECT_EQ(digits_of(stream), "");
    EXPECT_EQ(stat_of(stream).rx.packets, 2u);
    stream.reset();
    EXPECT_TRUE(log.contains("size=0/eff=0"));
}

TEST_F(Stream, PlaysOnlyItsOwnPayloadTypeAndFollowsANewSource)
{
    const auto stream = start_stream(pcmu(), &wire);
    // Two bytes are shorter than an RTP header, and 20 zero bytes carry version 0 instead of 2.
    // Neither is counted as discarded: the count of 1 below belongs to the packet of type 8.
    wire.deliver_rtp(from_hex<packet>("0d0a"));
    wire.deliver_rtp(packet(20, 0));
    receive(1, 8);
    EXPECT_TRUE(silent(get(stream)));
    EXPECT_EQ(stat_of(stream).rx.discarded, 1u);
    EXPECT_TRUE(log.contains("Bad RTP pt 8 (expecting 0)"));

    receive(2);
    receive(3);
    EXPECT_FALSE(silent(get(stream)));

    // Packets 2 and 3 held 40 ms and one 20 ms frame was played, so audio of the old source is
    // still waiting here.
    receive(9000, 0, 2);
    receive(9001, 0, 2);
    EXPECT_TRUE(silent(get(stream))) << "what the old source left is dropped";
    receive(9002, 0, 2);
    EXPECT_FALSE(silent(get(stream)));
    EXPECT_TRUE(log.contains("Changed RTP peer SSRC 2 (previously 1)"));
}

TEST_F(Stream, PrefetchesWhenAskedTo)
{
    xqmedia_stream_info info = pcmu();
    // 40 ms are four PCMU frames of 10 ms. One packet brings two of them, so playing starts with
    // the second packet.
    info.jitter_buffer.initial_prefetch = 40;
    const auto stream = start_stream(info, &wire);
    receive(1);
    EXPECT_TRUE(silent(get(stream)));
    EXPECT_TRUE(log.contains("Jitter buffer is bufferring (prefetch=4)"));
    receive(2);
    EXPECT_FALSE(silent(get(stream)));
}

TEST_F(Stream, FindsOutHowFastAG722PeerCounts)
{
    // 20 ms are 160 ticks for a peer that counts at the 8 kHz of the RTP clock, and 320 for one
    // that counts real samples. A packet holds two frames, hence the detected 80 or 160.
    for (const unsigned ticks_per_packet : {160, 320}) {
        // The log spans both passes, so gaps are compared with the number before this one.
        const std::size_t gaps_before = log.count("Jitter buffer empty") + log.count("Frame lost");
        const auto stream = start_stream(stream_info("G722"), &wire);
        for (std::uint16_t seq = 1; seq <= 60; ++seq) {
            wire.deliver_rtp(
                rtp_packet({.pt = 9, .seq = seq, .ts = seq * ticks_per_packet, .ssrc = 1}, packet(160, 1)));
            get(stream);
        }
        EXPECT_EQ(log.count("samples per frame detected = " + std::to_string(ticks_per_packet / 2)), 1u);
        EXPECT_EQ(log.count("Jitter buffer empty") + log.count("Frame lost"), gaps_before);
    }
}

TEST_F(Stream, TooManyFramesPerPacketAreBroughtDownToWhatFits)
{
    // All three ask for 1000 ms a packet. A full port frame then has to leave as a single packet,
    // which makes one per codec.
    const std::pair<const char *, unsigned> cases[] = {{"PCMU", 160}, {"speex/8000", 180}, {"iLBC", 180}};
    for (const auto &[codec, packet_ms] : cases) {
        const auto stream = start_stream(stream_info(codec, 1000), &wire);
        const xqmedia_port_info &port = port_of(stream)->info;
        EXPECT_EQ(port.format.audio.frame_time_usec, packet_ms * 1000) << codec;
        put(stream, audio(port.samples_per_frame(), 1234));
    }
    EXPECT_EQ(wire.rtp.size(), std::size(cases));
}

TEST_F(Stream, AFailedCreationLeavesTheTransportToItsStream)
{
    const auto first = start_stream(pcmu(), &wire);
    const std::size_t pools = runtime.pools_in_use();
    xqmedia_stream *second = nullptr;
    EXPECT_EQ(xqmedia_stream_create(endpt, nullptr, pcmu(), &wire, nullptr, &second), XQ_EINVALIDOP);

    xqmedia_stream_info unknown = pcmu();
    unknown.codec = {XQMEDIA_TYPE_AUDIO, 18, "G729", 8000, 1};
    // The wire is taken here too, yet the codec's error is the one returned.
    EXPECT_EQ(xqmedia_stream_create(endpt, nullptr, unknown, &wire, nullptr, &second), XQMEDIA_CODEC_EUNSUP);

    // Failed creations give back their memory pools and send neither a report nor a goodbye; the
    // one RTCP packet is the first stream's.
    EXPECT_EQ(runtime.pools_in_use(), pools);
    EXPECT_EQ(wire.rtcp.size(), 1u);
    receive(1);
    EXPECT_EQ(stat_of(first).rx.packets, 1u);
}

} // namespace
