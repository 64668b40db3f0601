// Calls that this side places: how they start, fail, are redirected and forked.
#include "scripted_call.hpp"

#include <tests/support/coturn.hpp>
#include <tests/support/sound_card.hpp>
#include <xqsip/message/errors.hpp>

#include <deque>

using namespace xq::test;

namespace {

// Places calls from this side of a SIP user agent and checks what comes of them, with the far end
// played by the test. A call goes out through agent.call, or through try_call where the returned
// status matters. The test then reads the INVITE from stage.remote and builds its responses from
// that text, so the request has to be taken before it can be answered. What the agent makes of a
// response is read from its recorded states, such as "0 EARLY" for call 0, from the library's call
// info and from the log.
xq_status try_call(const call_agent &agent, const std::string &destination, const xqsua_call_setting &setting = {})
{
    return xqsua_call_make_call(agent.account, destination, &setting, nullptr, nullptr, nullptr);
}

TEST(OutgoingCall, ReportsEachStateAndTheRefusal)
{
    call_stage stage;
    stage.agent.call(stage.peer.uri());
    const std::string invite = stage.remote.expect("INVITE");
    EXPECT_EQ(media_ports(invite), "audio 4000");
    EXPECT_TRUE(has(header(invite, "Supported"), "norefersub"));
    EXPECT_TRUE(has(header(invite, "Allow"), "INFO"));

    stage.remote.respond(invite, 180);
    ASSERT_TRUE(stage.agent.sees("0 EARLY"));
    EXPECT_EQ(call_info(0).last_status, 180);
    stage.remote.respond(invite, 486);
    EXPECT_TRUE(stage.agent.sees("0 DISCONNCTD 486"));
    // The 180 and the 486 must not bring the first state back, so it is counted over the whole
    // call.
    EXPECT_EQ(stage.agent.count("0 CALLING"), 1u);
    EXPECT_TRUE(stage.agent.becomes_idle());
}

TEST(OutgoingCall, FailuresGiveTheirStatusAndFreeTheSlot)
{
    call_stage stage;
    EXPECT_EQ(try_call(stage.agent, ""), XQ_EINVAL);
    EXPECT_EQ(try_call(stage.agent, "sip:<<"), XQSIP_EINVALIDREQURI);
    // The account id is wrong here while the destination is good, so the status comes from the
    // account alone.
    EXPECT_EQ(xqsua_call_make_call(7, stage.peer.uri(), nullptr, nullptr, nullptr, nullptr), XQ_EINVALIDOP);
    // With no audio line there is nothing to offer. That is reported as a SIP status turned into a
    // library one, not as a plain library error.
    EXPECT_EQ(try_call(stage.agent, stage.peer.uri(), {.flags = 0, .audio_count = 0}), xqsip_status_from_code(488));
    // These get as far as sending: too long a message, and a host without a route to it.
    EXPECT_NE(try_call(stage.agent, stage.peer.uri(), {.audio_count = 40}), XQ_SUCCESS);
    if (isolated()) {
        EXPECT_NE(try_call(stage.agent, "sip:peer@192.0.2.1"), XQ_SUCCESS);
    }
    // The failed attempts must have given their slots back by now, or the four calls below would
    // not fit.
    EXPECT_TRUE(stage.agent.becomes_idle());

    for (int i = 0; i < 4; ++i)
        EXPECT_OK(try_call(stage.agent, stage.peer.uri()));
    // Four calls fill the agent. The fifth is turned down and leaves the count at four.
    EXPECT_EQ(try_call(stage.agent, stage.peer.uri()), XQ_ETOOMANY);
    EXPECT_EQ(xqsua_call_get_count(), 4u);
}

TEST(OutgoingCall, FailsWithoutASoundDeviceAndWorksWithOne)
{
    // Stands until the end of the test, so the call that works at the end does so without any card
    // appearing.
    const no_sound_card card;
    user_agent_options options = call_options();
    options.null_sound = false;
    call_stage stage{options};
    EXPECT_NE(try_call(stage.agent, stage.peer.uri()), XQ_SUCCESS);
    EXPECT_TRUE(stage.agent.log.contains("Error opening sound device"));

    // The same agent goes on with the null device, which shows that the failed call left nothing
    // behind that blocks the next one.
    EXPECT_OK(xqsua_set_null_snd_dev());
    stage.call_out();
}

TEST(OutgoingCall, FailsWithoutAnRtpPortAndWorksWithOne)
{
    call_stage stage{call_options(), [](xqsua_acc_config &account) {
                         account.rtp_config.port = 4100;
                         account.rtp_config.port_range = 2;
                     }};
    // A call needs an even port for RTP and the next one for RTCP. The range allows 4100/4101 and
    // 4102/4103. Holding 4100 spoils the first pair through its RTP port, and holding 4103 the
    // second through its RTCP port.
    std::deque<udp_peer> squatters;
    squatters.emplace_back(4100);
    squatters.emplace_back(4103);

    EXPECT_TRUE(has(xq::status_text{try_call(stage.agent, stage.peer.uri())}.c_str(), "in use"));
    EXPECT_TRUE(stage.agent.log.contains("Unable to find appropriate RTP/RTCP ports combination"));
    // An incoming call needs ports too, and its caller is told 500.
    EXPECT_EQ(status_code(scripted_call{stage.peer}.ask("INVITE", sdp())), 500);

    // Lets go of 4103 alone. 4100 is still held, so the call has to pass over the first pair and
    // take 4102.
    squatters.pop_back();
    stage.agent.call(stage.peer.uri());
    EXPECT_EQ(media_ports(stage.remote.accept_invite()), "audio 4102");
}

TEST(OutgoingCall, RtpPortsStartOverAtTheEndOfTheirRange)
{
    // A range of 4 includes its end: 6100, 6102 and 6104 are used before 6100 comes round again. A
    // range of 0 sets no end but that of the port numbers: after 65533 the next RTP port would be
    // 65535, whose RTCP port would not exist, so it goes back to 65531.
    const struct {
        std::uint16_t port, range;
        std::vector<std::uint16_t> taken;
    } cases[] = {{6100, 4, {6100, 6102, 6104, 6100}}, {65531, 0, {65531, 65533, 65531}}};
    for (const auto &row : cases) {
        call_stage stage{call_options(), [&](xqsua_acc_config &account) {
                             account.rtp_config.port = row.port;
                             account.rtp_config.port_range = row.range;
                             account.rtp_config.public_addr = "192.0.2.7";
                         }};
        for (const std::uint16_t port : row.taken) {
            // Otherwise the port that a call has just left may be skipped, which is right but not what is tested.
            ASSERT_TRUE(await_free_udp_ports({port, static_cast<std::uint16_t>(port + 1)}));
            stage.agent.call(stage.peer.uri());
            const std::string invite = stage.remote.expect("INVITE");
            EXPECT_EQ(media_ports(invite), "audio " + std::to_string(port));
            EXPECT_TRUE(has(invite, "c=IN IP4 192.0.2.7"));
            // Refusing the call ends it and gives its pair back, so that the next round depends on
            // the port counter and not on what is still in use.
            stage.remote.respond(invite, 486);
            EXPECT_TRUE(stage.agent.becomes_idle());
        }
    }
}

TEST(OutgoingCall, HasNoMoreThanSixteenLines)
{
    user_agent_options options = call_options();
    options.config.cb.on_call_sdp_created = [](int, xqmedia_sdp_session *made, xq_pool *, const xqmedia_sdp_session *) {
        EXPECT_EQ(made->media.size(), 16u);
    };
    call_stage stage{options};
    // Forty lines with all codecs make a message too long to send, as the test of failures shows.
    // With PCMU alone it fits. The wildcard has to come first, or it would switch PCMU off again.
    EXPECT_OK(xqsua_codec_set_priority("*", 0));
    EXPECT_OK(xqsua_codec_set_priority("PCMU", 128));
    stage.agent.call(stage.peer.uri(), {.audio_count = 40});
    EXPECT_EQ(call_info(0).provisional_media.size(), 16u);
}

TEST(OutgoingCall, WithoutAnOfferAnswersInTheAck)
{
    // With ICE the answer has candidates to gather before it can go out, so the ACK is tried both
    // ways.
    for (const bool ice : {false, true}) {
        call_stage stage{ice ? with_ice(call_options()) : call_options()};
        stage.agent.call(stage.peer.uri(), {.flags = XQSUA_CALL_NO_SDP_OFFER});
        const std::string invite = stage.remote.expect("INVITE");
        EXPECT_EQ(body(invite), "");
        // As the INVITE had no body, the description in the 200 is the offer, and the ACK is the
        // one message left to carry the answer.
        stage.remote.respond(invite, 200, sdp());
        EXPECT_TRUE(has(stage.remote.expect("ACK"), " RTP/AVP 0 101"));
        EXPECT_TRUE(xqsua_call_has_media(0));
    }
}

TEST(OutgoingCall, WithoutAnOfferAnswersAReliableResponseInItsPrack)
{
    call_stage stage;
    stage.agent.call(stage.peer.uri(), {.flags = XQSUA_CALL_NO_SDP_OFFER});
    // Require: 100rel together with an RSeq makes the 183 reliable, so it must be confirmed by a
    // PRACK. Its offer is answered there, without waiting for the final response.
    stage.remote.respond(stage.remote.expect("INVITE"), 183, sdp(), "Require: 100rel\r\nRSeq: 1\r\n");
    EXPECT_EQ(media_ports(stage.remote.expect("PRACK")), "audio 4000");
}

TEST(OutgoingCall, AnUnusableAnswerEndsIt)
{
    call_stage stage;
    stage.agent.call(stage.peer.uri());
    // Payload 18 is not something the agent can use. The 200 has already set the call up, so it
    // can no longer be cancelled and has to be ended with a BYE.
    stage.remote.respond(stage.remote.expect("INVITE"), 200, sdp("m=audio 6000 RTP/AVP 18\r\n"));
    stage.remote.respond(stage.remote.expect("BYE"), 200);
    EXPECT_TRUE(stage.agent.sees("0 DISCONNCTD 415"));
    EXPECT_TRUE(stage.agent.becomes_idle());
}

TEST(OutgoingCall, FollowsARedirectionOnlyWhenTheApplicationSaysSo)
{
    const std::string moved = "Contact: <sip:moved@127.0.0.1:5070>\r\n";
    {
        call_stage stage;
        stage.agent.call(stage.peer.uri());
        stage.remote.respond(stage.remote.expect("INVITE"), 302, {}, moved);
        // Without a callback the redirection is not followed, and the call ends as a terminated
        // request instead of with the 302.
        EXPECT_TRUE(stage.agent.sees("0 DISCONNCTD 487"));
    }
    user_agent_options options = call_options();
    // Pending keeps the call waiting after the 302 until xqsua_call_process_redirect decides.
    options.config.cb.on_call_redirected = [](int, const xqsip_uri *, const xqsip_event *) {
        return XQSIP_REDIRECT_PENDING;
    };
    call_stage stage{options};
    stage.agent.call(stage.peer.uri());
    stage.remote.respond(stage.remote.expect("INVITE"), 302, {}, moved);
    stage.remote.expect("ACK");

    // The Contact leads back to the peer's own port, so the same remote receives the new INVITE.
    // Replacing also changes whom the call says it is talking to, which is checked below.
    EXPECT_OK(xqsua_call_process_redirect(0, XQSIP_REDIRECT_ACCEPT_REPLACE));
    EXPECT_TRUE(stage.remote.accept_invite().starts_with("INVITE sip:moved@"));
    EXPECT_TRUE(has(call_info(0).remote_info.c_str(), "sip:moved@"));
    EXPECT_TRUE(xqsua_call_has_media(0));
}

TEST(OutgoingCall, FollowsTheForkThatAnswersAndEndsALaterOne)
{
    call_stage stage;
    stage.agent.call(stage.peer.uri());
    const std::string invite = stage.remote.expect("INVITE");
    const std::string extra = stage.peer.contact() + sdp_type;
    // Written with response_to so that the test chooses the To tag, which is what tells one fork
    // from another. Payload 8 is PCMA, so the call dump shows whose description is in use.
    stage.peer.send(response_to(invite, 183, "early", extra, sdp("m=audio 6010 RTP/AVP 8\r\n")));
    ASSERT_TRUE(stage.agent.sees("0 media"));
    EXPECT_TRUE(has(call_dump(0), "PCMA"));

    stage.remote.respond(invite, 200, sdp());
    stage.remote.expect("ACK");
    EXPECT_TRUE(has(call_dump(0), "PCMU"));

    // A second 2xx with another tag sets up a dialog of its own. It has to be acknowledged like
    // the first and then ended, while call 0 stays with the fork that answered before.
    stage.peer.send(response_to(invite, 200, "late", extra, sdp()));
    const std::string bye = stage.remote.expect("BYE");
    EXPECT_EQ(parameter(header(bye, "To"), "tag"), "late");
    stage.remote.respond(bye, 200);
    EXPECT_EQ(parameter(header(stage.remote.expect("ACK"), "To"), "tag"), "late");
    EXPECT_TRUE(xqsua_call_is_active(0));
}

TEST(OutgoingCall, GetsItsAddressesFromStunAndTurn)
{
    const coturn server;
    user_agent_options options = call_options(1);
    options.config.stun_servers.push_back("127.0.0.1");
    {
        // Both a fixed public address and a STUN server are given. The address that STUN reports,
        // here the loopback one, is the one written.
        call_stage stage{options, [](xqsua_acc_config &account) { account.rtp_config.public_addr = "192.0.2.7"; }};
        EXPECT_TRUE(has(stage.call_out(), "c=IN IP4 127.0.0.1"));
    }
    options.media.turn = {.enabled = true, .server = "127.0.0.1:3478"};
    options.media.turn.credential.static_cred = {
        .realm = coturn::realm, .username = coturn::user, .data = coturn::password};
    call_stage stage{with_ice(options)};
    EXPECT_TRUE(has(stage.call_out(), "typ relay"));

    // A line that a later offer adds has to gather while its answer waits.
    EXPECT_FALSE(has(media_ports(stage.remote.ask("INVITE", sdp(video_line + audio_line))), "audio 0"));
    EXPECT_EQ(call_info(0).audio.index, 1);

    // Giving the allocations back takes a round trip.
    stage.remote.ask("BYE");
    // Four sockets: one for RTP and one for RTCP, for the first audio line and for the one added
    // later.
    EXPECT_TRUE(wait_until([&] { return stage.agent.log.count("TURN socket destroyed") == 4; }));
}

TEST(OutgoingCall, RefusesABadTurnServerSetting)
{
    // No server at all, no host before the port, port zero, and a port one above the highest. The
    // agent still starts with such a setting, and the call is what fails.
    for (const char *server : {"", ":3478", "127.0.0.1:0", "127.0.0.1:65536"}) {
        user_agent_options options = with_ice(call_options());
        options.media.turn = {.enabled = true, .server = server};
        call_stage stage{options};
        EXPECT_EQ(try_call(stage.agent, stage.peer.uri()), XQ_EINVAL) << server;
        EXPECT_TRUE(stage.agent.log.contains("Invalid TURN server setting"));
    }
}

} // namespace
