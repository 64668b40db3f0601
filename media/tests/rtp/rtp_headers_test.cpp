/*
 * Checks the RTP functions one packet at a time: decoding headers written out in hex, encoding
 * headers from a session's counters, and judging sequence numbers. The decoding cases are
 * independent of one another. The encoding and sequence tests keep one session or tracker
 * throughout, so each expected value depends on the calls before it, and reordering the calls or
 * rows changes the results.
 */
#include "packets.hpp"

#include <tests/support/runtime.hpp>
#include <xqmedia/errors.hpp>

using namespace xq::test;

namespace {

TEST(RtpHeader, FindsThePayloadOrRefusesThePacket)
{
    // Everything after the first octet: payload type 0, sequence number 1, timestamp 2, SSRC 3.
    // The cases vary the octet before it, so 9f asks for 15 CSRCs and an extension.
    const std::string rest = "00 0001 00000002 00000003";
    const struct {
        const char *name;
        std::string hex;
        xq_status status;
        const char *payload = "";
    } cases[] = {
        {"plain", "80" + rest + "aabb", XQ_SUCCESS, "aabb"},
        {"version 1", "40" + rest + "aabb", XQMEDIA_RTP_EINVER},
        {"short of a header", "80 00 0001 00000002 000000", XQMEDIA_RTP_EINLEN},
        {"CSRC missing", "81" + rest, XQMEDIA_RTP_EINLEN},
        {"CSRCs and extension missing", "9f" + rest, XQMEDIA_RTP_EINLEN},
        {"extension cut off", "90" + rest + "bede0002 11111111", XQMEDIA_RTP_EINLEN},
        {"CSRC and extension", "91" + rest + "cccccccc bede0001 11111111 aabb", XQ_SUCCESS, "aabb"},
        {"padding", "a0" + rest + "aabb 000003", XQ_SUCCESS, "aabb"},
        {"more padding than payload", "a0" + rest + "aabb1e", XQ_SUCCESS, "aabb1e"},
        {"padding bit without payload", "a0" + rest, XQ_SUCCESS},
    };
    for (const auto &c : cases) {
        const packet bytes = from_hex<packet>(c.hex);
        xqmedia_rtp_hdr header;
        xq::bytes payload;
        EXPECT_EQ(xqmedia_rtp_decode_rtp(bytes, &header, &payload), c.status) << c.name;
        // Compared whatever the status, so a refused packet's payload is checked too.
        EXPECT_EQ(to_packet(payload), from_hex<packet>(c.payload)) << c.name;
    }
}

TEST(RtpHeader, SilenceMovesTheTimestampButNotTheSequenceNumber)
{
    xqmedia_rtp_session session;
    xqmedia_rtp_session_init2(&session, {.default_pt = 8, .ssrc = 0x11223344, .seq = 0xfffe, .ts = 0xffffff00});
    packet header(XQMEDIA_RTP_HEADER_SIZE);

    ASSERT_OK(xqmedia_rtp_encode_rtp(&session, {.payload_size = 160, .ts_increment = 160}, header));
    EXPECT_EQ(header, from_hex<packet>("80 08 ffff ffffffa0 11223344"));
    // With no payload only the timestamp moves: ffffffa0 + a0 wraps to 00000040. The next packet
    // then takes sequence number 0000, straight after ffff, and timestamp 000000e0.
    ASSERT_OK(xqmedia_rtp_encode_rtp(&session, {.ts_increment = 160}, header));
    ASSERT_OK(
        xqmedia_rtp_encode_rtp(&session, {.pt = 96, .marker = true, .payload_size = 4, .ts_increment = 160}, header));
    EXPECT_EQ(header, from_hex<packet>("80 e0 0000 000000e0 11223344"));
}

TEST(RtpSequence, JudgesEachPacketAgainstThoseBeforeIt)
{
    const struct {
        std::uint16_t seq;
        xqmedia_rtp_status verdict;
    } packets[] = {
        {65520, {.probation = true, .advance = 1}},
        {65520, {.bad = true, .duplicate = true, .probation = true}},
        {65530, {.bad = true, .out_of_order = true, .probation = true}},
        {65531, {.advance = 1}},
        {2, {.advance = 7}},
        {2, {.duplicate = true}},
        {65488, {.out_of_order = true}},
        {65438, {.bad = true, .out_of_order = true}},
        {3001, {.advance = 2999}},
        {8001, {.bad = true, .out_of_order = true}},
    };
    xqmedia_rtp_seq_tracking tracking;
    xqmedia_rtp_seq_init(&tracking, 65520);
    // The order matters: 65530 and 65531 end the probation by following one another, and 2 is then
    // 7 ahead across the wrap. 65488 is 50 behind and merely late, while 65438, 100 behind, is
    // bad.
    for (const auto &p : packets)
        EXPECT_EQ(xqmedia_rtp_seq_update(&tracking, p.seq), p.verdict) << p.seq;
    EXPECT_EQ(tracking.extended_highest(), 65536u + 3001);

    // 8001 was refused as a jump of 5000, but its direct successor proves a restart, which also
    // drops the counted wrap.
    EXPECT_EQ(xqmedia_rtp_seq_update(&tracking, 8002),
              (xqmedia_rtp_status{.probation = true, .restart = true, .advance = 1}));
    EXPECT_EQ(tracking.extended_highest(), 8002u);
}

TEST(RtpSequence, AForeignPayloadTypeIsNotTrackedButItsSourceIs)
{
    xqmedia_rtp_session session;
    xqmedia_rtp_session_init(&session, 8, 0);
    xqmedia_rtp_session_update(&session, {.pt = 8, .seq = 1, .ssrc = 7}, true);

    EXPECT_EQ(xqmedia_rtp_session_update(&session, {.pt = 0, .seq = 2, .ssrc = 9}, true),
              (xqmedia_rtp_status{.bad = true, .wrong_pt = true, .ssrc_changed = true}));
    // Sequence number 2 is no duplicate, as the refused packet was not tracked, and source 9 is no
    // longer a change.
    EXPECT_EQ(xqmedia_rtp_session_update(&session, {.pt = 96, .seq = 2, .ssrc = 9}, false),
              (xqmedia_rtp_status{.advance = 1}));
}

} // namespace
