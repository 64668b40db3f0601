// New offers within a call, from either side.
#include "scripted_call.hpp"

using namespace xq::test;

namespace {

// Changes the media of a call that is already up, with re-INVITEs and UPDATEs from either side,
// and checks that both ends agree afterwards. A call_stage sets the call up, its remote plays the
// peer by hand, and the call under test is number 0. While an offer of ours is unanswered the
// library refuses to send another, so the tests answer each one, and often let the agent settle,
// before the next. Refused offers matter as much as accepted ones, since the call must then go on
// as it was.
const std::string two_codecs = "m=audio 6000 RTP/AVP 0 8 96\r\na=rtpmap:96 telephone-event/8000\r\n";
// Sent with a 401, it makes the agent repeat the request with credentials, so that one change
// takes two INVITEs.
const std::string challenge = "WWW-Authenticate: Digest realm=\"peer\", nonce=\"1\"\r\n";

void with_credentials(xqsua_acc_config &account)
{
    account.credentials.push_back(credential("local", "secret"));
}

/// Whether a re-INVITE that asks for no change holds the call.
bool is_held(call_stage &stage)
{
    // The exchange before must be over, or the re-INVITE below would be turned down.
    stage.agent.settle();
    EXPECT_OK(xqsua_call_reinvite2(0, nullptr, nullptr));
    const std::string invite = stage.remote.expect("INVITE");
    // Refused on purpose, so that asking does not change the state asked about.
    stage.remote.respond(invite, 488);
    stage.remote.expect("ACK");
    // Also shows that the call is back to one line on its first port, which the test of a refused
    // extra line relies on.
    EXPECT_EQ(media_ports(invite), "audio 4000");
    return !has(invite, "a=sendrecv");
}

TEST(Hold, IsWrittenInTheAccountsWay)
{
    for (const xqsua_call_hold_type type : {XQSUA_CALL_HOLD_TYPE_RFC3264, XQSUA_CALL_HOLD_TYPE_RFC2543}) {
        const bool old_way = type == XQSUA_CALL_HOLD_TYPE_RFC2543;
        call_stage stage{call_options(), [&](xqsua_acc_config &account) { account.call_hold_type = type; }};
        stage.call_out();
        EXPECT_OK(xqsua_call_hold(0, nullptr));
        // The first hold is still waiting for its answer.
        EXPECT_EQ(xqsua_call_hold(0, nullptr), XQ_EINVALIDOP);
        // The answer mirrors the offer: recvonly to a sendonly, inactive to an inactive.
        const std::string offer =
            stage.remote.accept_invite(sdp(audio_line + (old_way ? "a=inactive\r\n" : "a=recvonly\r\n")));
        EXPECT_TRUE(has(offer, old_way ? "a=inactive" : "a=sendonly"));
        // The older way also writes a null connection address, and the newer one must not.
        EXPECT_EQ(bool{has(offer, "c=IN IP4 0.0.0.0")}, old_way);

        // The peer cannot take us off our own hold.
        EXPECT_TRUE(has(stage.remote.ask("INVITE", sdp()), old_way ? "a=inactive" : "a=sendonly"));
        stage.agent.settle();
        EXPECT_OK(xqsua_call_reinvite2(0, &unhold, nullptr));
        EXPECT_TRUE(has(stage.remote.accept_invite(), "a=sendrecv"));
        EXPECT_EQ(call_info(0).audio.status, XQSUA_CALL_MEDIA_ACTIVE);
    }
}

TEST(Hold, ByThePeersNullAddressIsAnsweredInKind)
{
    call_stage stage;
    stage.call_in();
    EXPECT_TRUE(has(stage.remote.ask("INVITE", sdp(audio_line, "0.0.0.0")), "c=IN IP4 0.0.0.0"));
    EXPECT_FALSE(xqsua_call_has_media(0));
    stage.remote.ask("INVITE", sdp());
    EXPECT_TRUE(xqsua_call_has_media(0));
}

TEST(Hold, ARefusedRequestLeavesItAsItWas)
{
    call_stage stage{call_options(), with_credentials};
    stage.call_out();

    // Releasing a hold that does not exist, and being refused, must not leave the call held.
    EXPECT_OK(xqsua_call_reinvite2(0, &unhold, nullptr));
    stage.remote.respond(stage.remote.expect("INVITE"), 488);
    EXPECT_FALSE(is_held(stage));

    EXPECT_OK(xqsua_call_hold(0, nullptr));
    // The hold is refused only at the second try. What the call goes back to must be its state
    // before the first INVITE, not the one that the challenged request already asked for.
    stage.remote.respond(stage.remote.expect("INVITE"), 401, {}, challenge);
    stage.remote.respond(stage.remote.expect("INVITE"), 488);
    EXPECT_FALSE(is_held(stage));
    // Logged once, so the 401 did not count as a failure of its own.
    EXPECT_EQ(stage.agent.log.count("Error putting call 0 on hold (reason=488)"), 1u);

    EXPECT_OK(xqsua_call_hold(0, nullptr));
    stage.remote.accept_invite(sdp(audio_line + "a=recvonly\r\n"));
    // Now the other way round: the hold was accepted and its release is refused, this time in an
    // UPDATE, so the call stays held.
    EXPECT_OK(xqsua_call_update2(0, &unhold, nullptr));
    stage.remote.respond(stage.remote.expect("UPDATE"), 488);
    EXPECT_TRUE(is_held(stage));
    EXPECT_EQ(stage.agent.log.count("Error releasing hold on call 0 (reason=488)"), 1u);
}

TEST(Reoffer, ARefusedExtraLineIsTakenBack)
{
    call_stage stage;
    stage.call_out();
    const xqsua_call_setting two_lines{.audio_count = 2};
    EXPECT_OK(xqsua_call_reinvite2(0, &two_lines, nullptr));
    const std::string invite = stage.remote.expect("INVITE");
    EXPECT_EQ(media_ports(invite), "audio 4000, audio 4002");
    // The INVITE is unanswered, and an UPDATE would be a second offer on top of it.
    EXPECT_EQ(xqsua_call_update2(0, nullptr, nullptr), XQ_EINVALIDOP);

    stage.remote.respond(invite, 488);
    EXPECT_FALSE(is_held(stage));
    // 4002 and 4003 are the RTP and RTCP ports of the line taken back, and its sockets must be
    // closed.
    EXPECT_TRUE(await_free_udp_ports({4002, 4003}));
    EXPECT_TRUE(xqsua_call_has_media(0));
}

TEST(Reoffer, ThePeerMayAddSwapDropAndDisableLines)
{
    const std::string disabled = "m=audio 0 RTP/AVP 0\r\n";
    const std::string own_address = "m=audio 6000 RTP/AVP 0\r\nc=IN IP4 127.0.0.1\r\n";
    // The steps build on one another, as one call goes through them all. A refused offer leaves
    // the line in use as it was: after the third step it is still 1. Audio that comes up on
    // another line gets a new port. 4002 is followed by 4008 and then 4012, which fits the refused
    // audio lines in between having used up 4004, 4006 and 4010.
    const struct {
        std::string offer;
        int code;
        std::string ports;
        int line_in_use;
    } steps[] = {
        {sdp(audio_line + video_line), 200, "audio 4000, video 0", 0},
        {sdp(video_line + audio_line), 200, "video 0, audio 4002", 1},
        {sdp(video_line + disabled), 488, "", 1},
        {sdp(video_line + audio_line + "m=audio 6000 RTP/AVP 18\r\n"), 200, "video 0, audio 4002, audio 0", 1},
        {sdp("m=audio 6000 RTP/AVP 18\r\n"), 488, "", 1},
        {sdp(audio_line), 200, "audio 4008", 0},
        {sdp(disabled + own_address, ""), 488, "", 0},
        {sdp(disabled + audio_line), 200, "audio 0, audio 4012", 1},
    };
    user_agent_options options = call_options();
    options.media.ptime_ms = 1000;
    call_stage stage{options};
    stage.call_in();
    for (const auto &step : steps) {
        const std::string response = stage.remote.ask("INVITE", step.offer);
        EXPECT_EQ(status_code(response), step.code) << step.offer;
        EXPECT_EQ(media_ports(response), step.ports);
        EXPECT_EQ(call_info(0).audio.index, step.line_in_use);
        // Counted after refusals as well: a stream that is replaced or given up must leave the
        // bridge, or the number would grow.
        EXPECT_EQ(bridge_port_count(), 2u);
    }
    stage.remote.ask("BYE");
    EXPECT_TRUE(stage.agent.becomes_idle());
}

TEST(Reoffer, AddsNoLineToADescriptionThatThePeerHasFilled)
{
    std::string lines = audio_line;
    // One audio and fifteen video lines make sixteen, the most that a description of ours may
    // have. Lines are never removed from a session's description, only disabled, so the fifteen
    // unused ones still take up their places.
    for (int i = 1; i < 16; ++i)
        lines += video_line;
    call_stage stage;
    stage.call_in(sdp(lines));

    const xqsua_call_setting two_lines{.audio_count = 2};
    EXPECT_OK(xqsua_call_reinvite2(0, &two_lines, nullptr));
    const std::string ports = media_ports(stage.remote.expect("INVITE"));
    EXPECT_EQ(occurrences(ports, "audio"), 1u);
    EXPECT_EQ(occurrences(ports, "video 0"), 15u);
}

TEST(Reoffer, TheApplicationMayRefuseOneAndIsThenAskedForOurs)
{
    user_agent_options options = with_ice(call_options());
    // Asked about offers from the peer. The call itself is set up with ours, so it is not
    // affected.
    options.config.cb.on_call_rx_offer = [](int, const xqmedia_sdp_session *, int *code, xqsua_call_setting *) {
        *code = 488;
    };
    call_stage stage{options};
    stage.call_out();
    EXPECT_EQ(status_code(stage.remote.ask("INVITE", sdp())), 488);

    // An INVITE without a body asks for our offer, which comes in the 200. The peer's answer then
    // goes in the ACK.
    const std::string offer = stage.remote.ask("INVITE");
    EXPECT_TRUE(has(offer, "a=ice-ufrag:"));
    EXPECT_TRUE(stage.agent.log.contains("Restarting ICE for media 0"));
    stage.remote.acknowledge(offer, sdp());
    // Once for the start of the call and once for this answer. The refused offer started no media.
    EXPECT_TRUE(stage.agent.sees("0 media", 2));
    EXPECT_TRUE(xqsua_call_has_media(0));
}

TEST(Reoffer, ANewStreamCarriesOnAsTheSameRtpSource)
{
    // Open before the call starts, so that the first packets of either stream find a socket.
    udp_peer first{6000}, second{6010};
    call_stage stage;
    stage.call_in();
    // An RTP header has two bytes of flags and payload type, the sequence number, four bytes of
    // timestamp, and then the source.
    const auto next_header = [](udp_peer &socket) {
        const std::string packet = socket.receive().value();
        xq::byte_reader in{xq::as_bytes(packet)};
        in.skip(2);
        const std::uint16_t sequence = in.be16();
        in.skip(4);
        return std::pair{sequence, in.be32()};
    };
    const auto [old_sequence, old_source] = next_header(first);
    stage.remote.ask("INVITE", sdp("m=audio 6010 RTP/AVP 8\r\n"));
    const auto [sequence, source] = next_header(second);
    EXPECT_EQ(source, old_source);
    // Taken in 16 bits, so that a wrap does no harm: from 65530 to 10 is 16. A step backwards
    // comes out as a large number and fails.
    EXPECT_LT(static_cast<std::uint16_t>(sequence - old_sequence), 1000);
}

TEST(CodecLock, OffersTheFirstCodecAloneOnce)
{
    for (const std::string method : {"UPDATE", "INVITE"}) {
        call_stage stage;
        // A peer that allows UPDATE gets one, and any other gets a re-INVITE.
        stage.call_out(sdp(two_codecs), method == "UPDATE" ? "Allow: UPDATE\r\n" : "");
        const std::string offer = stage.remote.expect(method);
        // PCMA, payload 8, is gone, while 96 stays because it carries telephone events and is not
        // a second codec.
        EXPECT_TRUE(has(offer, "m=audio 4000 RTP/AVP 0 96\r\n"));
        EXPECT_FALSE(has(offer, "PCMA"));

        // The peer names both codecs again. Trying once more would go on forever with such a peer,
        // hence the count of one.
        stage.remote.respond(offer, 200, sdp(two_codecs));
        ASSERT_TRUE(stage.agent.sees("0 media", 2));
        stage.agent.settle();
        EXPECT_EQ(stage.agent.log.count("for updating media session to use only one codec"), 1u);
    }
}

TEST(CodecLock, WaitsForTheCallsAnswerAndIgnoresOffers)
{
    call_stage stage;
    stage.agent.call(stage.peer.uri());
    const std::string invite = stage.remote.expect("INVITE");
    stage.remote.respond(invite, 183, sdp(two_codecs));
    ASSERT_TRUE(stage.agent.sees("0 media"));
    // Early media have started with two codecs, but the call is not answered yet, so no new offer
    // may go out.
    EXPECT_EQ(stage.peer.receive_now(), "");

    stage.remote.respond(invite, 200);
    stage.remote.accept_invite();
    // Here the two codecs come in an offer of the peer's, which our own answer settles, so no
    // offer of ours follows.
    stage.remote.ask("INVITE", sdp(two_codecs));
    EXPECT_EQ(stage.peer.receive_now(), "");
}

} // namespace
