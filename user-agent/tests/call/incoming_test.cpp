// INVITEs that are taken, and those that are not.
#include "scripted_call.hpp"

#include <xqsip/message/errors.hpp>

using namespace xq::test;

namespace {

TEST(IncomingCall, RingsIsAnsweredAndEndsByThePeersBye)
{
    call_stage stage;
    // The attribute stands before the media lines, at session level, where the library looks for
    // the peer's NAT type.
    stage.remote.send("INVITE", sdp("a=X-nat:5\r\n" + audio_line));
    ASSERT_TRUE(stage.agent.sees("0 incoming"));
    EXPECT_TRUE(stage.agent.log.contains("Call 0: remote NAT type is 5 (Full Cone)"));

    xqsua_call_info info = call_info(0);
    EXPECT_EQ(info.role, XQSIP_ROLE_UAS);
    EXPECT_EQ(info.remote_info.str(), "<sip:peer@127.0.0.1>");
    EXPECT_EQ(info.call_id.str(), "call@peer");
    EXPECT_EQ(info.remote_audio_count, 1u);
    // Before the answer there is no media: the call has no slot in the bridge, digits are an
    // invalid operation, and a hold is refused because of the session's state.
    EXPECT_FALSE(xqsua_call_has_media(0));
    EXPECT_EQ(xqsua_call_get_conf_port(0), XQSUA_INVALID_ID);
    EXPECT_EQ(xqsua_call_dial_dtmf(0, "1"), XQ_EINVALIDOP);
    EXPECT_EQ(xqsua_call_hold(0, nullptr), XQSIP_ESESSIONSTATE);

    EXPECT_OK(xqsua_call_answer(0, 180, nullptr, "Buzzing", nullptr));
    EXPECT_EQ(start_line(stage.remote.response()), "SIP/2.0 180 Buzzing");
    EXPECT_OK(xqsua_call_answer(0, 200, nullptr, {}, nullptr));
    const std::string answer = stage.remote.response();
    EXPECT_TRUE(has(answer, "m=audio 4000 RTP/AVP 0 101"));
    EXPECT_TRUE(has(answer, "b=AS:84\r\n"));
    EXPECT_TRUE(has(answer, "a=X-nat:0\r\n"));
    stage.remote.acknowledge(answer);
    ASSERT_TRUE(stage.agent.sees("0 CONFIRMED"));
    EXPECT_TRUE(xqsua_call_has_media(0));
    // The first call gets slot 1, since one port is on the bridge without any call.
    EXPECT_EQ(xqsua_call_get_conf_port(0), 1);
    EXPECT_EQ(xqsua_call_get_count(), 1u);

    EXPECT_EQ(status_code(stage.remote.ask("BYE")), 200);
    EXPECT_TRUE(stage.agent.sees("0 DISCONNCTD 200"));
    EXPECT_TRUE(stage.agent.becomes_idle());
    // An ended call and an id that names none are told apart: call 0 is reported as terminated,
    // while 4 is an invalid argument.
    EXPECT_EQ(xqsua_call_hangup(0, 0, {}, nullptr), XQSIP_ESESSIONTERMINATED);
    EXPECT_EQ(xqsua_call_get_info(4, &info), XQ_EINVAL);
    EXPECT_EQ(xqsua_call_dial_dtmf(4, "1"), XQ_EINVAL);
}

TEST(IncomingCall, RefusalsLeaveNothingBehind)
{
    // Each row is an INVITE's body and extra headers, then the status line and a piece of the
    // response that it must get. A line that could be used but is encrypted or has port 0 counts
    // as 488, while a codec that we lack gives 406.
    const struct {
        std::string content, extra, status, evidence;
    } cases[] = {
        {sdp(video_line), "", "488 Not Acceptable Here", ""},
        {sdp("m=audio 0 RTP/AVP 0\r\n", ""), "", "488 Not Acceptable Here", ""},
        {sdp("m=audio 6000 RTP/SAVP 0\r\n"), "", "488 Not Acceptable Here", ""},
        {sdp("m=audio 6000 RTP/AVP 18\r\n"), "", "406 Not Acceptable", ""},
        {sdp(""), "", "400 Missing media in SDP", ""},
        {"v=0\r\nnonsense", "", "400 Bad SDP", "Warning: 399"},
        {"hello", "Content-Type: text/plain\r\n", "415 Unsupported Media Type", "Accept: application/sdp"},
        {sdp(), "Require: telepathy\r\n", "420 Bad Extension", "Unsupported: telepathy"},
        {sdp(), "Supported: timer\r\nSession-Expires: 10\r\n", "422 Session Timer Too Small", "Min-SE: 90"},
        {sdp(), "Replaces: gone;to-tag=a;from-tag=b\r\n", "481 Call/Transaction Does Not Exist", ""},
    };
    call_stage stage;
    for (const auto &row : cases) {
        const std::string response = scripted_call{stage.peer}.ask("INVITE", row.content, row.extra);
        EXPECT_EQ(start_line(response), "SIP/2.0 " + row.status);
        EXPECT_TRUE(has(response, row.evidence));
        // Checked after every row, so that a slot or port left behind is blamed on the refusal
        // that lost it.
        EXPECT_TRUE(stage.agent.becomes_idle()) << row.status;
    }
    // The same agent must still take a good call after all the refusals, and a NAT attribute
    // without a value must not spoil it.
    stage.agent.auto_answer = 200;
    EXPECT_EQ(status_code(stage.remote.ask("INVITE", sdp("a=X-nat:\r\n" + audio_line))), 200);
}

TEST(IncomingCall, IsRefusedWithoutAnApplicationToTakeIt)
{
    // A plain user_agent, unlike call_agent, does not fill in the callbacks that the options leave
    // empty, so nobody is told of the call.
    user_agent agent{call_options()};
    agent.add_account("local");
    ua_peer peer{agent};
    EXPECT_EQ(status_code(scripted_call{peer}.ask("INVITE", sdp())), 480);
}

TEST(IncomingCall, HangingUpDeclinesItWhateverTheSuccessCode)
{
    call_stage stage;
    xqsua_call_id id = 0;
    // Zero leaves the choice to the library, which declines with 603. A code of failure such as
    // 486 is sent as given, but 200 would accept the call, so it becomes 603 too.
    for (const auto &[given, sent] : {std::pair{0, 603}, {486, 486}, {200, 603}}) {
        scripted_call remote{stage.peer};
        remote.send("INVITE", sdp());
        ASSERT_TRUE(stage.agent.sees(std::to_string(id) + " incoming"));
        // The three calls take the ids 0, 1 and 2, one after the other.
        EXPECT_OK(xqsua_call_hangup(id++, given, {}, nullptr));
        const std::string response = remote.response();
        EXPECT_EQ(status_code(response), sent);
        remote.acknowledge(response);
    }
    EXPECT_TRUE(stage.agent.becomes_idle());
}

TEST(IncomingCall, WithoutAnOfferGetsOursInTheAnswer)
{
    call_stage stage;
    stage.agent.auto_answer = 200;
    // Without an SDP in the INVITE the 200 carries our offer, and the peer's answer comes in the
    // ACK. Media can start no sooner than that.
    const std::string offer = stage.remote.ask("INVITE");
    EXPECT_EQ(media_ports(offer), "audio 4000");
    stage.remote.acknowledge(offer, sdp());
    ASSERT_TRUE(stage.agent.sees("0 CONFIRMED"));
    EXPECT_EQ(call_info(0).audio.status, XQSUA_CALL_MEDIA_ACTIVE);
}

TEST(IncomingCall, UsesTheBestOfTheOfferedLines)
{
    // The line taken keeps a port and the others are answered with 0: plain RTP wins over SRTP,
    // the first of two equals wins, and an active line beats an inactive one. The ports move on
    // from call to call, although each gives its own back, so the numbers depend on the order of
    // the rows.
    const std::pair<std::string, std::string> cases[] = {
        {"m=audio 6004 RTP/SAVP 0\r\n" + audio_line, "audio 0, audio 4000"},
        {audio_line + audio_line, "audio 4002, audio 0"},
        {audio_line + "a=inactive\r\n" + audio_line, "audio 0, audio 4008"},
        {video_line + "m=image 6006 udptl t38\r\n" + audio_line, "video 0, image 0, audio 4010"},
    };
    call_stage stage;
    stage.agent.auto_answer = 200;
    for (const auto &[offered, answered] : cases) {
        scripted_call remote{stage.peer};
        EXPECT_EQ(media_ports(remote.ask("INVITE", sdp(offered))), answered);
        // One port for the line taken and one that is there without calls; a refused line must not
        // leave a third.
        EXPECT_EQ(bridge_port_count(), 2u);
        remote.ask("BYE");
        EXPECT_TRUE(stage.agent.becomes_idle());
    }
}

TEST(IncomingCall, KeysNeedSecureSignallingWhateverTheUriSays)
{
    // A sips URI on both sides does not make UDP secure, and SRTP keys in the SDP would be
    // readable on the way.
    call_stage stage{call_options(), [](xqsua_acc_config &account) {
                         account.use_srtp = XQMEDIA_SRTP_OPTIONAL;
                         account.force_contact = "<sips:local@127.0.0.1>";
                     }};
    const sip_request invite{.method = "INVITE",
                             .uri = "sips:local@127.0.0.1",
                             .extra = "Contact: <sips:peer@127.0.0.1:5070>\r\n" + sdp_type,
                             .content = sdp()};
    EXPECT_EQ(status_code(stage.peer.ask(invite)), 406);
    // In an outgoing call too, "sips:" inside a parameter of the URI must not pass for a secure
    // scheme.
    EXPECT_EQ(
        xqsua_call_make_call(stage.agent.account, stage.peer.uri() + ";x=sips:", nullptr, nullptr, nullptr, nullptr),
        XQSIP_ESESSIONINSECURE);
    EXPECT_TRUE(stage.agent.becomes_idle());
}

TEST(IncomingCall, AnswersWaitForIceInTheirOrder)
{
    user_agent_options options = with_ice(call_options());
    options.config.cb.on_incoming_call = [](xqsua_acc_id, xqsua_call_id id, xqsip_rx_data *) {
        // Both answers are given while ICE is still gathering. They are queued, as the two log
        // lines show, and must leave in the order they were given, the 200 with its own reason.
        EXPECT_OK(xqsua_call_answer(id, 180, nullptr, {}, nullptr));
        EXPECT_OK(xqsua_call_answer(id, 200, nullptr, "Fine", nullptr));
    };
    call_stage stage{options};
    stage.remote.send("INVITE", sdp());
    EXPECT_EQ(status_code(stage.remote.response()), 180);
    EXPECT_EQ(start_line(stage.remote.response()), "SIP/2.0 200 Fine");
    EXPECT_EQ(stage.agent.log.count("Pending answering call 0 upon completion of media transport"), 2u);

    // The same offer gets 406 without ICE, as in the table of refusals above.
    EXPECT_EQ(status_code(scripted_call{stage.peer}.ask("INVITE", sdp("m=audio 6000 RTP/AVP 18\r\n"))), 488);
}

} // namespace
