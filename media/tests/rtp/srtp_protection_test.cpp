/*
 * Protects packets with one SRTP transport and hands them to a second by hand. What the sender
 * puts out is recorded in near_end, and goes no further until a test delivers it through far_end;
 * what the receiver accepts ends up in sink. The gap lets tests alter, repeat, hold back or
 * reorder packets. Both transports keep rollover counts and replay lists between calls, so the
 * sequence numbers and the order of sending and restarting decide the results.
 */
#include "media_rig.hpp"
#include "recorded_wire.hpp"

#include <tests/support/log_capture.hpp>

#include <algorithm>

using namespace xq::test;

namespace {

// Eight octets: the length field of 1 counts the four-octet words after the first.
const packet report = from_hex<packet>("81c90001 00000001");

xqmedia_srtp_crypto crypto(std::uint8_t key_byte, unsigned flags = 0, xq_str suite = "AES_CM_128_HMAC_SHA1_80")
{
    xqmedia_srtp_crypto made{.name = suite, .flags = flags};
    // A 16-octet key and a 14-octet salt, as the AES_CM_128 suites need. Different key bytes give
    // different keys.
    made.key.resize(30);
    std::ranges::fill(made.key, key_byte);
    return made;
}

packet plain(std::uint16_t seq, std::uint32_t ssrc = 1)
{
    return rtp_packet({.seq = seq, .ssrc = ssrc}, packet(20, 0x55));
}

class SrtpProtection : public media_rig {
protected:
    SrtpProtection()
    {
        EXPECT_OK(xqmedia_transport_attach(receiver.get(), loopback(9), {}, sink.receiver()));
        start(crypto(1));
    }

    // The sending crypto comes first and the receiving one second, so the two calls mirror each
    // other. Tests vary the sender's key, while crypto(2) serves the way back.
    void start(const xqmedia_srtp_crypto &shared)
    {
        EXPECT_OK(xqmedia_transport_srtp_start(sender.get(), shared, crypto(2)));
        EXPECT_OK(xqmedia_transport_srtp_start(receiver.get(), crypto(2), shared));
    }

    // Gives back the packet as it left the sender. The receiver has not seen it yet.
    packet protect(const packet &rtp)
    {
        EXPECT_OK(xqmedia_transport_send_rtp(sender.get(), rtp));
        return near_end.rtp.back();
    }

    packet protect_report()
    {
        EXPECT_OK(xqmedia_transport_send_rtcp(sender.get(), report));
        return near_end.rtcp.back();
    }

    // Taking the packets also empties the sink, so each call judges only its own delivery.
    bool accepted(const packet &srtp)
    {
        far_end.deliver_rtp(srtp);
        return !sink.take_rtp().empty();
    }

    // Flips one bit just behind the RTP header, in a copy. In the protected report, octet 12 lies
    // after the 8 of the report and the 4 of the SRTCP index, so there it breaks the tag.
    static packet tampered(packet srtp)
    {
        srtp[XQMEDIA_RTP_HEADER_SIZE] ^= 1;
        return srtp;
    }

    // The wires and the sink are declared before the transports that use them, and so outlive
    // them.
    recorded_wire near_end;
    wire_transport far_end;
    packet_sink sink;
    xqmedia::owned_transport sender = srtp_transport(&near_end, XQMEDIA_SRTP_MANDATORY);
    xqmedia::owned_transport receiver = srtp_transport(&far_end, XQMEDIA_SRTP_MANDATORY);
};

TEST_F(SrtpProtection, SuiteAndFlagsDecideWhatIsHiddenAndHowLongTheTagIs)
{
    // The RTP tag takes 10 or 4 octets by suite. SRTCP keeps the 10-octet tag under both suites
    // and adds a 4-octet index, hence 14, and the index stays even when there is no tag.
    const struct {
        xqmedia_srtp_crypto crypto;
        bool encrypted;
        std::size_t rtp_growth, rtcp_growth;
    } cases[] = {
        {crypto(1), true, 10, 14},
        {crypto(1, 0, "AES_CM_128_HMAC_SHA1_32"), true, 4, 14},
        {crypto(1, XQMEDIA_SRTP_NO_ENCRYPTION), false, 10, 14},
        {crypto(1, XQMEDIA_SRTP_NO_AUTHENTICATION), true, 0, 4},
        {{}, false, 0, 4},
    };
    for (const auto &c : cases) {
        // Number 1 is sent again in every case and must be accepted, so a changed crypto may not
        // inherit the replay list of the case before.
        start(c.crypto);
        packet srtp = protect(plain(1));
        EXPECT_EQ(srtp.size(), plain(1).size() + c.rtp_growth);
        // The tag is left out of the comparison. The RTP header travels in the clear, so a
        // difference comes from the payload.
        EXPECT_EQ(!std::equal(srtp.begin(), srtp.end() - c.rtp_growth, plain(1).begin()), c.encrypted);
        EXPECT_EQ(protect_report().size(), report.size() + c.rtcp_growth);

        // At an odd address, as it may lie inside a relay's framing.
        srtp.insert(srtp.begin(), 0);
        far_end.deliver_rtp(xq::bytes{srtp}.subspan(1));
        far_end.deliver_rtcp(near_end.rtcp.back());
        EXPECT_EQ(sink.take_rtp(), std::vector(1, plain(1)));
        EXPECT_EQ(sink.take_rtcp(), std::vector(1, report));
    }
}

TEST_F(SrtpProtection, ForgedAndReplayedPacketsAreDroppedAndTheRestGoesOn)
{
    // The last number before the wrap, so that the loop below starts with a rollover.
    const packet first = protect(plain(65535));
    EXPECT_TRUE(accepted(first));
    EXPECT_FALSE(accepted(first));
    EXPECT_FALSE(accepted(plain(0)));

    for (std::uint16_t seq = 0; seq < 20; ++seq) {
        const packet next = protect(plain(seq));
        // The forgery comes first: if it moved the receiver's rollover count, the genuine packet
        // behind it would fail.
        EXPECT_FALSE(accepted(tampered(next)));
        EXPECT_TRUE(accepted(next)) << "the rollover count must survive";
        EXPECT_FALSE(accepted(next));

        packet far_behind = next;
        // Replaces the high octet of the sequence number: 3 becomes 0xf003, which is 4096 behind
        // across the wrap.
        far_behind[2] = 0xf0;
        EXPECT_FALSE(accepted(far_behind));
    }

    const packet srtcp = protect_report();
    far_end.deliver_rtcp(tampered(srtcp));
    EXPECT_TRUE(sink.take_rtcp().empty());
    far_end.deliver_rtcp(srtcp);
    EXPECT_EQ(sink.take_rtcp().size(), 1u);
    far_end.deliver_rtcp(srtcp);
    EXPECT_TRUE(sink.take_rtcp().empty());
}

TEST_F(SrtpProtection, APeerMayStartItsNumberingAgainOnlyJustAfterItsKeyIsNegotiated)
{
    // A peer that has forgotten its context, as one started afresh has.
    const auto renumbered = [&](std::uint16_t seq) {
        sender = srtp_transport(&near_end, XQMEDIA_SRTP_MANDATORY);
        EXPECT_OK(xqmedia_transport_srtp_start(sender.get(), crypto(1), crypto(2)));
        return protect(plain(seq));
    };

    // 9000 sets the mark, and the jump back to 5000 is forgiven because the key is new. After 100
    // packets from 5000 on, the jump to 1000 is not.
    EXPECT_TRUE(accepted(protect(plain(9000))));
    EXPECT_TRUE(accepted(renumbered(5000)));
    for (std::uint16_t seq = 5001; seq < 5100; ++seq)
        EXPECT_TRUE(accepted(protect(plain(seq))));
    EXPECT_FALSE(accepted(renumbered(1000)));

    start(crypto(1));
    EXPECT_FALSE(accepted(protect(plain(1001)))) << "a negotiation that keeps the key starts no probation";
}

// Later, such a peer has every packet refused as a replay, and its audio is lost: that is said once, and not for the
// packets of a stranger who numbers them in the past.
TEST_F(SrtpProtection, APeerThatStartsItsNumberingAgainLaterIsToldOfOnce)
{
    const log_capture log{3};
    const std::string told =
        "Dropping the peer's SRTP packets as replays: it has started its numbering again under the "
        "same key";
    const auto renumber = [&] {
        sender = srtp_transport(&near_end, XQMEDIA_SRTP_MANDATORY);
        EXPECT_OK(xqmedia_transport_srtp_start(sender.get(), crypto(1), crypto(2)));
    };

    EXPECT_TRUE(accepted(protect(plain(9000))));
    renumber();
    // Two hundred accepted packets use up the time in which a new start is forgiven.
    for (std::uint16_t seq = 5000; seq < 5200; ++seq)
        ASSERT_TRUE(accepted(protect(plain(seq)))) << "just after the key was negotiated";

    for (std::uint16_t seq = 100; seq < 400; ++seq) {
        packet forged = plain(seq);
        // Ten octets in place of the tag give the forgery the size of a genuine packet, so that it
        // fails by its content and not by its length.
        forged.resize(forged.size() + 10, 0x55);
        EXPECT_FALSE(accepted(forged));
    }
    EXPECT_FALSE(log.contains(told)) << log.text();

    // These packets carry good tags and are refused only for their old numbers, which tells them
    // from the stranger's. A thousand of them must give one message.
    renumber();
    for (std::uint16_t seq = 1000; seq < 2000; ++seq)
        ASSERT_FALSE(accepted(protect(plain(seq))));
    EXPECT_EQ(log.count(told), 1u) << log.text();
    EXPECT_TRUE(log.contains("its audio is lost until it sends a new key"));
}

/// RFC 3711, 3.3.2: the replay list and the rollover count belong to the key, so media started again under the same
/// keys, as a hold and resume does, take none of the call's packets a second time.
TEST_F(SrtpProtection, PacketsRecordedInACallAreNotTakenAgainAfterARestartWithTheSameKeys)
{
    const struct {
        const char *restart;
        bool stops;
    } cases[] = {{"a new offer and answer, as for a hold or a resume", false}, {"media stopped and started", true}};
    // Each case has a source of its own, so its numbers can start at 1000 again without meeting
    // those of the case before.
    std::uint32_t ssrc = 10;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.restart);
        negotiate(sender.get(), receiver.get());
        const xqmedia_srtp_info keys = *info_of(receiver.get()).srtp;
        std::vector<packet> recorded;
        for (std::uint16_t seq = 1000; seq < 1300; ++seq) {
            recorded.push_back(protect(plain(seq, ssrc)));
            EXPECT_TRUE(accepted(recorded.back()));
        }

        if (c.stops) {
            EXPECT_OK(xqmedia_transport_media_stop(receiver.get()));
            EXPECT_OK(xqmedia_transport_media_stop(sender.get()));
        }
        negotiate(sender.get(), receiver.get());
        // Without the same keys the refusals below would prove nothing, as the old packets would
        // fail for their tags.
        ASSERT_EQ(info_of(receiver.get()).srtp->rx_crypto, keys.rx_crypto);
        ASSERT_EQ(info_of(receiver.get()).srtp->tx_crypto, keys.tx_crypto);

        EXPECT_EQ(std::ranges::count_if(recorded, [&](const packet &srtp) { return accepted(srtp); }), 0);
        EXPECT_TRUE(accepted(protect(plain(1300, ssrc)))) << "the peer goes on";
        // Compares only the size: the tag is still added, so our own sending is protected after
        // the restart.
        EXPECT_EQ(protect(plain(1301, ssrc)).size(), recorded.back().size()) << "and so do we";
        ++ssrc;
    }
}

TEST_F(SrtpProtection, ANewKeyOfThePeersNeverMakesOursRepeatItsKeystream)
{
    const packet before = protect_report();
    ASSERT_OK(xqmedia_transport_srtp_start(sender.get(), crypto(1), crypto(3)));
    // The report is the same and so is our key, so the two differ only if the SRTCP index has gone
    // on. Starting it afresh would use the same keystream twice.
    EXPECT_NE(protect_report(), before);
}

TEST_F(SrtpProtection, OurKeystreamIsNotRepeatedWhenMediaStopAndStartUnderTheSameKey)
{
    const packet first = protect(plain(1));
    // Counted in 32 bits, as a 16-bit counter would never pass 0xffff. The last step sends number
    // 0, so the 1 sent below belongs to the second round.
    for (std::uint32_t seq = 2; seq <= 0x10000; ++seq)
        protect(plain(static_cast<std::uint16_t>(seq)));

    EXPECT_OK(xqmedia_transport_media_stop(sender.get()));
    EXPECT_OK(xqmedia_transport_srtp_start(sender.get(), crypto(1), crypto(2)));
    // The same number again, after the rollover: a context made afresh would take it for the first packet's.
    EXPECT_NE(protect(plain(1)), first);
}

TEST_F(SrtpProtection, TheLargestPacketsFromSeveralThreadsAllLeaveIntact)
{
    // The wire's callback runs in the sending threads, so the list needs a lock.
    std::mutex mutex;
    std::vector<packet> sent;
    near_end.on_rtcp = [&](xq::bytes srtcp) {
        const std::lock_guard guard{mutex};
        sent.push_back(to_packet(srtcp));
    };

    packet large = report;
    large.resize(1490, 0x55);
    const auto send = [&] {
        for (int i = 0; i < 40; ++i)
            EXPECT_OK(xqmedia_transport_send_rtcp(sender.get(), large));
    };
    {
        // The threads are joined at the end of the block, so the list is complete and can be read
        // without the lock.
        const std::jthread one{send}, two{send}, three{send};
    }

    for (const packet &srtcp : sent) {
        far_end.deliver_rtcp(srtcp);
        // Threads that shared a buffer while encrypting would damage each other's packets, and
        // those would fail here.
        EXPECT_EQ(sink.take_rtcp(), std::vector(1, large));
    }
    // One octet more than the reports above, and refused before anything is sent.
    EXPECT_EQ(xqmedia_transport_send_rtp(sender.get(), packet(1491)), XQ_ETOOBIG);
}

} // namespace
