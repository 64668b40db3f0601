/*
 * Turns pairs of local and remote SDP media lines into stream info and checks the result field by
 * field. Most tests walk a table: `derive` parses both texts, takes the media line at index 0 and
 * overwrites the shared `info`, which the test then reads. Status is checked first, because `info`
 * has a meaning only after a success. The last test goes straight to the fmtp parser, and `joined`
 * turns its pairs into text that can be compared.
 */
#include "media_rig.hpp"

#include <tests/support/log_capture.hpp>

using namespace xq::test;

namespace {

const std::string pcmu = "m=audio 4000 RTP/AVP 0\n";

class StreamInfo : public media_rig {
protected:
    xq_status derive(const std::string &local, const std::string &remote)
    {
        return xqmedia_stream_info_from_sdp(&info, pool(), endpt, sdp(local), sdp(remote), 0);
    }

    // Brackets and bar keep empty names and values visible: a bare value `0-16` gives `<|0-16>`,
    // and an empty pair gives `<|>`.
    static std::string joined(const xqmedia_codec_fmtp &fmtp)
    {
        std::string all;
        for (const auto &param : fmtp)
            all.append("<").append(param.name).append("|").append(param.value).append(">");
        return all;
    }

    xqmedia_stream_info info;
};

TEST_F(StreamInfo, RefusesLinesThatMakeNoStream)
{
    const std::string speex = "m=audio 4000 RTP/AVP 98\na=rtpmap:98 speex/8000\n";
    // Neighbouring rows differ in one detail. G729 is refused with and without its rtpmap, yet the
    // same line with `a=inactive` succeeds, so an unsupported codec matters only where media would
    // flow.
    const struct {
        std::string local, remote;
        xq_status status;
    } cases[] = {
        {"m=video 4000 RTP/AVP 31\n", pcmu, XQMEDIA_EINVALIMEDIATYPE},
        {pcmu, "m=audio 4000 UDP/TLS/RTP/SAVP 0\n", XQMEDIA_SDPNEG_EINVANSTP},
        {pcmu, pcmu + "c=ATM NSAP 47\n", XQ_EAFNOTSUP},
        {pcmu, pcmu + "c=IN IP6 ::1\n", XQ_EAFNOTSUP},
        {pcmu, pcmu + "c=IN IP6 nonsense\n", XQMEDIA_EINVALIDIP},
        {"m=audio 4000 RTP/AVP x 0\n", pcmu, XQMEDIA_EINVALIDPT},
        {"m=audio 4000 RTP/AVP 96\na=rtpmap:96 telephone-event/8000\n", pcmu, XQMEDIA_EINVALIDPT},
        {"m=audio 4000 RTP/AVP 18\n", pcmu, XQMEDIA_CODEC_EUNSUP},
        {"m=audio 4000 RTP/AVP 18\na=rtpmap:18 G729/8000\n", pcmu, XQMEDIA_CODEC_EUNSUP},
        {"m=audio 4000 RTP/AVP 18\na=rtpmap:18 G729/8000\na=inactive\n", pcmu, XQ_SUCCESS},
        {speex, pcmu, XQMEDIA_EMISSINGRTPMAP},
        {speex, "m=audio 4000 RTP/AVP 300\na=rtpmap:300 speex/8000\n", XQMEDIA_EMISSINGRTPMAP},
        {pcmu, "", XQ_EINVAL},
    };
    for (const auto &c : cases)
        EXPECT_EQ(derive(c.local, c.remote), c.status) << c.local << c.remote;
}

TEST_F(StreamInfo, DirectionFollowsTheLocalLineUnlessAnAddressIsMissing)
{
    const struct {
        std::string local, remote;
        xqmedia_dir dir;
        // False where the call succeeds without choosing a codec, as for port 0 or a transport
        // that is not RTP; `info.param` is then null and must not be dereferenced.
        bool has_codec = true;
    } cases[] = {
        {pcmu, pcmu + "a=sendonly\n", XQMEDIA_DIR_ENCODING_DECODING},
        {pcmu + "a=sendonly\n", pcmu, XQMEDIA_DIR_ENCODING},
        {pcmu + "a=recvonly\n", pcmu, XQMEDIA_DIR_DECODING},
        {pcmu + "a=inactive\n", pcmu, XQMEDIA_DIR_NONE},
        {pcmu, pcmu + "c=IN IP4 0.0.0.0\n", XQMEDIA_DIR_NONE},
        {"m=audio 0 RTP/AVP 0\n", pcmu, XQMEDIA_DIR_NONE, false},
        {"m=audio 4000 udptl t38\n", "m=audio 4000 udptl t38\n", XQMEDIA_DIR_NONE, false},
    };
    for (const auto &c : cases) {
        ASSERT_OK(derive(c.local, c.remote));
        EXPECT_EQ(info.dir, c.dir) << c.local << c.remote;
        EXPECT_EQ(info.param != nullptr, c.has_codec) << c.local;
    }
}

TEST_F(StreamInfo, RtcpGoesWhereTheAttributeSaysElseToTheNextPort)
{
    // The media line has RTP on port 4000, so the fallback is 4001. A bare port keeps the host of
    // the connection line. An unspecified address, or a port above 65535, makes the whole
    // attribute count for nothing.
    const std::pair<const char *, xq_sockaddr> cases[] = {
        {"", loopback(4001)},
        {"a=rtcp:5555\n", loopback(5555)},
        {"a=rtcp:5555 IN IP4 192.0.2.1\n", address("192.0.2.1", 5555)},
        {"a=rtcp:5555 IN IP4 0.0.0.0\n", loopback(4001)},
        {"a=rtcp:99999\n", loopback(4001)},
    };
    for (const auto &[attribute, expected] : cases) {
        ASSERT_OK(derive(pcmu, pcmu + attribute));
        EXPECT_EQ(info.remote_rtcp, expected) << attribute;
    }
}

TEST_F(StreamInfo, EachSideKeepsItsOwnNumbersAndParameters)
{
    // Alice-style symmetry would hide mix-ups, so every number differs between the sides. The
    // local order decides the codec: the remote line prefers 0, but 104 comes before 0 locally,
    // and `ILBC` matches `iLBC` despite the case. Of the remote event types, 110 has another clock
    // rate and 200 does not fit the 7 bits of an RTP payload type, which leaves 111.
    ASSERT_OK(derive("m=audio 4000 RTP/SAVP 96 104 0\na=rtpmap:96 telephone-event/8000\n"
                     "a=rtpmap:104 ILBC/8000\na=fmtp:104 mode=30\n",
                     "m=audio 5000 RTP/SAVP 0 97 110 200 111\na=rtpmap:97 iLBC/8000\na=fmtp:97 mode=20\na=maxptime:60\n"
                     "a=rtpmap:110 telephone-event/48000\na=rtpmap:200 telephone-event/8000\n"
                     "a=rtpmap:111 telephone-event/8000\n"));

    EXPECT_EQ(info.proto, XQMEDIA_TP_PROTO_RTP_SAVP);
    EXPECT_EQ(info.remote_rtp, loopback(5000));
    EXPECT_EQ(info.codec.encoding_name, "iLBC");
    // Unary plus promotes small integers to `int`, so that both pairs have the same type.
    EXPECT_EQ(std::pair(+info.rx_pt, +info.tx_pt), std::pair(104, 97));
    EXPECT_EQ(info.rx_event_pt, 96);
    EXPECT_EQ(info.tx_event_pt, 111);
    // Decoding follows the parameters that the local side announced, encoding those that the
    // remote side asked for.
    EXPECT_EQ(joined(info.param->setting.dec_fmtp), "<mode|30>");
    EXPECT_EQ(joined(info.param->setting.enc_fmtp), "<mode|20>");
    EXPECT_EQ(info.tx_maxptime, 60u);
}

TEST_F(StreamInfo, G722SamplesAt16kHzWhateverItsRtpmapSays)
{
    // One static and one dynamic number: `codec.pt` names the codec and stays the same for both,
    // while `tx_pt` is the number from the SDP.
    for (const std::string pt : {"9", "109"}) {
        const std::string g722 = "m=audio 4000 RTP/AVP " + pt + "\na=rtpmap:" + pt + " G722/8000\n";
        ASSERT_OK(derive(g722, g722));
        EXPECT_EQ(info.codec.clock_rate, 16000u);
        EXPECT_EQ(info.codec.pt, XQMEDIA_RTP_PT_G722);
        EXPECT_EQ(std::to_string(info.tx_pt), pt);
        EXPECT_FALSE(info.tx_event_pt);
    }
}

TEST_F(StreamInfo, PacketTimeIsRoundedToFramesAndLimitedToWhatAPacketHolds)
{
    const std::string gsm = "m=audio 4000 RTP/AVP 3\n";
    const std::string l16 = "m=audio 4000 RTP/AVP 120\na=rtpmap:120 L16/16000\n";
    // A GSM frame lasts 20 ms, so 30 ms is 1.5 frames and rounds up to 2, while 29 ms is 1.45 and
    // rounds down to 1. The large values show the caps: 10 frames for GSM, 16 for PCMU, 2 for L16
    // at 16 kHz. The last one does not fit 32 bits and must still end at the cap.
    const std::tuple<std::string, const char *, int> cases[] = {
        {gsm, " 40", 2},   {gsm, "30", 2},     {gsm, "29", 1},  {pcmu, "0", 2},
        {gsm, "5120", 10}, {pcmu, "2560", 16}, {l16, "100", 2}, {gsm, "99999999999", 10},
    };
    for (const auto &[line, ptime, frames] : cases) {
        ASSERT_OK(derive(line, line + "a=ptime:" + ptime + "\n"));
        EXPECT_EQ(info.param->setting.frames_per_packet, frames) << line << ptime;
    }
}

TEST_F(StreamInfo, FormatParametersAreSplitIntoAtMostSixteenPairs)
{
    const log_capture log;
    xqmedia_codec_fmtp fmtp;
    // `fmtp` lives outside the lambda, so that the test can also count the pairs of the latest
    // parse.
    const auto parse = [&](const std::string &parameters) {
        EXPECT_OK(xqmedia_stream_parse_fmtp(pool(), sdp(pcmu + "a=fmtp:0 " + parameters + "\n")->media[0], 0, &fmtp));
        return joined(fmtp);
    };
    EXPECT_EQ(parse("0-16"), "<|0-16>");
    EXPECT_EQ(parse("a = 1 ;\tb=two words;;c"), "<a|1><b|two words><|><|c>");
    // An empty value is kept when a semicolon follows it, but a last name with nothing after its
    // equals sign yields no pair.
    EXPECT_EQ(parse("a=;b="), "<a|>");

    // Each semicolon ends one empty pair, so 16 of them just fill the list and 17 overflow it. The
    // log accumulates, so the check that nothing was warned about has to come before the second
    // parse.
    parse(std::string(16, ';'));
    EXPECT_FALSE(log.contains("Warning"));
    parse(std::string(17, ';'));
    EXPECT_EQ(fmtp.size(), 16u);
    EXPECT_TRUE(log.contains("Warning: fmtp parameter count exceeds XQMEDIA_CODEC_MAX_FMTP_CNT"));
}

} // namespace
