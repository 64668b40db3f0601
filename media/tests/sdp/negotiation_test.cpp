/*
 * Plays whole SDP offer/answer exchanges against the negotiator and compares the printed result,
 * or the status of the step that stopped it. The helpers append media text to the common session
 * lines, parse it in the fixture's long-lived pool and hand it to `neg`, which also lives there.
 * Later rounds work in the provisional pool, and a successful negotiation swaps that pool with the
 * active one, so the descriptions in force outlast the next round. Setting `neg` to null starts a
 * new call; otherwise each round builds on the one before.
 */
#include "descriptions.hpp"

#include <xqmedia/sdp/negotiator.hpp>

namespace {

/// Takes turns with two pools, as an INVITE session does.
class SdpNegotiation : public sdp_test {
protected:
    // Plays the called side. A step that fails ends the exchange with its own status, so a faulty
    // offer is reported before the local answer is even set.
    xq_status answer(const std::string &offer, const std::string &local)
    {
        if (!neg) {
            XQ_TRY(xqmedia_sdp_neg_create_with_remote_offer(pool, nullptr, with_media(offer), &neg));
        } else {
            XQ_TRY(xqmedia_sdp_neg_set_remote_offer(provisional.get(), neg, with_media(offer)));
        }
        XQ_TRY(xqmedia_sdp_neg_set_local_answer(provisional.get(), neg, with_media(local)));
        return negotiate();
    }

    // Options count only for a later offer; the one that creates the negotiator ignores them.
    xq_status offer(const std::string &local, unsigned options = 0)
    {
        return neg ? xqmedia_sdp_neg_modify_local_offer(provisional.get(), neg, options, with_media(local))
                   : xqmedia_sdp_neg_create_with_local_offer(pool, with_media(local), &neg);
    }

    xq_status be_answered(const std::string &remote)
    {
        XQ_TRY(xqmedia_sdp_neg_set_remote_answer(provisional.get(), neg, with_media(remote)));
        return negotiate();
    }

    // Expects the done state after a failure as well, because a failed round must leave the
    // negotiator ready for the next offer.
    xq_status negotiate()
    {
        const xq_status status = xqmedia_sdp_neg_negotiate(provisional.get(), neg);
        EXPECT_EQ(xqmedia_sdp_neg_get_state(neg), XQMEDIA_SDP_NEG_STATE_DONE);
        // The new result was made with the provisional pool, so the swap has to come before the
        // reset: the reset then empties the pool of the round that was replaced. After a failure
        // there is no swap, and only the failed attempt is thrown away.
        if (status == XQ_SUCCESS)
            std::swap(provisional, active);
        xq_pool_reset(provisional.get());
        return status;
    }

    template <auto Getter>
    const xqmedia_sdp_session *get() const
    {
        const xqmedia_sdp_session *session = nullptr;
        EXPECT_OK(Getter(neg, &session));
        return session;
    }

    const xqmedia_sdp_session *local() const { return get<xqmedia_sdp_neg_get_active_local>(); }
    const xqmedia_sdp_session *remote() const { return get<xqmedia_sdp_neg_get_active_remote>(); }
    // The local description still under negotiation, to be read between an offer and its answer.
    const xqmedia_sdp_session *pending() const { return get<xqmedia_sdp_neg_get_neg_local>(); }

    // Both pools come from the runtime's factory. The runtime is a member of the base class and so
    // is destroyed after them.
    xq::owned_pool provisional{xq_pool_create(runtime.factory(), "provisional", 256, 256)};
    xq::owned_pool active{xq_pool_create(runtime.factory(), "active", 256, 256)};
    xqmedia_sdp_neg *neg = nullptr;
};

// Ports show whose line it is: offers in AnswersOffers use 1 or 3 for open streams, so a 2, 4 or 6
// in an answer was taken from the local side.
const std::string pcmu = "m=audio 2 RTP/AVP 0\n";
const std::string h261 = "m=video 4 RTP/AVP 31\n";
// Has static numbers and two dynamic ones, 97 and 96, which a peer may bind to other formats.
const std::string phone = "m=audio 2 RTP/AVP 97 0 8 96\na=rtpmap:97 speex/8000\na=fmtp:97 vbr=on\n"
                          "a=rtpmap:96 telephone-event/8000\na=fmtp:96 0-16\n";

// An answer holds one real codec, plus telephone events if both sides have them; events alone are
// not enough. Offer 18 8 0 against 97 0 8 96 gives 8, the first offered number that is also ours.
// Refused lines stay in place with port 0.
TEST_F(SdpNegotiation, AnswersOffers)
{
    // In the second row the offer binds 97 to telephone events and 110 to speex, while we use 96
    // and 97. The answer takes the offer's numbers with our spelling and our fmtp: 97 gets 0-16
    // and 110 gets vbr=on. Letter case does not matter, and a channel count of 1 equals none.
    const struct {
        const char *name;
        std::string offer, local, answer;
        xq_status status = XQ_SUCCESS;
    } cases[]{
        {"the offerer's first common codec", "m=audio 1 RTP/AVP 18 8 0\n", phone, "m=audio 2 RTP/AVP 8\n"},
        {"the offerer's numbers, of which one is ours for another format",
         "m=audio 1 RTP/AVP 97 110\na=rtpmap:97 Telephone-Event/8000\na=rtpmap:110 SPEEX/8000/1\n", phone,
         "m=audio 2 RTP/AVP 97 110\na=rtpmap:97 telephone-event/8000\na=fmtp:97 0-16\n"
         "a=rtpmap:110 speex/8000\na=fmtp:110 vbr=on\n"},
        {"another rate or channel count is another codec",
         "m=audio 1 RTP/AVP 98 99 0 101\na=rtpmap:98 speex/16000\na=rtpmap:99 speex/8000/2\n"
         "a=rtpmap:101 telephone-event/16000\n",
         phone, "m=audio 2 RTP/AVP 0\n"},
        {"a malformed rtpmap matches nothing", "m=audio 1 RTP/AVP 97 8\na=rtpmap:97 speex\n", phone,
         "m=audio 2 RTP/AVP 8\n"},
        {"streams in the offer's order, each local one used once",
         "m=video 1 RTP/AVP 31\nm=audio 1 RTP/AVP 0\nm=audio 3 RTP/AVP 0\na=ptime:30\n", pcmu + h261,
         h261 + pcmu + "m=audio 0 RTP/AVP 0\n"},
        {"a stream without a common codec is refused alone", "m=audio 1 RTP/AVP 0\nm=video 1 RTP/AVP 32\n", pcmu + h261,
         pcmu + "m=video 0 RTP/AVP 32\n"},
        {"a later local stream", "m=audio 1 RTP/AVP 8\n", pcmu + "m=audio 6 RTP/AVP 8\n", "m=audio 6 RTP/AVP 8\n"},
        {"another transport", "m=audio 1 RTP/SAVP 0\n", pcmu, "m=audio 0 RTP/SAVP 0\n"},
        {"every stream disabled", "m=audio 0 RTP/AVP 8\n", pcmu, "m=audio 0 RTP/AVP 8\n"},
        {"a format that is no number", "m=image 1 udptl x t38\n", "m=image 2 udptl t38 y\n", "m=image 2 udptl t38\n"},
        {"hold", "m=audio 1 RTP/AVP 0\na=sendonly\n", pcmu + "a=sendrecv\n", pcmu + "a=recvonly\n"},
        {"hold on both sides", "a=sendonly\nm=audio 1 RTP/AVP 0\n", pcmu + "a=sendonly\n", pcmu + "a=inactive\n"},
        {"a listener", "m=audio 1 RTP/AVP 0\na=recvonly\n", pcmu, pcmu + "a=sendonly\n"},
        {"inactive", "m=audio 1 RTP/AVP 0\na=inactive\n", pcmu + "a=recvonly\n", pcmu + "a=inactive\n"},
        {"no common codec", "m=audio 1 RTP/AVP 18 96\na=rtpmap:96 telephone-event/8000\n", phone, "",
         XQMEDIA_SDPNEG_NOANSCODEC},
        {"only a malformed rtpmap", "m=audio 1 RTP/AVP 97\na=rtpmap:97 speex\n", phone, "", XQMEDIA_SDPNEG_NOANSCODEC},
        {"only telephone events that we lack", "m=audio 1 RTP/AVP 96\na=rtpmap:96 telephone-event/8000\n", pcmu, "",
         XQMEDIA_SDPNEG_NOANSCODEC},
        {"no common name", "m=image 1 udptl x\n", "m=image 2 udptl t38\n", "", XQMEDIA_SDPNEG_NOANSUNKNOWN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Makes answer() create a negotiator, so no row inherits the origin or the streams of the
        // row before.
        neg = nullptr;
        ASSERT_EQ(answer(c.offer, c.local), c.status);
        if (c.status == XQ_SUCCESS) {
            EXPECT_EQ(printed_media(local()), c.answer);
            // The local text says version 1, and answering with it raises that to 2.
            EXPECT_EQ(local()->origin.version, 2U);
            EXPECT_FALSE(xqmedia_sdp_neg_was_answer_remote(neg));
        }
    }
}

// After an answer both active descriptions keep the same lines and formats, but each side its own
// payload numbers. An RTP/SAVP answer to an RTP/AVP offer is accepted here, while plain udp is an
// error.
TEST_F(SdpNegotiation, AppliesAnswers)
{
    // `remote` defaults to the answer as received, so a row gives it only where negotiation
    // changes the answer, and it must be declared after `answer`. In the first row 99 was not
    // offered, so it goes together with its rtpmap and fmtp. A line that the answer leaves out
    // comes back with port 0 at its offered place.
    const struct {
        const char *name;
        std::string offer, answer, local, remote = answer;
        xq_status status = XQ_SUCCESS;
    } cases[]{
        {"the answer's order, without what was not offered", phone,
         "m=audio 1 RTP/AVP 8 99 0\na=rtpmap:99 x/1\na=fmtp:99 y\n", "m=audio 2 RTP/AVP 8 0\n",
         "m=audio 1 RTP/AVP 8 0\n"},
        {"each side keeps its own numbers", phone, "m=audio 1 RTP/SAVP 110\na=rtpmap:110 SPEEX/8000/1\n",
         "m=audio 2 RTP/AVP 97\na=rtpmap:97 speex/8000\na=fmtp:97 vbr=on\n"},
        {"a malformed rtpmap matches nothing", phone, "m=audio 1 RTP/AVP 97 0\na=rtpmap:97 speex\n", pcmu,
         "m=audio 1 RTP/AVP 0\n"},
        {"a refused stream", pcmu + h261, pcmu + "m=video 0 RTP/AVP 31\n", pcmu + "m=video 0 RTP/AVP 31\n"},
        {"a stream without a common codec", pcmu + h261, pcmu + "m=video 1 RTP/AVP 32\n",
         pcmu + "m=video 0 RTP/AVP 31\n", pcmu + "m=video 0 RTP/AVP 32\n"},
        {"a last line left out", pcmu + h261, pcmu, pcmu + "m=video 0 RTP/AVP 31\n", pcmu + "m=video 0 RTP/AVP 31\n"},
        {"a first line left out", h261 + pcmu, pcmu, "m=video 0 RTP/AVP 31\n" + pcmu, "m=video 0 RTP/AVP 31\n" + pcmu},
        {"held by the answer", pcmu, pcmu + "a=sendonly\n", pcmu + "a=recvonly\n"},
        {"every stream refused", pcmu, "m=audio 0 RTP/AVP 0\n", "", "", XQMEDIA_SDPNEG_ENOMEDIA},
        {"no common codec", pcmu, "m=audio 1 RTP/AVP 8\n", "", "", XQMEDIA_SDPNEG_ENOMEDIA},
        {"another transport", pcmu, "m=audio 1 udp 0\n", "", "", XQMEDIA_SDPNEG_EINVANSTP},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        neg = nullptr;
        ASSERT_OK(offer(c.offer));
        ASSERT_EQ(be_answered(c.answer), c.status);
        EXPECT_TRUE(xqmedia_sdp_neg_was_answer_remote(neg));
        if (c.status == XQ_SUCCESS) {
            EXPECT_EQ(printed_media(local()), c.local);
            EXPECT_EQ(printed_media(remote()), c.remote);
            // A first offer goes out with the version of its text.
            EXPECT_EQ(local()->origin.version, 1U);
        }
    }
}

TEST_F(SdpNegotiation, ACallKeepsItsOriginAndCountsVersionsThroughFailures)
{
    const auto expect_active = [&](const std::string &media, unsigned version) {
        EXPECT_EQ(printed_media(local()), media);
        EXPECT_EQ(local()->origin.id, 7U);
        EXPECT_EQ(local()->origin.version, version);
    };

    // The failed call leaves a negotiator without an active description, so the offer after it has
    // nothing to modify.
    EXPECT_EQ(answer("m=audio 1 RTP/AVP 18\n", pcmu), XQMEDIA_SDPNEG_NOANSCODEC);
    EXPECT_EQ(offer(pcmu), XQMEDIA_SDPNEG_ENOACTIVE);
    ASSERT_OK(answer(pcmu, pcmu));
    expect_active(pcmu, 2);

    // This o= line follows the one from session_lines, yet the call goes on with id 7 and counts
    // from 2 to 3.
    ASSERT_OK(offer("o=other 99 99 IN IP4 h\n" + pcmu + "a=sendonly\n"));
    ASSERT_OK(be_answered(pcmu + "a=recvonly\n"));
    expect_active(pcmu + "a=sendonly\n", 3);

    ASSERT_OK(offer(pcmu));
    EXPECT_EQ(be_answered("m=audio 0 RTP/AVP 0\n"), XQMEDIA_SDPNEG_ENOMEDIA);
    EXPECT_EQ(answer("m=audio 1 RTP/AVP 18\n", pcmu), XQMEDIA_SDPNEG_NOANSCODEC);
    // A refused offer and an unanswerable one leave the active description as it was.
    expect_active(pcmu + "a=sendonly\n", 3);

    ASSERT_OK(offer(pcmu));
    ASSERT_OK(xqmedia_sdp_neg_cancel_offer(neg));
    // The version goes from 3 to 5, not 4: the attempts in between that came to nothing used up a
    // number.
    ASSERT_OK(answer(pcmu, "o=other 99 99 IN IP4 h\n" + pcmu));
    expect_active(pcmu, 5);

    // Offering the active description again unchanged does not raise the version.
    const xqmedia_sdp_session *again = nullptr;
    ASSERT_OK(xqmedia_sdp_neg_send_local_offer(provisional.get(), neg, &again));
    EXPECT_EQ(printed(again), printed(pending()));
    ASSERT_OK(be_answered(pcmu));
    expect_active(pcmu, 5);
}

// A new offer follows the order of the active lines, here audio then video. A type that is no
// longer wanted keeps its line with port 0, and an extra stream goes to the end. With
// ALLOW_MEDIA_CHANGE a line may change its type, so the new streams keep their own order.
TEST_F(SdpNegotiation, AReofferKeepsEveryLineInItsPlace)
{
    const std::string pcma = "m=audio 6 RTP/AVP 8\n";
    const std::string no_video = "m=video 0 RTP/AVP 31\n";
    const struct {
        std::string local, offered;
        unsigned options = 0;
    } cases[]{
        {pcmu + pcma, pcmu + no_video + pcma},
        {h261 + pcma, pcma + h261},
        {pcmu + pcma, pcmu + pcma, XQMEDIA_SDP_NEG_ALLOW_MEDIA_CHANGE},
        {h261, h261 + no_video, XQMEDIA_SDP_NEG_ALLOW_MEDIA_CHANGE},
    };
    ASSERT_OK(answer(pcmu + h261, pcmu + h261));
    for (const auto &c : cases) {
        ASSERT_OK(offer(c.local, c.options));
        EXPECT_EQ(printed_media(pending()), c.offered);
        // Returns to the same active description for the next row.
        ASSERT_OK(xqmedia_sdp_neg_cancel_offer(neg));
    }

    // Sixteen video lines are now active, one of them open. None can take audio, so the offer
    // would need a seventeenth line, which is over the limit.
    ASSERT_OK(answer(repeated(h261, 16), h261));
    EXPECT_EQ(offer(pcmu), XQ_ETOOMANY);
    EXPECT_EQ(xqmedia_sdp_neg_get_state(neg), XQMEDIA_SDP_NEG_STATE_DONE);
}

TEST_F(SdpNegotiation, ARefusedLineGetsAConnectionWhereTheSessionHasNone)
{
    // Parsed without session_lines, whose c= line would cover every stream. The refused audio line
    // shows our audio connection; video, which we lack, gets 127.0.0.1.
    const auto *own = parsed("o=- 1 1 IN IP4 h\ns=-\n" + pcmu + "c=IN IP4 10.0.0.2\n");
    ASSERT_OK(xqmedia_sdp_neg_create_with_remote_offer(pool, own, with_media("m=audio 0 RTP/AVP 0\n" + h261), &neg));
    ASSERT_OK(negotiate());
    EXPECT_EQ(printed_media(local()),
              "m=audio 0 RTP/AVP 0\nc=IN IP4 10.0.0.2\nm=video 0 RTP/AVP 31\nc=IN IP4 127.0.0.1\n");
}

TEST_F(SdpNegotiation, AFaultyDescriptionOrACallOutOfTurnChangesNothing)
{
    ASSERT_OK(answer(pcmu, pcmu));
    const std::string before = printed(local()) + printed(remote());

    // Neither text gets past validation: 96 is dynamic and has no rtpmap, and 200 is above the
    // highest payload number, 127.
    EXPECT_EQ(offer("m=audio 2 RTP/AVP 96\n"), XQMEDIA_SDP_EMISSINGRTPMAP);
    EXPECT_EQ(answer("m=audio 1 RTP/AVP 0 200\n", pcmu), XQMEDIA_SDP_EINPT);
    EXPECT_EQ(be_answered(pcmu), XQMEDIA_SDPNEG_EINSTATE);
    EXPECT_EQ(xqmedia_sdp_neg_cancel_offer(neg), XQMEDIA_SDPNEG_EINSTATE);
    // This also resets the provisional pool, so the comparison below would show if an active
    // description still had its memory there.
    EXPECT_EQ(negotiate(), XQMEDIA_SDPNEG_EINSTATE);
    EXPECT_EQ(printed(local()) + printed(remote()), before);

    ASSERT_OK(offer(pcmu));
    // While our own offer waits for its answer, an offer from the other side is refused and the
    // state stays.
    EXPECT_EQ(answer(pcmu, pcmu), XQMEDIA_SDPNEG_EINSTATE);
    EXPECT_STREQ(xqmedia_sdp_neg_state_str(xqmedia_sdp_neg_get_state(neg)), "STATE_LOCAL_OFFER");
}

TEST_F(SdpNegotiation, MatchesFormatsByNumberOrByRtpmap)
{
    // The matcher takes positions in the format list, not payload numbers: position 0 is 97 here
    // and 110 on the other side.
    const xqmedia_sdp_media *ours = with_media(phone)->media[0];
    const xqmedia_sdp_media *theirs =
        with_media("m=audio 1 RTP/AVP 110 0 97 98\na=rtpmap:110 SPEEX/8000\na=rtpmap:97 speex\n")->media[0];

    EXPECT_OK(xqmedia_sdp_neg_fmt_match(ours, 0, theirs, 0));
    EXPECT_OK(xqmedia_sdp_neg_fmt_match(ours, 1, theirs, 1));
    EXPECT_EQ(xqmedia_sdp_neg_fmt_match(ours, 0, theirs, 1), XQMEDIA_SDP_EFORMATNOTEQUAL);
    // Both are number 97, but the malformed rtpmap keeps them from matching.
    EXPECT_EQ(xqmedia_sdp_neg_fmt_match(ours, 0, theirs, 2), XQMEDIA_SDP_EFORMATNOTEQUAL);
    // Number 98 has no rtpmap at all, which validation would have rejected earlier, hence a
    // different status.
    EXPECT_EQ(xqmedia_sdp_neg_fmt_match(ours, 0, theirs, 3), XQ_EBUG);
}

} // namespace
