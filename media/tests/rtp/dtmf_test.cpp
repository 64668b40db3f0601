/*
 * Sends and receives digits as RTP telephone events, whose four payload bytes hold the event, an
 * end bit with the volume, and a 16-bit duration in clock ticks. For sending, digits are dialled
 * on a stream and the packets are read back from the recorded wire. For receiving, recorded or
 * hand-made packets are delivered to a stream, and the digits it recognised are compared. One
 * digit takes many packets, so most cases turn on which packets belong together.
 */
#include "media_rig.hpp"
#include "recorded_wire.hpp"

#include <tests/support/log_capture.hpp>

using namespace xq::test;

namespace {

class Dtmf : public media_rig {
protected:
    /// The receiver's digits after these events, each "timestamp payload" in hexadecimal.
    std::string digits_from(std::initializer_list<const char *> events)
    {
        const auto stream = start_stream(stream_info("PCMU"), &wire);
        std::uint16_t seq = 0;
        for (const char *event : events) {
            // "00 050a00a0" becomes timestamp 0 and payload 05 0a 00 a0: digit 5, not ended, 160
            // ticks long. Sequence numbers rise by one throughout, so only timestamp and payload
            // can tell digits apart.
            const packet fields = from_hex<packet>(event);
            wire.deliver_rtp(rtp_packet({.pt = event_pt, .seq = ++seq, .ts = fields[0], .ssrc = 1},
                                        {fields.begin() + 1, fields.end()}));
        }
        return digits_of(stream);
    }

    recorded_wire wire;
};

// G722 samples at 16000 Hz, but its RTP clock runs at 8000 Hz, so both codecs must give the same
// 160 ticks for each 20 ms.
class DtmfWithCodec : public Dtmf, public testing::WithParamInterface<const char *> {};

TEST_P(DtmfWithCodec, ADigitLasts200MsAndKeepsTheRtpClockTrue)
{
    xqmedia_stream_info info = stream_info(GetParam());
    info.rtp_ts = 0;
    const auto stream = start_stream(info, &wire);
    put(stream);
    ASSERT_OK(xqmedia_stream_dial_dtmf(stream.get(), "a"));
    for (int i = 0; i < 13; ++i)
        put(stream);

    // One voice packet, twelve for the digit, and voice again.
    ASSERT_EQ(wire.rtp.size(), 14u);
    for (unsigned i = 1; i <= 12; ++i) {
        const xqmedia_rtp_hdr header = header_of(wire.rtp[i]);
        // All twelve carry the timestamp at which the digit began, 320, and only the first has the
        // marker.
        EXPECT_EQ(std::tuple(header.pt, header.marker, header.ts), std::tuple(event_pt, i == 1, 320u)) << i;
        // The duration grows by 160 up to 1600, which is 200 ms. Packets 10 to 12 repeat that
        // final value with the end bit set; the third has 480, or 01 e0.
        const unsigned duration = std::min(i * 160, 1600u);
        EXPECT_EQ(payload_of(wire.rtp[i]), (packet{12, std::uint8_t(i >= 10 ? 0x8a : 0x0a), std::uint8_t(duration >> 8),
                                                   std::uint8_t(duration)}));
    }
    EXPECT_EQ(header_of(wire.rtp.back()).pt, info.tx_pt);
    // The clock has run on through the digit: the 14th packet is at 2240.
    EXPECT_EQ(header_of(wire.rtp.back()).ts, 14 * 160u);
}

TEST_P(DtmfWithCodec, DigitsArriveExactlyThroughLossAndDoubling)
{
    const auto sender = start_stream(stream_info(GetParam()), &wire);
    for (int i = 0; i < 3; ++i)
        put(sender);
    ASSERT_OK(xqmedia_stream_dial_dtmf(sender.get(), "1123#"));
    for (int i = 0; i < 5 * 12; ++i)
        put(sender);

    // For each digit's twelve packets: how often each arrives.
    for (const std::string_view fate :
         {"111111111111", "222222222222", "000000000111", "000000000002", "120112011000", "010201020102"}) {
        wire_transport far_end;
        const auto receiver = start_stream(stream_info(GetParam()), &far_end);
        // The three voice packets arrive once each. Packet 3 is then the first of the first "1"
        // and packet 15 the first of the second, so the same fate meets each digit, and equal
        // neighbours must stay two.
        for (std::size_t i = 0; i < wire.rtp.size(); ++i)
            for (char copies = i < 3 ? '1' : fate[(i - 3) % 12]; copies > '0'; --copies)
                far_end.deliver_rtp(wire.rtp[i]);
        EXPECT_EQ(digits_of(receiver), "1123#") << fate;
    }
}

INSTANTIATE_TEST_SUITE_P(, DtmfWithCodec, testing::Values("PCMU", "G722"), [](const auto &info) { return info.param; });

TEST_F(Dtmf, TellsARepeatedDigitFromMoreOfTheSame)
{
    EXPECT_EQ(digits_from({"00 050a00a0", "00 050a0140", "00 058a0140", "00 058a0140"}), "5");
    EXPECT_EQ(digits_from({"00 050a0140", "00 050a00a0"}), "55") << "the duration starts again";
    EXPECT_EQ(digits_from({"00 058a0640", "10 058a0640"}), "55") << "only end packets";
    // Unlike the case above, the first packet had no end bit and the duration grows, so the new
    // timestamp starts no digit.
    EXPECT_EQ(digits_from({"00 050a00a0", "10 050a0140"}), "5") << "a timestamp that moves within a digit";
    // Event 16 is R and 10 is the star; 17 and the payload of three bytes are passed over.
    EXPECT_EQ(digits_from({"00 100a00a0", "10 110a00a0", "20 010a00", "30 0a0a00a0"}), "R*") << "no digits between";
}

TEST_F(Dtmf, ALateOrDoubledEventIsCountedButNeverPlayed)
{
    const log_capture log;
    const auto stream = start_stream(stream_info("speex/8000"), &wire);
    // The late packet 3 has a shorter duration, 768 after 1024, and would pass for a new digit if
    // its sequence number were not looked at.
    for (const std::uint16_t seq : {1, 2, 4, 4, 3})
        wire.deliver_rtp(rtp_packet({.pt = event_pt, .seq = seq, .ssrc = 1}, {1, 0x0a, std::uint8_t(seq), 0}));
    get(stream);

    EXPECT_EQ(digits_of(stream), "1");
    EXPECT_EQ(stat_of(stream).rx.packets, 5u);
    EXPECT_TRUE(log.contains("Jitter buffer is bufferring")) << "it has never held a frame";
}

TEST_F(Dtmf, DiallingTakesAllDigitsOrNone)
{
    auto stream = start_stream(stream_info("PCMU"), &wire);
    EXPECT_EQ(xqmedia_stream_dial_dtmf(stream.get(), "1e"), XQMEDIA_RTP_EINDTMF);
    // 31 digits fit only because the "1" of the refused "1e" was not kept.
    EXPECT_OK(xqmedia_stream_dial_dtmf(stream.get(), std::string(31, '7')));
    EXPECT_EQ(xqmedia_stream_dial_dtmf(stream.get(), "1"), XQ_ETOOMANY);

    put(stream);
    // Ending the stream sends a last packet with the end bit and 320 ticks, so the far end is not
    // left with an open digit.
    stream.reset();
    ASSERT_EQ(wire.rtp.size(), 2u);
    EXPECT_EQ(payload_of(wire.rtp[1]), from_hex<packet>("078a0140")) << "the digit in progress is ended";
    EXPECT_FALSE(header_of(wire.rtp[1]).marker);

    xqmedia_stream_info info = stream_info("PCMU");
    info.tx_event_pt.reset();
    EXPECT_EQ(xqmedia_stream_dial_dtmf(start_stream(info, &wire).get(), "1"), XQMEDIA_RTP_EREMNORFC2833);
}

TEST_F(Dtmf, WithoutACallbackTheLast32DigitsAreKeptAndACallbackMayHangUp)
{
    auto stream = start_stream(stream_info("PCMU"), &wire);
    const auto press = [&](std::uint16_t count) {
        // Timestamp and duration stay 0, so each press is new only because its digit differs from
        // the last.
        wire.deliver_rtp(rtp_packet({.pt = event_pt, .seq = count, .ssrc = 1}, {std::uint8_t(count % 10), 0, 0, 0}));
    };
    for (std::uint16_t count = 0; count < 35; ++count)
        press(count);
    EXPECT_EQ(digits_of(stream), "34567890123456789012345678901234");

    // The callback destroys the stream that is calling it, while the wire is still delivering the
    // packet.
    const auto hang_up = [](xqmedia_stream *, void *owner, char digit) {
        if (digit == '5')
            static_cast<xqmedia::owned_stream *>(owner)->reset();
    };
    ASSERT_OK(xqmedia_stream_set_dtmf_callback(stream.get(), hang_up, &stream));
    press(35);
    EXPECT_FALSE(stream);
}

} // namespace
