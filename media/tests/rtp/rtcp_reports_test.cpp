#include "packets.hpp"

#include <tests/support/log_capture.hpp>
#include <tests/support/runtime.hpp>
#include <tests/support/steering.hpp>
#include <xq/text_writer.hpp>
#include <xqmedia/rtp/rtcp_session.hpp>

using namespace xq::test;
using namespace std::chrono_literals;

namespace {

class Rtcp : public testing::Test {
protected:
    Rtcp()
    {
        xqmedia_rtcp_init(&ours, {.clock_rate = 8000, .samples_per_frame = 160, .ssrc = 0xa, .rtp_ts_base = 1000});
        xqmedia_rtcp_init(&theirs, {.clock_rate = 8000, .samples_per_frame = 160, .ssrc = 0xb});
        // As each stream's first packet from the other sets it: a report is about the source that it has heard.
        ours.peer_ssrc = 0xb;
        theirs.peer_ssrc = 0xa;
    }

    template <class Build>
    static packet built(Build &&build)
    {
        std::array<std::uint8_t, 600> buffer;
        xq::byte_writer out{buffer};
        EXPECT_OK(build(out));
        return to_packet(out.written());
    }

    static packet report_of(xqmedia_rtcp_session &session)
    {
        return built([&](auto &out) { return xqmedia_rtcp_build_rtcp(&session, out); });
    }

    void receive(std::initializer_list<std::uint16_t> numbers)
    {
        for (const std::uint16_t seq : numbers)
            xqmedia_rtcp_rx_rtp(&ours, seq, seq * 160u, 160);
    }

    void receive_rtcp(const std::string &hex) { xqmedia_rtcp_rx_rtcp(&ours, from_hex<packet>(hex)); }

    static std::uint32_t word_at(const packet &bytes, std::size_t offset)
    {
        return xq::byte_reader{xq::bytes{bytes}.subspan(offset)}.be32();
    }

    steered_clock clock;
    xqmedia_rtcp_session ours;
    xqmedia_rtcp_session theirs;
};

TEST_F(Rtcp, ReportsLossForEachIntervalAndInTotalAcrossAWrap)
{
    receive({65532, 65533, 65534, 1, 2, 4});
    EXPECT_EQ(report_of(ours),
              from_hex<packet>("81c90007 0000000a 0000000b 40 000003 00010004 00000000 00000000 00000000"));
    EXPECT_EQ(ours.stat.rx.loss_period.max, 40'000);

    receive({5, 6});
    EXPECT_EQ(word_at(report_of(ours), 12), 0x00'000003u);
    EXPECT_EQ(ours.stat.rx.update_count, 2u);
}

TEST_F(Rtcp, ALatePacketIsNoLongerLostAndItsDoubleIsADuplicate)
{
    receive({1, 2, 5, 5, 3, 3, 2});
    EXPECT_EQ(ours.stat.rx.lost, 1u);
    EXPECT_EQ(ours.stat.rx.reordered, 1u);
    EXPECT_EQ(ours.stat.rx.duplicates, 3u);
}

TEST_F(Rtcp, OnlyASessionThatHasSentSinceItsLastReportMakesASenderReport)
{
    xqmedia_rtcp_tx_rtp(&ours, 160);
    xqmedia_rtcp_tx_rtp(&ours, 4);
    // Long enough for nanoseconds times the clock rate to overflow.
    clock.advance(30 * 24h + 250ms);

    const packet report = report_of(ours);
    ASSERT_EQ(report.size(), 52u);
    EXPECT_EQ(word_at(report, 0), 0x81c8000cu);
    EXPECT_NEAR(word_at(report, 8), static_cast<std::uint32_t>(xq_time_get_utc().sec + 2'208'988'800), 10);
    EXPECT_EQ(word_at(report, 16), static_cast<std::uint32_t>(1000 + 30ull * 24 * 3600 * 8000 + 2000));
    EXPECT_EQ(word_at(report, 20), 2u);
    EXPECT_EQ(word_at(report, 24), 164u);
    EXPECT_EQ(report_of(ours).size(), 32u);
}

TEST_F(Rtcp, JitterConvergesOnTheMeanDeviationOfTheArrivals)
{
    for (std::uint16_t seq = 0; seq < 300; ++seq) {
        clock.advance(seq % 2 ? 15ms : 25ms);
        receive({seq});
    }
    EXPECT_NEAR(ours.stat.rx.jitter.last, 5000, 130);

    xqmedia_rtcp_rx_rtcp(&theirs, report_of(ours));
    EXPECT_EQ(theirs.stat.tx.jitter.last, ours.stat.rx.jitter.last);
}

TEST_F(Rtcp, RoundTripTimeLeavesOutThePeersDelayAndCutsOutliers)
{
    const auto exchange = [&](auto one_way) {
        xqmedia_rtcp_tx_rtp(&ours, 160);
        // The steered counter must stay near the wall clock, or that takes over.
        ours.counter_base = xq_timestamp_get();
        ours.wall_clock_base = xq_time_get_utc();
        const packet sender_report = report_of(ours);
        clock.advance(one_way);
        xqmedia_rtcp_rx_rtcp(&theirs, sender_report);
        clock.advance(100ms);
        const packet receiver_report = report_of(theirs);
        clock.advance(one_way);
        xqmedia_rtcp_rx_rtcp(&ours, receiver_report);
    };

    exchange(10ms);
    EXPECT_NEAR(ours.stat.rtt.last, 20'000, 50);
    exchange(100ms);
    EXPECT_NEAR(ours.stat.rtt.last, 60'000, 150);

    const log_capture log;
    xq::text_buffer<9> future;
    future.printf("%08x", xqmedia_rtcp_get_ntp_time(&ours).middle() + 100 * 65536);
    receive_rtcp(std::string{"81c90007 0000000b 0000000a 00000000 00000000 00000000"} + future.c_str() + "00018000");
    EXPECT_EQ(ours.stat.rtt.count, 2);
    EXPECT_TRUE(log.contains("dlsr=00018000 (1:500ms)")) << log.text();
}

// RFC 3550 6.4.1 and A.3: a signed count, which duplicates take below zero, and which can be neither above what we sent
// nor below zero by more than that.
TEST_F(Rtcp, ThePeersCumulativeLossIsSignedAndNoMoreThanWeSent)
{
    for (int i = 0; i < 10; ++i)
        xqmedia_rtcp_tx_rtp(&ours, 160);
    const log_capture log{4};
    const struct {
        const char *lost;
        bool counted;
        std::uint32_t total;
    } reports[] = {
        {"fffffe", true, 0},   {"000003", true, 3}, {"000003", true, 3},  {"00000a", true, 10}, {"00000b", false, 10},
        {"7fffff", false, 10}, {"fffff6", true, 0}, {"fffff5", false, 0}, {"800000", false, 0}, {"000002", true, 2},
    };
    for (const auto &report : reports) {
        SCOPED_TRACE(report.lost);
        const std::uint32_t updates = ours.stat.tx.update_count;
        receive_rtcp(std::string{"81c90007 0000000b 0000000a 00"} + report.lost +
                     "00000000 00000010 00000000 00000000");
        EXPECT_EQ(ours.stat.tx.update_count, updates + (report.counted ? 1 : 0));
        EXPECT_EQ(ours.stat.tx.lost, report.total);
    }
    EXPECT_EQ(ours.stat.tx.loss_period.count, 3) << "growths to 3, to 10 and, after a count below zero, to 2";
    EXPECT_EQ(ours.stat.tx.loss_period.max, 7 * 20'000);
    EXPECT_EQ(ours.stat.tx.loss_period.last, 2 * 20'000);
    EXPECT_EQ(ours.stat.tx.jitter.count, 6);
    EXPECT_EQ(log.count("Ignoring RTCP reports that cannot be true of our RTP: one says that 11 of at most 10 packets "
                        "were lost"),
              1u)
        << "once: " << log.text();
}

// RFC 3550 6.4.1: the jitter is a smoothed difference of transit times, never more than the time since our stream
// began, nor 10 s in a call that works; a report that claims more changes nothing. At an ousting, our new SSRC leaves
// behind what the ousted source's reports set.
TEST_F(Rtcp, AJitterThatCannotBeTrueIsIgnoredAndAnOustingEndsWhatTheReportsSet)
{
    for (int i = 0; i < 10; ++i)
        xqmedia_rtcp_tx_rtp(&ours, 160);
    clock.advance(1s);
    const log_capture log{4};
    const auto report_jitter = [&](const std::string &jitter) {
        const std::uint32_t updates = ours.stat.tx.update_count;
        receive_rtcp("81c90007 0000000b 0000000a 00000000 00000010 " + jitter + " 00000000 00000000");
        return ours.stat.tx.update_count > updates;
    };
    EXPECT_FALSE(report_jitter("00ffffff")) << "2,097 s";
    EXPECT_FALSE(report_jitter("00003e81")) << "just over the second that our stream has run";
    EXPECT_TRUE(report_jitter("00000050"));
    clock.advance(20s);
    EXPECT_FALSE(report_jitter("00013881")) << "just over 10 s";
    EXPECT_TRUE(report_jitter("00009c40")) << "5 s";
    EXPECT_EQ(ours.stat.tx.jitter.max, 5'000'000);
    EXPECT_EQ(log.count("cannot be true of our RTP: one says that its jitter is"), 1u) << "once: " << log.text();

    receive_rtcp("80c80006 0000000b 00000001 00000002 00000000 00000000 00000000");
    ASSERT_TRUE(ours.last_sender_report);
    xqmedia_rtcp_change_ssrc(&ours, 0xc);
    EXPECT_EQ(ours.stat.tx.jitter.count, 0);
    EXPECT_EQ(ours.stat.rtt.count, 0);
    EXPECT_FALSE(ours.last_sender_report) << "our reports echo no time of the ousted source's";
}

// A stream that carries on from an earlier one's numbers: the peer's count also holds what it lost of that one's, which
// is not this stream's to show. That count can be no more than the numbers up to the peer's highest.
TEST_F(Rtcp, WhatAnEarlierStreamLostIsNotCountedAgain)
{
    ours.source.carried_on = true;
    for (int i = 0; i < 5; ++i)
        xqmedia_rtcp_tx_rtp(&ours, 160);
    const auto report_loss = [&](const std::string &lost, const std::string &highest) {
        receive_rtcp("81c90007 0000000b 0000000a 00" + lost + highest + " 00000000 00000000 00000000");
        return std::pair{ours.stat.tx.lost, ours.stat.tx.update_count};
    };
    EXPECT_EQ(report_loss("000400", "000002ff"), std::pair(0u, 0u)) << "more than the peer can have expected";
    EXPECT_EQ(report_loss("000300", "000102ff"), std::pair(0u, 1u));
    EXPECT_EQ(report_loss("000302", "000102ff"), std::pair(2u, 2u));
    EXPECT_EQ(report_loss("000306", "000102ff"), std::pair(2u, 2u)) << "more than this stream sent";
    EXPECT_EQ(report_loss("0002fe", "000102ff"), std::pair(0u, 3u)) << "duplicates";
    EXPECT_EQ(ours.stat.tx.loss_period.count, 1);
}

// RFC 3550 6.4.1: a block tells how the packets of its own source fare, and a stranger's is about anyone.
TEST_F(Rtcp, OnlyTheBlockAboutOurSourceTellsHowOurPacketsFare)
{
    for (int i = 0; i < 10; ++i)
        xqmedia_rtcp_tx_rtp(&ours, 160);
    const std::string about_another = "00001234 7f7fffff 0000ffff 7fffffff 00000000 00000000";
    receive_rtcp("81c90007 0000000b " + about_another);
    receive_rtcp("80c80006 0000000b 00000000 00000000 00000000 00000000 00000000");
    EXPECT_EQ(ours.stat.tx.update_count, 0u);
    EXPECT_EQ(ours.stat.tx.jitter.max, 0);
    EXPECT_EQ(ours.stat.tx.loss_period.count, 0);

    receive_rtcp("82c9000d 0000000b " + about_another + " 0000000a 00000003 00000010 00000008 00000000 00000000");
    EXPECT_EQ(ours.stat.tx.update_count, 1u);
    EXPECT_EQ(ours.stat.tx.lost, 3u);
    EXPECT_EQ(ours.stat.tx.jitter.last, 1000);
}

// Only the source whose RTP we receive tells of the call: a stranger's reports teach nothing about ours, its sender
// reports lend our reports no times, and its description is not the peer's. Before any RTP, a peer that only receives
// sends reports alone, and the first source to report what can be true of us is taken for it.
TEST_F(Rtcp, OnlyTheSourceWhoseRtpWeReceiveIsHeard)
{
    const auto from = [&](const std::string &ssrc, const std::string &lost = "000003") {
        const std::string about_us = " 0000000a 00" + lost + " 00000010 00000050 00000000 00000000";
        return "81c90007 " + ssrc + about_us + " 81ca0003 " + ssrc + " 01026162 00000000 81c8000c " + ssrc +
               " 00000001 00000002 00000000 00000000 00000000" + about_us;
    };

    const struct {
        const char *what;
        std::uint32_t peer_ssrc;
        std::string packet;
        bool counted;
    } reports[] = {
        {"another source than the peer's", 0xb, from("0000000c"), false},
        {"before any RTP, what cannot be true", 0, from("0000000c", "7fffff"), false},
        {"before any RTP, from the SSRC 0", 0, from("00000000"), false},
        {"before any RTP, the first that can be true", 0, from("0000000d"), true},
        {"before any RTP, another than the first", 0, from("0000000c"), false},
        {"before any RTP, the first again", 0, from("0000000d"), true},
        {"the first, once RTP comes from another", 0xb, from("0000000d"), false},
        {"the source of the RTP", 0xb, from("0000000b"), true},
    };
    for (const auto &report : reports) {
        SCOPED_TRACE(report.what);
        ours.peer_ssrc = report.peer_ssrc;
        ours.last_sender_report.reset();
        ours.stat.tx = {.packets = 10};
        ours.stat.peer_sdes = {};
        receive_rtcp(report.packet);
        // The receiver report's block, and the sender report's again.
        EXPECT_EQ(ours.stat.tx.update_count, report.counted ? 2u : 0u);
        EXPECT_EQ(ours.stat.tx.lost, report.counted ? 3u : 0u);
        EXPECT_EQ(ours.stat.tx.jitter.max, report.counted ? 10'000 : 0);
        EXPECT_EQ(bool{ours.last_sender_report}, report.counted);
        EXPECT_EQ(ours.stat.peer_sdes.item(XQMEDIA_RTCP_SDES_CNAME), report.counted ? "ab" : "");
    }
}

// RFC 3550 8.2 and 6.4.1: under a new SSRC the counts of our sender reports start again, and the reports on the old one
// are over. We take one at an ousting, so what was reported lost of the old one, perhaps by the ousted source, is over
// too.
TEST_F(Rtcp, ANewSsrcStartsItsOwnCounts)
{
    for (int i = 0; i < 10; ++i)
        xqmedia_rtcp_tx_rtp(&ours, 160);
    receive_rtcp("81c90007 0000000b 0000000a 00000004 00000010 00000000 00000000 00000000");
    ASSERT_EQ(ours.stat.tx.lost, 4u);

    xqmedia_rtcp_change_ssrc(&ours, 0xc);
    const packet bye = built([&](auto &out) { return xqmedia_rtcp_build_rtcp_bye(&ours, out); });
    EXPECT_EQ(bye, from_hex<packet>("81cb0001 0000000c"));
    for (int i = 0; i < 3; ++i)
        xqmedia_rtcp_tx_rtp(&ours, 100);
    const packet report = report_of(ours);
    ASSERT_EQ(report.size(), 52u);
    EXPECT_EQ(word_at(report, 4), 0xcu);
    EXPECT_EQ(word_at(report, 20), 3u);
    EXPECT_EQ(word_at(report, 24), 300u);

    EXPECT_EQ(ours.stat.tx.lost, 0u) << "what was reported of the old SSRC";
    receive_rtcp("81c90007 0000000b 0000000a 00000009 00000010 00000000 00000000 00000000");
    EXPECT_EQ(ours.stat.tx.lost, 0u) << "of the old SSRC";
    receive_rtcp("81c90007 0000000b 0000000c 00000004 00000010 00000000 00000000 00000000");
    EXPECT_EQ(ours.stat.tx.lost, 0u) << "more than the 3 sent under the new one";
    receive_rtcp("81c90007 0000000b 0000000c 00000001 00000010 00000000 00000000 00000000");
    EXPECT_EQ(ours.stat.tx.lost, 1u);
    EXPECT_EQ(ours.stat.tx.update_count, 2u);
}

TEST_F(Rtcp, NothingIsReadFromBeyondAPartOrTheDatagram)
{
    const log_capture log;
    for (const char *hex : {
             "81",
             "81c8000c 0000000b 11111111",
             "81c80002 0000000b 11111111 80cf0009 00000000 00000000 00000000",
             "81c90001 0000000b 80cf0005 00000007 00000000 00000000 00000000 00000000",
             "81ca0002 0000000b 01086162 80cf0001 63646566",
             "81cb0002 0000000b 08616263 80cf0001 63646566",
         })
        receive_rtcp(hex);

    EXPECT_FALSE(ours.last_sender_report);
    EXPECT_EQ(ours.stat.tx.update_count, 0u);
    EXPECT_EQ(ours.stat.peer_sdes.item(XQMEDIA_RTCP_SDES_CNAME), "");
    EXPECT_TRUE(log.contains("Received RTCP BYE, reason: -"));
}

TEST_F(Rtcp, DescriptionAndGoodbyeArePaddedToWords)
{
    EXPECT_EQ(built([&](auto &out) { return xqmedia_rtcp_build_rtcp_sdes(&ours, out, {.cname = "ab"}); }),
              from_hex<packet>("81ca0003 0000000a 01026162 00000000"));
    EXPECT_EQ(built([&](auto &out) { return xqmedia_rtcp_build_rtcp_sdes(&ours, out, {.cname = "a", .tool = "bc"}); }),
              from_hex<packet>("81ca0003 0000000a 01016106 02626300"));
    EXPECT_EQ(built([&](auto &out) { return xqmedia_rtcp_build_rtcp_bye(&ours, out); }),
              from_hex<packet>("81cb0001 0000000a"));
    EXPECT_EQ(built([&](auto &out) { return xqmedia_rtcp_build_rtcp_bye(&ours, out, "gone"); }),
              from_hex<packet>("81cb0003 0000000a 04676f6e 65000000"));

    std::array<std::uint8_t, 15> small;
    xq::byte_writer out{small};
    EXPECT_EQ(xqmedia_rtcp_build_rtcp_sdes(&ours, out, {.cname = "ab"}), XQ_ETOOSMALL);
    EXPECT_EQ(xqmedia_rtcp_build_rtcp_sdes(&ours, out, {.note = std::string(256, 'x')}), XQ_EINVAL);
    EXPECT_EQ(xqmedia_rtcp_build_rtcp_bye(&ours, out, std::string(256, 'x')), XQ_EINVAL);
    EXPECT_EQ(out.size(), 0u);
}

TEST_F(Rtcp, ThePeersDescriptionIsKeptAsFarAsItFitsAndSurvivesItsGoodbye)
{
    const log_capture log;
    const std::string too_long(60, 'n');
    xqmedia_rtcp_rx_rtcp(&ours, built([&](auto &out) {
        XQ_TRY(xqmedia_rtcp_build_rtcp_sdes(&theirs, out, {.cname = "bob@host", .name = too_long, .tool = "phone"}));
        return xqmedia_rtcp_build_rtcp_bye(&theirs, out, "hung up");
    }));

    const xqmedia_rtcp_peer_sdes copy = std::exchange(ours.stat, {}).peer_sdes;
    EXPECT_EQ(copy.item(XQMEDIA_RTCP_SDES_CNAME), "bob@host");
    EXPECT_EQ(copy.item(XQMEDIA_RTCP_SDES_NAME), "");
    EXPECT_EQ(copy.item(XQMEDIA_RTCP_SDES_TOOL), "phone");
    EXPECT_TRUE(log.contains("Unsufficient buffer to save RTCP SDES type 2:nnn"));
    EXPECT_TRUE(log.contains("Received RTCP BYE, reason: hung up"));
}

} // namespace
