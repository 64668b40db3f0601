/*
 * Tests ICE from the single candidate line up to whole exchanges between two transports over
 * loopback. An exchange takes a fixed path: a transport is created for its media, writes its SDP,
 * and starts with its own and the remote description. Both ends then check candidate pairs until
 * they succeed or fail. The tests hand one side a written description or let caller and callee
 * answer each other, and judge the outcome by the SDP text, the transport's info and the log.
 */
#include "media_rig.hpp"

#include <tests/support/log_capture.hpp>
#include <tests/support/steering.hpp>
#include <tests/support/wait.hpp>
#include <xqmedia/transport/ice_candidate.hpp>

using namespace xq::test;

namespace {

// These pieces are joined into descriptions and must agree: the candidates' ports 5000 and 5001
// are the media line's port and the RTCP port that follows from it. A case breaks that agreement
// to provoke a mismatch.
const std::string line = "m=audio 5000 RTP/AVP 0\n";
const std::string credentials = "a=ice-ufrag:user\na=ice-pwd:password\n";
const std::string rtp_candidate = "a=candidate:H 1 UDP 2130706431 127.0.0.1 5000 typ host\n";
const std::string rtcp_candidate = "a=candidate:H 2 UDP 2130706430 127.0.0.1 5001 typ host\n";

TEST(IceCandidate, IsReadOnlyWhenEveryPartIsInRange)
{
    // Parses a candidate and prints it again; a refused one leaves the buffer empty, so "" stands
    // for refusal.
    const auto reprinted = [](xq_str value) {
        xq_ice_sess_cand cand;
        xq::text_buffer<160> out;
        if (xqmedia_ice_parse_candidate(value, "test", &cand) == XQ_SUCCESS) {
            // Printing a relay candidate names its related address, which parsing these lines does
            // not supply. A host candidate is printed without it.
            cand.rel_addr = loopback(7);
            xqmedia_ice_print_candidate(cand, out);
        }
        return std::string{out.str()};
    };

    // The largest component, priority and port that pass. Keywords are read in either case, and
    // the trailing extension is not printed again.
    EXPECT_EQ(reprinted("f 255 udp 4294967295 192.0.2.1 65535 TYP host generation 0"),
              "f 255 UDP 4294967295 192.0.2.1 65535 typ host");
    EXPECT_EQ(reprinted("f 1 UDP 1 2001:db8::1 9 typ relay"),
              "f 1 UDP 1 2001:db8::1 9 typ relay raddr 127.0.0.1 rport 7");
    // Cut to their field widths, 257 would become component 1, and 4294967296 and 65536 would
    // become 0. The range has to be checked on the whole number.
    for (const char *bad : {
             "",
             "\v 1 UDP 1 192.0.2.1 9 typ host",
             "f 0 UDP 1 192.0.2.1 9 typ host",
             "f 257 UDP 1 192.0.2.1 9 typ host",
             "f 1 TCP 1 192.0.2.1 9 typ host",
             "f 1 UDP 4294967296 192.0.2.1 9 typ host",
             "f 1 UDP 1 localhost 9 typ host",
             "f 1 UDP 1 192.0.2.1 65536 typ host",
             "f 1 UDP 1 192.0.2.1 9 type host",
             "f 1 UDP 1 192.0.2.1 9 typ guess",
             "f 1 UDP 1 192.0.2.1 9 typ",
         })
        EXPECT_EQ(reprinted(bad), "") << bad;
}

class IceTransport : public media_rig {
protected:
    // Brings both ends to finished ICE. Two components are RTP and RTCP, one is RTP alone.
    void connect(unsigned caller_comps = 2, unsigned callee_comps = 2)
    {
        caller = ice_transport(caller_comps);
        callee = ice_transport(callee_comps);
        first = negotiate(caller.get(), callee.get());
        ASSERT_TRUE(await_ice(caller.get()) && await_ice(callee.get()));
    }

    /// The callee's whole part in an exchange, and its answer.
    xqmedia_sdp_session *answer(const xqmedia_sdp_session *offer)
    {
        // The first call creates the callee from the offer. Later calls keep it, so their offers
        // are re-offers within a running session; a test that wants a new answerer resets callee
        // first.
        if (!callee) {
            callee = ice_transport();
            EXPECT_OK(xqmedia_transport_media_create(callee.get(), pool(), 0, offer, 0));
        }
        // The answer has to be written before the start, which takes it as the local description.
        xqmedia_sdp_session *local = encoded_sdp(callee.get(), offer);
        EXPECT_OK(xqmedia_transport_media_start(callee.get(), pool(), local, offer, 0));
        return local;
    }

    xqmedia_sdp_session *first_offer()
    {
        // Each call replaces the caller, so the offer comes with fresh credentials.
        caller = ice_transport();
        EXPECT_OK(xqmedia_transport_media_create(caller.get(), pool(), 0, nullptr, 0));
        return encoded_sdp(caller.get());
    }

    static xq_str attribute(const xqmedia_sdp_session *sdp, xq_str name)
    {
        // Looks in the first media section only; an attribute at session level counts as absent.
        const xqmedia_sdp_attr *attr = xqmedia_sdp_media_find_attr(sdp->media[0], name);
        return attr ? attr->value : "(none)";
    }

    static std::size_t candidates(const xqmedia_sdp_session *sdp) { return occurrences(text(sdp), "a=candidate:"); }

    log_capture log{4};
    xqmedia::owned_transport caller;
    xqmedia::owned_transport callee;
    sdp_exchange first;
};

TEST_F(IceTransport, AnswersWithAsMuchIceAsTheOfferHas)
{
    // The expected candidates also tell the outcome: 0 is no ICE, 1 is RTP alone, 2 is RTP and
    // RTCP. Candidates without credentials are no ICE offer. In the last two cases the default
    // address or RTCP port is one that no candidate has, which is a mismatch.
    const struct {
        std::string offer;
        std::size_t candidates;
        const char *logged;
    } cases[] = {
        {line + rtp_candidate, 0, "Stopping ICE, reason=No ICE found in SDP offer"},
        {line + credentials + rtp_candidate + rtcp_candidate, 2, "common comp_cnt=2, ice_mismatch=0"},
        {credentials + line + rtp_candidate, 1,
         "common comp_cnt=1, ice_mismatch=0, ice_restart=0, local_role=Controlled"},
        {"a=ice-lite\n" + line + credentials + rtp_candidate, 1, "local_role=Controlling"},
        {line + credentials + "a=candidate:T 1 TCP 1 127.0.0.1 9 typ host\n" + rtp_candidate, 1,
         "Error in parsing SDP candidate attribute 'T 1 TCP 1 127.0.0.1 9 typ host', candidate is ignored"},
        {line + "c=IN IP4 192.0.2.1\n" + credentials + rtp_candidate, 0, "ICE ice_mismatch in remote offer"},
        {line + "a=rtcp:6000\n" + credentials + rtp_candidate + rtcp_candidate, 0, "ICE ice_mismatch in remote offer"},
    };
    for (const auto &c : cases) {
        // Without a new callee each offer would be a re-offer to the one before, and without a
        // cleared log the counts below would add up over the cases.
        callee.reset();
        log.clear();
        const std::string answered = text(answer(sdp(c.offer)));
        SCOPED_TRACE(c.offer + answered + log.text());

        EXPECT_TRUE(log.contains(c.logged));
        EXPECT_EQ(occurrences(answered, "a=candidate:"), c.candidates);
        EXPECT_EQ(occurrences(answered, "a=ice-mismatch"), log.count("ice_mismatch=1"));
        // The comparison gives 1 or 0, to match the number of occurrences. With RTP alone the
        // answer sets the RTCP bandwidth to zero and names no RTCP port.
        EXPECT_EQ(occurrences(answered, "b=RS:0\nb=RR:0\n"), c.candidates == 1);
        EXPECT_EQ(occurrences(answered, "a=rtcp:"), c.candidates != 1);

        const xqmedia_ice_transport_info ice = *info_of(callee.get()).ice;
        EXPECT_EQ(ice.active, c.candidates > 0);
        // A lite agent leaves control to the full one, so the callee takes the controlling role in
        // that case alone.
        EXPECT_EQ(ice.role == XQ_ICE_SESS_ROLE_CONTROLLING, c.offer.starts_with("a=ice-lite"));
    }
}

TEST_F(IceTransport, StartsChecksUnlessTheAnswerDeclines)
{
    // The same wrong default address that makes an answerer decline an offer only causes a warning
    // when it stands in an answer, and ICE goes on.
    const struct {
        std::string answer;
        bool active;
        const char *logged;
        xq_status status = XQ_SUCCESS;
    } cases[] = {
        {line, false, "Remote answer doesn't support ICE"},
        {line + credentials + rtp_candidate + "a=ice-mismatch\n", false, "Remote answer contains 'ice-mismatch'"},
        {line + "c=IN IP4 192.0.2.1\n" + credentials + rtp_candidate, true, "Warning: remote answer mismatch"},
        {line + "c=IN IP6 ::1\n" + credentials, false, "Invalid remote SDP answer:", XQMEDIA_SDP_ETPORTNOTEQUAL},
    };
    for (const auto &c : cases) {
        const xqmedia_sdp_session *offer = first_offer();
        EXPECT_EQ(xqmedia_transport_media_start(caller.get(), pool(), offer, sdp(c.answer), 0), c.status);
        EXPECT_EQ(info_of(caller.get()).ice->active, c.active) << c.answer;
        EXPECT_TRUE(log.contains(c.logged)) << c.logged;
        // Encoding again without a remote description writes a new offer, which has candidates
        // only while ICE is active.
        EXPECT_EQ(candidates(encoded_sdp(caller.get())) > 0, c.active) << "in the next offer";
    }
}

TEST_F(IceTransport, AfterSuccessAnExchangeNamesTheChosenPairsAndChangesNothing)
{
    connect();
    const xqmedia_ice_transport_info ice = *info_of(caller.get()).ice;
    const xqmedia_sock_info peer = info_of(callee.get()).sock_info;
    EXPECT_EQ(ice.role, XQ_ICE_SESS_ROLE_CONTROLLING);
    EXPECT_EQ(ice.comp[0].remote_addr, peer.rtp_addr_name);
    EXPECT_EQ(ice.comp[1].remote_addr, peer.rtcp_addr_name);

    // An ordinary re-offer, with the same credentials on both sides, must not start new checks.
    const sdp_exchange next = renegotiate(caller.get(), callee.get());
    // Only the controlling side's offer lists the chosen pairs, as component, address and port for
    // each component.
    EXPECT_EQ(attribute(next.offer, "remote-candidates"),
              "1 127.0.0.1 " + std::to_string(xq_sockaddr_get_port(peer.rtp_addr_name)) + " 2 127.0.0.1 " +
                  std::to_string(xq_sockaddr_get_port(peer.rtcp_addr_name)));
    EXPECT_EQ(attribute(next.answer, "remote-candidates"), "(none)");
    EXPECT_EQ(attribute(next.offer, "ice-pwd"), attribute(first.offer, "ice-pwd"));
    // RFC 5245, 15.4: 22 characters at least, and 128 bits; checks signed with them succeeded.
    EXPECT_EQ(attribute(first.offer, "ice-pwd").size(), 32u);
    EXPECT_EQ(attribute(first.answer, "ice-pwd").size(), 32u);
    EXPECT_EQ(attribute(first.offer, "ice-ufrag").size(), 8u);
    EXPECT_EQ(attribute(next.offer, "rtcp"), attribute(first.offer, "rtcp"));
    // One line from each side; the refresh below adds the third.
    EXPECT_EQ(log.count("ICE session unchanged"), 2u);

    // A session refresh passes by encode_sdp.
    ASSERT_OK(xqmedia_transport_media_start(callee.get(), pool(), next.answer, next.offer, 0));
    EXPECT_EQ(log.count("ICE session unchanged"), 3u);
    // One success for each transport, both from connect().
    EXPECT_EQ(ice_successes, 2);
}

TEST_F(IceTransport, AnRtcpComponentThatAReofferAddsIsLeftOut)
{
    connect(1, 2);
    // The caller has RTP alone, so the second component is written in by hand. Text before the
    // media line is cut off because sdp() is handed media sections here.
    const std::string offered = text(encoded_sdp(caller.get()));
    const xqmedia_sdp_session *answered =
        answer(sdp(offered.substr(offered.find("m=")) + "a=rtcp:5001\n" + rtcp_candidate));

    // Both sides now have two components in common, yet the answer keeps to the one in use, and
    // sending RTCP still reports success.
    EXPECT_TRUE(log.contains("common comp_cnt=2"));
    EXPECT_EQ(candidates(answered), 1u);
    EXPECT_EQ(attribute(answered, "rtcp"), "(none)");
    EXPECT_OK(xqmedia_transport_send_rtcp(callee.get(), packet{0x80}));
}

TEST_F(IceTransport, NewCredentialsInAnOfferRestartIce)
{
    connect();
    // A new caller brings new credentials, while the callee still holds the session from
    // connect().
    const xqmedia_sdp_session *offer = first_offer();
    const xqmedia_sdp_session *answered = answer(offer);
    ASSERT_OK(xqmedia_transport_media_start(caller.get(), pool(), offer, answered, 0));

    EXPECT_TRUE(log.contains("Stopping ICE, reason=restarting by remote request.."));
    EXPECT_NE(attribute(answered, "ice-pwd"), attribute(first.answer, "ice-pwd"));
    EXPECT_EQ(attribute(answered, "ice-pwd").size(), 32u) << "as long when drawn for a restart";
    EXPECT_EQ(attribute(answered, "ice-ufrag").size(), 8u);
    ASSERT_TRUE(await_ice(caller.get()) && await_ice(callee.get()));
    EXPECT_EQ(info_of(callee.get()).ice->comp[0].remote_addr, info_of(caller.get()).sock_info.rtp_addr_name);
}

TEST_F(IceTransport, AFailedSessionIsNotOfferedAgainButCanBeRestarted)
{
    // Each poll below moves time on by a second, so the checks run out of retries without the real
    // wait.
    steered_clock clock{steered_clock::running};
    const xqmedia_sdp_session *unreachable = sdp(line + credentials + rtp_candidate);
    answer(unreachable);
    ASSERT_TRUE(wait_until([&] {
        clock.advance(std::chrono::seconds{1});
        return info_of(callee.get()).ice->state == XQ_ICE_STRANS_STATE_FAILED;
    }));
    // The same offer again brings no ICE attribute at all into the answer.
    EXPECT_EQ(occurrences(text(answer(unreachable)), "ice-"), 0u);

    // The credentials of a new caller are what allows the failed callee to begin again.
    const xqmedia_sdp_session *offer = first_offer();
    ASSERT_OK(xqmedia_transport_media_start(caller.get(), pool(), offer, answer(offer), 0));
    EXPECT_TRUE(await_ice(caller.get()) && await_ice(callee.get()));
}

TEST_F(IceTransport, IceThatOnlyALaterOfferBringsIsStarted)
{
    // The callee is created from an offer without ICE and answers a second one likewise, before an
    // offer with ICE arrives.
    answer(sdp(line));
    EXPECT_EQ(candidates(answer(sdp(line))), 0u);

    const xqmedia_sdp_session *offer = first_offer();
    ASSERT_OK(xqmedia_transport_media_start(caller.get(), pool(), offer, answer(offer), 0));
    EXPECT_TRUE(await_ice(caller.get()) && await_ice(callee.get()));

    answer(sdp(line));
    EXPECT_TRUE(log.contains("Stopping ICE, reason=Remote no longer offers ICE"));
    EXPECT_FALSE(info_of(callee.get()).ice->active);
}

TEST_F(IceTransport, ASecondBranchOfAForkIsCheckedWithTheCredentialsOfTheOffer)
{
    connect();
    // Makes the next answer() create another callee with its own credentials, as a second branch
    // would.
    callee.reset();
    ASSERT_OK(xqmedia_transport_media_stop(caller.get()));
    // The caller is set up anew, but first.offer is used again as it stands, so the credentials in
    // it must still be valid.
    ASSERT_OK(xqmedia_transport_media_create(caller.get(), pool(), 0, nullptr, 0));

    // Clears what connect() logged, so that an early check found below comes from the new callee.
    log.clear();
    const xqmedia_sdp_session *other_answer = answer(first.offer);
    // The callee starts checking as soon as it has answered. Waiting here makes sure its check
    // reaches the caller before the caller has seen the answer.
    ASSERT_TRUE(wait_until([&] { return log.contains("Received an early check"); }));
    ASSERT_OK(xqmedia_transport_media_start(caller.get(), pool(), first.offer, other_answer, 0));
    EXPECT_TRUE(await_ice(caller.get()) && await_ice(callee.get()));
}

} // namespace
