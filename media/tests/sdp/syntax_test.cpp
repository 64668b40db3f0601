/*
 * Checks the SDP parser, printer, clone and validator, the helpers for single attributes, and the
 * texts of media errors. Most cases parse a short text and compare the printed session, a status
 * or the captured log. Parsing and validation are separate steps: the parser accepts sessions that
 * the validator then rejects, so the validation cases must all parse first.
 */
#include "descriptions.hpp"

#include <tests/support/log_capture.hpp>
#include <xqmedia/sdp/attributes.hpp>
#include <xqmedia/sdp/validation.hpp>

namespace {

using SdpSyntax = sdp_test;

TEST_F(SdpSyntax, AClonePrintsTheTextThatWasParsedAndNeedsNothingOfIt)
{
    const std::string text = "v=0\r\no=alice 1 2 IN IP4 10.0.0.1\r\ns=A call\r\nc=IN IP4 10.0.0.1\r\nb=AS:84\r\n"
                             "t=3 4\r\na=tool:x\r\nm=audio 4000/2 RTP/AVP 0 96\r\nc=IN IP6 ::1\r\nb=TIAS:64000\r\n"
                             "a=rtpmap:96 speex/8000\r\na=sendrecv\r\nm=video 0 RTP/AVP\r\n";
    // The original gets a pool of its own, so that it can go away while the clone stays in the
    // fixture's pool.
    xq::owned_pool scratch{xq_pool_create(runtime.factory(), "scratch", 4000, 4000)};
    xqmedia_sdp_session *original = nullptr;
    std::string input = text;
    ASSERT_OK(xqmedia_sdp_parse(scratch.get(), input, &original));
    const xqmedia_sdp_session *clone = xqmedia_sdp_session_clone(pool, original);
    scratch.reset();
    // With the pool gone and the input overwritten, a clone that still pointed into either would
    // no longer print the same text.
    input.assign(input.size(), '?');

    // Exactly as long as the text, with no room for a terminator. One byte less makes the printer
    // return -1 instead of a shortened text.
    std::string buffer(text.size(), ' ');
    EXPECT_EQ(xqmedia_sdp_print(clone, buffer), static_cast<int>(text.size()));
    EXPECT_EQ(buffer, text);
    buffer.pop_back();
    EXPECT_EQ(xqmedia_sdp_print(clone, buffer), -1);
}

// Blank lines are accepted before and after the description, and the last line may lack its end. A
// port count of 1, the i= line and the TTL behind an address are not printed. A session-wide
// inactive moves to the streams without a direction of their own, so audio gets it and video keeps
// sendrecv.
TEST_F(SdpSyntax, ToleratesWhatPeersSend)
{
    const struct {
        const char *text, *printed;
    } cases[]{
        {"m=audio 1/1 RTP/AVP 0 \n\n\r\n", "m=audio 1 RTP/AVP 0\n"},
        {"m=audio 65535 RTP/AVP 0", "m=audio 65535 RTP/AVP 0\n"},
        {"m=audio 1 RTP/AVP 0\ni=skipped\nc=IN IP4 224.2.1.1/127", "m=audio 1 RTP/AVP 0\nc=IN IP4 224.2.1.1\n"},
        {"m=audio 1 RTP/AVP 0\na=x\na=y:\na=z w\na=end:", "m=audio 1 RTP/AVP 0\na=x\na=y\na=z: w\na=end\n"},
        {"a=inactive\nm=audio 1 RTP/AVP 0\nm=video 2 RTP/AVP 31\na=sendrecv\n",
         "m=audio 1 RTP/AVP 0\na=inactive\nm=video 2 RTP/AVP 31\na=sendrecv\n"},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(printed(with_media(text)), session_lines + expected);

    // A session-wide sendrecv, unlike inactive, stays where it was.
    const std::string both_ways = session_lines + "a=sendrecv\nm=audio 1 RTP/AVP 0\n";
    EXPECT_EQ(printed(parsed("\r\n" + both_ways)), both_ways);
}

TEST_F(SdpSyntax, KeepsLongNumbersModulo32Bits)
{
    // The id is 2^64 + 1 and becomes 1; 2^32 + 2 becomes 2 and 2^32 + 3 becomes 3. The last number
    // is the largest that fits.
    const auto *session = parsed("v=0 x\no=- 18446744073709551617 4294967298 IN IP4 h\nt=4294967299 4294967295");
    EXPECT_EQ(session->origin.id, 1U);
    EXPECT_EQ(session->origin.version, 2U);
    EXPECT_EQ(session->time.start, 3U);
    EXPECT_EQ(session->time.stop, UINT32_MAX);
}

// A field must not be taken from the next line: in the third row "s=a" would otherwise pass for
// the missing address. Ports do not wrap as origin numbers do: 4294971296 is 2^32 + 4000 and is
// refused, not read as 4000.
TEST_F(SdpSyntax, AnErrorHasTheStatusOfItsLine)
{
    const struct {
        const char *text;
        xq_status status;
    } cases[]{
        {"v=1\n", XQMEDIA_SDP_EINVER},
        {"v", XQMEDIA_SDP_EINVER},
        {"o=- 1 1 IN IP4\ns=a b\n", XQMEDIA_SDP_EINORIGIN},
        {"s=last", XQMEDIA_SDP_EINSDP},
        {"v=0\n\ns=-\n", XQMEDIA_SDP_EINSDP},
        {"V=0\n", XQMEDIA_SDP_EINSDP},
        {"k\n", XQMEDIA_SDP_EINSDP},
        {"c=IN IP4\nt=0 0\n", XQMEDIA_SDP_EINCONN},
        {"c\nIN IP4 h\n", XQMEDIA_SDP_EINCONN},
        {"t=0\nt=0 0\n", XQMEDIA_SDP_EINTIME},
        {"b=AS\na=x:1\n", XQMEDIA_SDP_EINBANDW},
        {"a=:x\n", XQMEDIA_SDP_EINATTR},
        {"m=audio\na=x 1 RTP/AVP 0\n", XQMEDIA_SDP_EINMEDIA},
        {"m=audio 1\n", XQMEDIA_SDP_EINMEDIA},
        {"m=audio 65536 RTP/AVP 0\n", XQMEDIA_SDP_EINMEDIA},
        {"m=audio 4294971296 RTP/AVP 0\n", XQMEDIA_SDP_EINMEDIA},
    };
    for (const auto &[text, status] : cases) {
        xqmedia_sdp_session unwanted;
        // Starts as a valid pointer, so that the check for null proves that a failed parse clears
        // it.
        xqmedia_sdp_session *session = &unwanted;
        EXPECT_EQ(parse(text, &session), status) << text;
        EXPECT_EQ(session, nullptr);
    }

    const xq::test::log_capture log;
    xqmedia_sdp_session *session = nullptr;
    EXPECT_EQ(parse("v=0\r\ns=-\r\nt=0\r\n", &session), XQMEDIA_SDP_EINTIME);
    EXPECT_TRUE(log.contains("Error parsing SDP in line 3 col 3: "));
}

// Going over a limit is no parse error: the surplus is dropped and the rest is kept. Of 6
// bandwidths 4 stay, of 33 formats 32, of 70 attributes 68, and of 1 + 16 streams 16.
TEST_F(SdpSyntax, DropsWhatExceedsTheLimits)
{
    const xq::test::log_capture log;
    const std::string bandwidths = repeated("b=AS:1\n", 6);
    const auto *session = with_media(bandwidths + "m=audio 1 RTP/AVP" + repeated(" 0", 33) + "\n" + bandwidths +
                                     repeated("a=x\n", 70) + repeated("m=audio 1 RTP/AVP 0\n", 16) + "a=lost\n");

    EXPECT_EQ(session->bandw.size(), 4U);
    ASSERT_EQ(session->media.size(), 16U);
    EXPECT_EQ(session->media[0]->desc.fmt.size(), 32U);
    EXPECT_EQ(session->media[0]->bandw.size(), 4U);
    EXPECT_EQ(session->media[0]->attr.size(), 68U);
    // The lost attribute belonged to the dropped seventeenth stream and must not end up on the
    // sixteenth.
    EXPECT_TRUE(session->media[15]->attr.empty());
    EXPECT_EQ(log.count("Error adding SDP media format 0, format is ignored"), 1U);
    EXPECT_EQ(log.count("Error adding media, media is ignored"), 1U);
    EXPECT_EQ(xqmedia_sdp_media_add_attr(session->media[0], xqmedia_sdp_attr_create(pool, "y")), XQ_ETOOMANY);
}

TEST_F(SdpSyntax, ValidationNamesTheFirstFault)
{
    const std::string unconnected = "o=- 1 1 IN IP4 h\ns=-\n";
    // `lenient` defaults to `strict`. They differ in one row only: a disabled stream without a
    // connection passes when the flag is false. 4294967296 is 2^32, which would wrap to the valid
    // number 0, and an rtpmap for 9 must not count for format 96.
    const struct {
        std::string text;
        xq_status strict, lenient = strict;
    } cases[]{
        {session_lines + "m=audio 1 RTP/AVP 0 127\na=rtpmap:127 x/1\nm=image 1 udptl t38\n", XQ_SUCCESS},
        {"o=- 1 1 IN IP5 h\ns=-\n", XQMEDIA_SDP_EINORIGIN},
        {"o=- 1 1 IN IP4 h\ns=\n", XQMEDIA_SDP_EINNAME},
        {unconnected + "c=XX IP4 h\n", XQMEDIA_SDP_EINCONN},
        {unconnected + "m=audio 1 RTP/AVP 0\n", XQMEDIA_SDP_EMISSINGCONN},
        {unconnected + "m=audio 0 RTP/AVP 0\n", XQMEDIA_SDP_EMISSINGCONN, XQ_SUCCESS},
        {session_lines + "m= 1 RTP/AVP 0\n", XQMEDIA_SDP_EINMEDIA},
        {session_lines + "m=audio 1 RTP/AVP\n", XQMEDIA_SDP_ENOFMT},
        {session_lines + "m=audio 1 RTP/AVP 128\n", XQMEDIA_SDP_EINPT},
        {session_lines + "m=audio 1 RTP/AVP 4294967296\n", XQMEDIA_SDP_EINPT},
        {session_lines + "m=audio 1 RTP/AVP 96\na=rtpmap:9 x/1\n", XQMEDIA_SDP_EMISSINGRTPMAP},
        {session_lines + "m=audio 0 RTP/AVP 96\n", XQ_SUCCESS},
    };
    for (const auto &[text, strict, lenient] : cases) {
        EXPECT_EQ(xqmedia_sdp_validate(parsed(text)), strict) << text;
        EXPECT_EQ(xqmedia_sdp_validate_ex(parsed(text), false), lenient) << text;
    }
}

TEST_F(SdpSyntax, ReadsAndBuildsRtpmapAndFmtp)
{
    const auto attr = [&](xq_str name, xq_str value) { return xq::pool_new<xqmedia_sdp_attr>(pool, name, value); };

    // One value without a channel count and one with it, since the rebuilt text must equal the
    // input in both forms.
    for (const xq_str value : {"0 PCMU/8000", "11 L16/44100/2"}) {
        xqmedia_sdp_rtpmap *rtpmap = nullptr;
        xqmedia_sdp_attr *rebuilt = nullptr;
        ASSERT_OK(xqmedia_sdp_attr_get_rtpmap(pool, attr("rtpmap", value), &rtpmap));
        ASSERT_OK(xqmedia_sdp_rtpmap_to_attr(pool, *rtpmap, &rebuilt));
        EXPECT_EQ(rebuilt->value, value);
    }

    // The value is read-only here, and digits follow it.
    xqmedia_sdp_rtpmap rtpmap;
    // The value ends after 11 characters, at 8000. Reading on would give 800099.
    ASSERT_OK(xqmedia_sdp_attr_parse_rtpmap(attr("rtpmap", {"0 PCMU/800099", 11}), &rtpmap));
    EXPECT_EQ(rtpmap.clock_rate, 8000U);
    for (const xq_str value : {"97 speex", "97", "97 speex/", "97 speex/x"})
        EXPECT_EQ(xqmedia_sdp_attr_parse_rtpmap(attr("rtpmap", value), &rtpmap), XQMEDIA_SDP_EINRTPMAP);
    // An empty value and a wrong attribute name each have their own status, apart from a malformed
    // rtpmap.
    EXPECT_EQ(xqmedia_sdp_attr_parse_rtpmap(attr("rtpmap", ""), &rtpmap), XQMEDIA_SDP_EINATTR);
    EXPECT_EQ(xqmedia_sdp_attr_parse_rtpmap(attr("fmtp", "0 x/1"), &rtpmap), XQ_EINVALIDOP);

    xqmedia_sdp_attr *built = nullptr;
    EXPECT_EQ(xqmedia_sdp_rtpmap_to_attr(pool, {"0", "x", 0}, &built), XQMEDIA_SDP_EINRTPMAP);
    // "0 ", 123 letters and "/1" make 127 characters, the longest value that is accepted; one more
    // letter is too long.
    EXPECT_OK(xqmedia_sdp_rtpmap_to_attr(pool, {"0", repeated("x", 123), 1}, &built));
    EXPECT_EQ(xqmedia_sdp_rtpmap_to_attr(pool, {"0", repeated("x", 124), 1}, &built), XQMEDIA_SDP_ERTPMAPTOOLONG);

    xqmedia_sdp_fmtp fmtp;
    ASSERT_OK(xqmedia_sdp_attr_get_fmtp(attr("fmtp", "98 mode=30; x"), &fmtp));
    EXPECT_EQ(fmtp.fmt, "98");
    EXPECT_EQ(fmtp.fmt_param, "mode=30; x");
    for (const xq_str value : {"98", "x 1", ""})
        EXPECT_EQ(xqmedia_sdp_attr_get_fmtp(attr("fmtp", value), &fmtp), XQMEDIA_SDP_EINFMTP);
}

TEST_F(SdpSyntax, ReadsTheRtcpAttributeThatItBuilds)
{
    xqmedia_sdp_rtcp_attr rtcp;
    // A full IPv6 address with the highest port gives a long value, which must come back whole.
    for (const xq_str host : {"10.0.0.1", "2001:db8:1111:2222:3333:4444:5555:6666"}) {
        ASSERT_OK(xqmedia_sdp_attr_get_rtcp(xqmedia_sdp_attr_create_rtcp(pool, xq::test::address(host, 65535)), &rtcp));
        EXPECT_EQ(rtcp.port, 65535);
        EXPECT_EQ(rtcp.addr, host);
    }
    EXPECT_EQ(xqmedia_sdp_attr_create_rtcp(pool, {}), nullptr);

    ASSERT_OK(xqmedia_sdp_attr_get_rtcp(xqmedia_sdp_attr_create(pool, "rtcp", "4001"), &rtcp));
    EXPECT_EQ(rtcp.addr, "");
    // In turn: a port above 65535, no port, no address, and nothing in front of the slash.
    for (const xq_str value : {"65536", "", "4001 IN IP4", "4001 IN IP4 /1"})
        EXPECT_EQ(xqmedia_sdp_attr_get_rtcp(xqmedia_sdp_attr_create(pool, "rtcp", value), &rtcp), XQMEDIA_SDP_EINRTCP);
}

TEST_F(SdpSyntax, FindsAndRemovesAttributes)
{
    xqmedia_sdp_session *session = with_media("m=audio 1 RTP/AVP 0\na=fmtp:x\na=fmtp:96 a\na=fmtp:9 b\na=ptime:20\n");
    xqmedia_sdp_media *media = session->media[0];
    // Names are compared with their case, and a format that is not listed finds nothing.
    EXPECT_EQ(xqmedia_sdp_media_find_attr(media, "FMTP"), nullptr);
    EXPECT_EQ(xqmedia_sdp_media_find_attr(media, "fmtp", "0"), nullptr);

    // The attribute for 96 comes first and also begins with 9, so the whole number has to match.
    const xqmedia_sdp_attr *found = xqmedia_sdp_media_find_attr(media, "fmtp", "9");
    EXPECT_EQ(found->value, "9 b");
    EXPECT_OK(xqmedia_sdp_media_remove_attr(media, found));
    // Removal looks for this very attribute, so a second try finds nothing. Two fmtp lines are
    // left, x and 96.
    EXPECT_EQ(xqmedia_sdp_media_remove_attr(media, found), XQ_ENOTFOUND);
    EXPECT_EQ(xqmedia_sdp_media_remove_all_attr(media, "fmtp"), 2U);
    EXPECT_EQ(printed_media(session), "m=audio 1 RTP/AVP 0\na=ptime:20\n");
}

TEST(MediaErrors, HaveTexts)
{
    // 259824 is shown as libsrtp error 25, so those codes start from 259799, and 259806 is
    // libsrtp's error 7.
    char text[XQ_ERR_MSG_SIZE];
    EXPECT_EQ(xqmedia_strerror(220021, text), "Invalid SDP version line (XQMEDIA_SDP_EINVER)");
    EXPECT_EQ(xqmedia_strerror(220002, text), "Unknown xqmedia error 220002");
    EXPECT_EQ(xqmedia_strerror(259806, text), "authentication failure");
    EXPECT_EQ(xqmedia_strerror(259824, text), "Unknown libsrtp error 25");
}

} // namespace
