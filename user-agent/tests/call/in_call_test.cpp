// Messages, digits and the dump of a running call.
#include "scripted_call.hpp"

#include <tests/support/steering.hpp>
#include <xqsua/call/media/events.hpp>
#include <xqsua/call/record/table.hpp>

using namespace std::chrono_literals;
using namespace xq::test;

namespace {

TEST(InCall, OnlyAMessagesFinalResultIsReportedAndOnce)
{
    // The credentials let the library answer the 401 below by itself.
    call_stage stage{call_options(),
                     [](xqsua_acc_config &account) { account.credentials.push_back(credential("local", "secret")); }};
    stage.call_out();
    steered_clock clock{steered_clock::running};

    EXPECT_OK(xqsua_call_send_im(0, {}, "hello", nullptr, nullptr));
    // The 401 is not final: the library sends the message again with credentials, and the 200 to
    // that second request is what may be reported.
    stage.remote.respond(stage.remote.expect("MESSAGE"), 401, {},
                         "WWW-Authenticate: Digest realm=\"r\", nonce=\"1\"\r\n");
    const std::string message = stage.remote.expect("MESSAGE");
    EXPECT_EQ(header(message, "Content-Type"), "text/plain");
    stage.remote.respond(message, 200);

    // The typing notice and the bare MESSAGE also end with 200, and neither may count as another
    // delivery of "hello".
    EXPECT_OK(xqsua_call_send_typing_ind(0, true, nullptr));
    const std::string typing = stage.remote.expect("MESSAGE");
    EXPECT_TRUE(has(typing, "<state>active</state>"));
    stage.remote.respond(typing, 200);
    EXPECT_OK(xqsua_call_send_request(0, "MESSAGE", nullptr));
    stage.remote.respond(stage.remote.expect("MESSAGE"), 200);

    // Ten more seconds give a late or repeated report the time to show up.
    stage.agent.advance(clock, 10s);
    EXPECT_EQ(stage.agent.count("0 delivered hello 200"), 1u);
    EXPECT_EQ(stage.agent.count("0 delivered hello 401"), 0u);

    // The agent's own notice is sent back to it, which shows that it can read what it writes.
    const std::string typing_type = "Content-Type: " + header(typing, "Content-Type") + "\r\n";
    EXPECT_EQ(status_code(stage.remote.ask("MESSAGE", body(typing), typing_type)), 200);
    EXPECT_TRUE(stage.agent.sees("0 typing"));
    EXPECT_EQ(status_code(stage.remote.ask("INFO", "<x/>", "Content-Type: application/media_control+xml\r\n")), 400);
}

TEST(InCall, AMessageThatCannotBeSentIsReportedOnlyByItsStatus)
{
    call_stage stage;
    stage.agent.call(stage.peer.uri());
    // Requests in the dialog go to the peer's Contact, over a transport that we lack.
    stage.remote.respond(stage.remote.expect("INVITE"), 200, sdp(),
                         "Contact: <sip:peer@127.0.0.1:5070;transport=tls>\r\n");
    ASSERT_TRUE(stage.agent.sees("0 CONFIRMED"));

    // The caller learns of the failure from the returned status, so a callback with 503 would
    // report it twice.
    EXPECT_EQ(xqsua_call_send_im(0, {}, "hello", nullptr, nullptr), XQSIP_EUNSUPTRANSPORT);
    EXPECT_EQ(stage.agent.count("0 delivered hello 503"), 0u);
}

TEST(InCall, DigitsArriveInOrderAndTheirCallbackMayHangUp)
{
    // Static, since the callback is a lambda without captures.
    static std::string digits;
    user_agent_options options = call_options();
    options.config.cb.on_dtmf_digit = [](xqsua_call_id id, int digit) {
        digits += static_cast<char>(digit);
        if (digit == '#')
            xqsua_call_hangup(id, 0, {}, nullptr);
    };
    call_agent agent{options};
    agent.auto_answer = 200;
    agent.call(agent.uri("echo"));
    // Call 0 is the dialling end and call 1 the answering one. The digits come out at call 1,
    // whose hangup at '#' reaches call 0 as a BYE, hence its 200.
    ASSERT_TRUE(agent.sees("1 CONFIRMED"));

    EXPECT_OK(xqsua_call_dial_dtmf(0, "11*#"));
    EXPECT_TRUE(agent.sees("0 DISCONNCTD 200"));
    // The two ones must arrive as two digits, not as one long press.
    EXPECT_EQ(digits, "11*#");
}

TEST(InCall, DigitsCannotCrowdOutWhatTheCallWaitsFor)
{
    call_stage stage;
    stage.call_in();
    static unsigned digits = 0;
    static bool gathered = false;
    {
        // A peer's digits may arrive faster than they are delivered.
        xqsua::held_call call;
        // The call is held while the events are posted and let go at the end of the block, before
        // the agent is run to deliver them.
        ASSERT_OK(xqsua_acquire_call("test", 0, &call));
        xqsua_call_media &line = call->media.lines[0];
        for (int i = 0; i < 100; ++i)
            xqsua::post_media_event(
                line, [](xqsua_call_media &, int) { ++digits; }, '1', xqsua::media_event_kind::informative);
        xqsua::post_media_event(
            line, [](xqsua_call_media &, int) { gathered = true; }, XQ_SUCCESS);
    }
    EXPECT_TRUE(stage.agent.run_until([] { return gathered; }));
    // Digits are posted as informative and some may be dropped, so one is enough. The event posted
    // after them has the default kind and must get through.
    EXPECT_GT(digits, 0u);
}

TEST(CallDump, ShowsWhatHasBeenReceived)
{
    // Port 6000 is the one that the SDP of the peer names for audio.
    udp_peer rtp{6000};
    call_stage stage;
    steered_clock clock{steered_clock::running};
    stage.call_in(sdp(audio_line + video_line));
    // Nothing has been received yet, so an average over zero packets must not show as "nan".
    EXPECT_FALSE(has(call_dump(0), "nan"));
    EXPECT_TRUE(has(call_dump(0), "    #0 audio PCMU @8kHz, sendrecv, peer=-\n"));

    // Of twenty packets, the tenth is lost.
    for (std::uint16_t sequence = 1; sequence <= 20; ++sequence) {
        std::uint8_t packet[12 + 160]{};
        // An RTP header of 12 bytes: version 2, payload type 0 for PCMU, sequence number,
        // timestamp and source 7. The timestamp grows by 160 samples, or 20 ms at 8 kHz, and keeps
        // its pace over the lost packet.
        xq::byte_writer{packet}.u8(0x80).u8(0).be16(sequence).be32(sequence * 160u).be32(7);
        if (sequence != 10)
            rtp.send(loopback(4000), xq::bytes{packet});
    }
    // 19 packets of 160 bytes are 3040 bytes, shown as 3.0KB. The RTP, UDP and IP headers add 40
    // to each, which makes 3800.
    ASSERT_TRUE(stage.agent.run_until([] { return bool{has(call_dump(0), "total 19pkt 3.0KB (3.8KB +IP hdr)")}; }))
        << call_dump(0);
    // The dump shows this as 01h:02m, and connect_duration as at least 3720 seconds. The seconds
    // are left open because the clock also runs by itself.
    clock.advance(1h + 2min);

    const std::string dump = call_dump(0);
    EXPECT_TRUE(dump.starts_with("  [CONFIRMED] <sip:peer@127.0.0.1>\r\n    Call time: 01h:02m:")) << dump;
    EXPECT_TRUE(has(dump, "peer=127.0.0.1:6000\n"));
    // One lost out of twenty is 5.0%.
    EXPECT_TRUE(has(dump, "pkt loss=1 (5.0%), discrd="));
    EXPECT_TRUE(has(dump, "TX pt=0, ptime=20, last update:never\n"));
    EXPECT_TRUE(dump.ends_with("RTT msec      :   0.000   0.000   0.000   0.000   0.000\n    #1 video deactivated\n"));
    EXPECT_GE(call_info(0).connect_duration.sec, 3720);
}

TEST(CallDump, IsCutAtAWholePartInAnyBuffer)
{
    call_stage stage;
    stage.call_in();
    const std::size_t whole = call_dump(0).size();

    std::size_t longest = 0;
    for (std::size_t size = 1; size < whole + 100; ++size) {
        // Filled with 'x', so that a missing terminator makes the text as long as the buffer and
        // fails the check below.
        std::vector<char> buffer(size, 'x');
        ASSERT_OK(xqsua_call_dump(0, true, buffer, "  "));
        const std::string_view text{buffer.data(), strnlen(buffer.data(), size)};
        ASSERT_LT(text.size(), size);
        ASSERT_TRUE(text.empty() || text.ends_with('\n')) << text;
        longest = std::max(longest, text.size());
    }
    // Guards against cutting too much: the longest text must come within 50 characters of the
    // whole dump.
    EXPECT_GT(longest, whole - 50);

    char buffer[10];
    EXPECT_EQ(xqsua_call_dump(4, true, buffer, ""), XQ_EINVAL);
}

TEST(CallDump, ShowsTheStateOfACallToATooLongUri)
{
    call_stage stage;
    std::string target = stage.peer.uri();
    // Just the user part grows to 150 characters; the address stays, so the INVITE still reaches
    // the peer.
    target.replace(target.find("peer@"), 4, std::string(150, 'a'));
    stage.agent.call(target);
    stage.remote.accept_invite();
    ASSERT_TRUE(stage.agent.sees("0 CONFIRMED"));
    const std::string dump = call_dump(0);
    EXPECT_TRUE(dump.starts_with("  [CONFIRMED] <--uri too long-->\r\n    Call time: ")) << dump;
}

} // namespace
