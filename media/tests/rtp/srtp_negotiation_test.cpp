/*
 * Takes an SRTP transport over UDP through SDP offers and answers and checks whether media start,
 * and whether they are protected. The fixture's answer() and offer() each build a new transport,
 * run the negotiation calls in order and pass the status to conclude(), which also tries to send a
 * packet. Later tests call the transport directly to repeat parts of an exchange on one that is
 * already running, where keys must survive. The last two need no exchange: they check the parsing
 * of crypto attributes and the settings that a transport is created with.
 */
#include "media_rig.hpp"

#include <media/tests/support/wire_transport.hpp>
#include <tests/support/log_capture.hpp>
#include <tests/support/steering.hpp>

#include <algorithm>

using namespace xq::test;

namespace {

// The values also serve as indexes: the tables below list their outcomes in this order and are
// read as expected[use].
constexpr auto disabled = XQMEDIA_SRTP_DISABLED, optional = XQMEDIA_SRTP_OPTIONAL, mandatory = XQMEDIA_SRTP_MANDATORY;

const std::string avp = "m=audio 5000 RTP/AVP 0\n";
const std::string savp = "m=audio 5000 RTP/SAVP 0\n";
const std::string suite_80 = "AES_CM_128_HMAC_SHA1_80";
const std::string suite_32 = "AES_CM_128_HMAC_SHA1_32";
// 40 base64 characters stand for 30 octets, the 16 of the key and 14 of the salt that the
// AES_CM_128 suites need.
const std::string key(40, 'k');

// Ends in a newline, so that attributes can be strung together after a media line.
std::string crypto(int tag, const std::string &suite = suite_80, const std::string &inline_key = key)
{
    return "a=crypto:" + std::to_string(tag) + " " + suite + " inline:" + inline_key + "\n";
}

/// What comes of an exchange: a status, or success and whether the media is protected.
struct outcome {
    xq_status status = XQ_SUCCESS;
    bool secure = false;

    bool operator==(const outcome &) const = default;
};

// A refusal is written as outcome{status}, which leaves secure false, so a failed exchange must
// also leave SRTP inactive.
constexpr outcome plain{}, secure{.secure = true};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// outcome.
void PrintTo(const outcome &result, std::ostream *out)
{
    *out << xq::status_text{result.status}.c_str() << (result.secure ? ", secure" : "");
}

class SrtpNegotiation : public media_rig {
protected:
    /// Over UDP, whose own check of the protocol plays a part.
    xqmedia_transport *renew(xqmedia_srtp_use use)
    {
        // Closed before the clock is moved, so that the second passes after the old socket has
        // gone.
        transport.reset();
        // The I/O queue hands out a closed socket's key again only after a while.
        clock.advance(std::chrono::seconds{1});
        // The fixture gives up the UDP transport here and from then on owns only the SRTP
        // transport around it.
        transport = srtp_transport(udp_transport().release(), use);
        EXPECT_OK(xqmedia_transport_attach(transport.get(), loopback(5000), {}, {}));
        return transport.get();
    }

    // Plays the answering side: the offer is known from media_create on, and encode_sdp writes our
    // answer into local before media_start compares the two. The steps sit in a lambda so that
    // XQ_TRY can leave at the first failure and still hand its status to conclude().
    outcome answer(xqmedia_srtp_use use, const std::string &offered)
    {
        const xqmedia_sdp_session *offer = sdp(offered);
        local = local_sdp(renew(use));
        return conclude([&] {
            XQ_TRY(xqmedia_transport_media_create(transport.get(), pool(), 0, offer, 0));
            XQ_TRY(xqmedia_transport_encode_sdp(transport.get(), pool(), local, offer, 0));
            return xqmedia_transport_media_start(transport.get(), pool(), local, offer, 0);
        }());
    }

    // Plays the offering side: a null remote description tells media_create that the offer is
    // ours, and the peer's answer is seen only by media_start.
    outcome offer(xqmedia_srtp_use use, const std::string &answered)
    {
        EXPECT_OK(xqmedia_transport_media_create(renew(use), pool(), 0, nullptr, 0));
        local = encoded_sdp(transport.get());
        const xq_status status = xqmedia_transport_media_start(transport.get(), pool(), local, sdp(answered), 0);
        // A refused answer must set the port of our media line to 0, and an accepted one must
        // leave it alone.
        EXPECT_EQ(local->media[0]->desc.port == 0, status != XQ_SUCCESS);
        return conclude(status);
    }

    // Reads the SRTP state, then tries to send. With SRTP in use, a failed negotiation must block
    // sending with XQ_EINVALIDOP, so that no media leave unprotected. With SRTP disabled the
    // result of the send is not judged.
    outcome conclude(xq_status status)
    {
        const xqmedia_srtp_info info = *info_of(transport.get()).srtp;
        const xq_status sent = xqmedia_transport_send_rtp(transport.get(), rtp_packet({.ssrc = 1}, {1}));
        if (info.use != disabled) {
            EXPECT_EQ(sent, status == XQ_SUCCESS ? XQ_SUCCESS : XQ_EINVALIDOP) << "nothing leaves after a failure";
        }
        return {status, info.active};
    }

    // Declared before the transport and so destroyed after it.
    steered_clock clock;
    xqmedia::owned_transport transport;
    // Our own description in the latest exchange, set by answer() and offer() and read by the
    // tests afterwards.
    xqmedia_sdp_session *local = nullptr;
};

TEST_F(SrtpNegotiation, EachUseAnswersEachKindOfOffer)
{
    constexpr outcome wrong_protocol{XQMEDIA_SRTP_ESDPINTRANSPORT};
    // For RTP/SAVP offers that are faulty in themselves: disabled use stops at the protocol,
    // whatever the crypto lines say, and the other two report the fault.
    const auto refused = [&](xq_status status) { return std::array{wrong_protocol, outcome{status}, outcome{status}}; };
    // Optional use takes up a crypto line even under RTP/AVP, and falls back to plain media there
    // if it knows no suite. Under RTP/SAVP there is no such fallback: the same unknown suite is an
    // error. Mandatory use refuses RTP/AVP even with a good crypto line.
    const std::pair<std::string, std::array<outcome, 3>> cases[] = {
        {avp, {plain, plain, wrong_protocol}},
        {avp + crypto(1), {plain, secure, wrong_protocol}},
        {avp + crypto(1, "F8_128_HMAC_SHA1_80"), {plain, plain, wrong_protocol}},
        {avp + "a=inactive\n", {plain, plain, wrong_protocol}},
        {savp + crypto(1), {wrong_protocol, secure, secure}},
        {savp + crypto(1) + "a=inactive\n", {wrong_protocol, secure, secure}},
        {savp, refused(XQMEDIA_SRTP_ESDPREQCRYPTO)},
        {savp + crypto(1, "F8_128_HMAC_SHA1_80"), refused(XQMEDIA_SRTP_ENOTSUPCRYPTO)},
        {savp + crypto(1) + crypto(1, suite_32), refused(XQMEDIA_SRTP_ESDPDUPCRYPTOTAG)},
        {savp + crypto(1, suite_80, "c2hvcnQ="), refused(XQMEDIA_SRTP_EINKEYLEN)},
        {savp + crypto(1) + "a=crypto:2\n", refused(XQMEDIA_SDP_EINATTR)},
    };
    for (const auto &[offered, expected] : cases) {
        for (const auto use : {disabled, optional, mandatory})
            EXPECT_EQ(answer(use, offered), expected[use]) << "use " << use << "\n" << offered;
    }
}

TEST_F(SrtpNegotiation, EachUseJudgesEachKindOfAnswer)
{
    // With SRTP disabled we offered no crypto, so an answer that brings one is unwanted. The wrong
    // protocol has another status here than for an offer.
    constexpr outcome unwanted{XQMEDIA_SRTP_ESDPINCRYPTO}, wrong_protocol{XQMEDIA_SDP_EINPROTO};
    const auto refused = [&](xq_status status) { return std::array{unwanted, outcome{status}, outcome{status}}; };
    // Our offer has tag 1 for the 80-bit suite and tag 2 for the 32-bit one. So tags 0 and 3 name
    // nothing that we offered, and tag 2 with the 80-bit suite is a mismatch. Two crypto lines are
    // refused even though each matches, since an answer must choose one.
    const std::pair<std::string, std::array<outcome, 3>> cases[] = {
        {avp, {plain, plain, wrong_protocol}},
        {avp + crypto(1), {unwanted, secure, wrong_protocol}},
        {savp + crypto(2, suite_32), {unwanted, secure, secure}},
        {savp, {plain, plain, {XQMEDIA_SRTP_ESDPREQCRYPTO}}},
        {savp + crypto(1) + crypto(2, suite_32), refused(XQMEDIA_SRTP_ESDPAMBIGUEANS)},
        {savp + crypto(3), refused(XQMEDIA_SRTP_ESDPINCRYPTOTAG)},
        {savp + crypto(0), refused(XQMEDIA_SRTP_ESDPINCRYPTOTAG)},
        {savp + crypto(2), refused(XQMEDIA_SRTP_ECRYPTONOTMATCH)},
        {savp + crypto(1, suite_80, "===="), refused(XQMEDIA_SRTP_EINKEYLEN)},
    };
    for (const auto &[answered, expected] : cases) {
        for (const auto use : {disabled, optional, mandatory})
            EXPECT_EQ(offer(use, answered), expected[use]) << "use " << use << "\n" << answered;
    }
}

TEST_F(SrtpNegotiation, MandatoryUseNeverStartsWithoutKeys)
{
    const xqmedia_sdp_session *offer = sdp(savp + crypto(1));
    // The description is never passed to encode_sdp, so it has no crypto line, and media_start
    // must notice that itself although the offer is good.
    local = local_sdp(renew(mandatory));
    ASSERT_OK(xqmedia_transport_media_create(transport.get(), pool(), 0, offer, 0));
    EXPECT_EQ(conclude(xqmedia_transport_media_start(transport.get(), pool(), local, offer, 0)),
              outcome{XQMEDIA_SRTP_ESDPREQCRYPTO});
    EXPECT_EQ(local->media[0]->desc.port, 0);
}

TEST_F(SrtpNegotiation, OffersFreshKeysAndKeepsToTheProfileThatThePeerChose)
{
    // Made before the exchange, so that it catches whatever is logged while the keys are made.
    const log_capture log;
    ASSERT_EQ(offer(optional, savp + crypto(1)), secure);
    const xqmedia_sdp_media &line = *local->media[0];
    EXPECT_EQ(line.desc.transport, "RTP/AVP");

    std::vector<xqmedia_srtp_crypto> offered;
    for (const xqmedia_sdp_attr *attr : line.attr) {
        std::uint32_t tag = 0;
        if (attr->name != "crypto")
            continue;
        ASSERT_OK(xqmedia_srtp_parse_crypto_attr(*attr, &offered.emplace_back(), &tag));
        // The vector has already grown by this entry, so the tags must run 1, 2 in the order of
        // the lines.
        EXPECT_EQ(tag, offered.size());
        EXPECT_EQ(std::ranges::count(offered.back().key, 0), 0);
        // The last 40 characters are the key in base64, which must not reach the log.
        EXPECT_FALSE(log.contains(attr->value.substr(attr->value.size() - 40)));
    }
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[1].name, suite_32);
    EXPECT_FALSE(std::ranges::equal(offered[0].key, offered[1].key));
    // The peer answered with tag 1, so we send with the first key that we offered.
    EXPECT_EQ(info_of(transport.get()).srtp->tx_crypto, offered[0]);

    // Encoding again must offer the same keys, now under RTP/SAVP as the peer answered. Once the
    // protocol is put back, the two texts have to be equal.
    std::string again = text(encoded_sdp(transport.get()));
    EXPECT_EQ(again.replace(again.find("RTP/SAVP"), 8, "RTP/AVP"), text(local));
}

TEST_F(SrtpNegotiation, AnswersTheFirstSuiteItKnowsUnderTheOfferedTag)
{
    // Tag 5 is passed over for its unknown suite, tag 7 matches despite its lower case, and tag 9
    // comes too late. The answer has the one line, with tag 7 and the suite's name in capitals.
    ASSERT_EQ(
        answer(optional, savp + crypto(5, "F8_128_HMAC_SHA1_80") + crypto(7, "aes_cm_128_hmac_sha1_32") + crypto(9)),
        secure);
    EXPECT_EQ(local->media[0]->desc.transport, "RTP/SAVP");
    EXPECT_EQ(occurrences(text(local), "a=crypto:"), 1u);
    EXPECT_EQ(occurrences(text(local), "a=crypto:7 " + suite_32 + " inline:"), 1u);
}

TEST_F(SrtpNegotiation, ASessionRefreshNeedsNothingOfEarlierDescriptions)
{
    renew(mandatory);
    {
        // The offer and answer live in this pool and go with it at the end of the block. A
        // transport that kept pointers into them would read freed memory in the refresh below,
        // which is why only a clone of the answer is carried out.
        const xq::owned_pool passing{xq_pool_create(runtime.factory(), "offer", 4000, 4000)};
        const xqmedia_sdp_session *offer = xqmedia_sdp_session_clone(passing.get(), sdp(savp + crypto(7)));
        xqmedia_sdp_session *answer = local_sdp(transport.get());
        ASSERT_OK(xqmedia_transport_media_create(transport.get(), passing.get(), 0, offer, 0));
        ASSERT_OK(xqmedia_transport_encode_sdp(transport.get(), passing.get(), answer, offer, 0));
        ASSERT_OK(xqmedia_transport_media_start(transport.get(), passing.get(), answer, offer, 0));
        local = xqmedia_sdp_session_clone(pool(), answer);
    }
    const xqmedia_srtp_info before = *info_of(transport.get()).srtp;
    // A refused offer in between must leave the running keys as they are for the refresh that
    // follows.
    EXPECT_EQ(xqmedia_transport_encode_sdp(transport.get(), pool(), local_sdp(transport.get()), sdp(avp), 0),
              XQMEDIA_SRTP_ESDPINTRANSPORT);

    ASSERT_OK(xqmedia_transport_media_start(transport.get(), pool(), local, sdp(savp + crypto(7)), 0));
    EXPECT_EQ(info_of(transport.get()).srtp->rx_crypto, before.rx_crypto);

    const std::string new_key = crypto(7, suite_80, std::string(40, 'n'));
    // Only the peer's key is new, so the receiving crypto changes and ours for sending stays.
    ASSERT_OK(xqmedia_transport_media_start(transport.get(), pool(), local, sdp(savp + new_key), 0));
    EXPECT_NE(info_of(transport.get()).srtp->rx_crypto, before.rx_crypto);
    EXPECT_EQ(info_of(transport.get()).srtp->tx_crypto, before.tx_crypto);
}

TEST_F(SrtpNegotiation, AnExchangeThatComesToNothingDoesNotSpoilTheNextRefresh)
{
    const std::string peers = savp + crypto(7, suite_32);
    // A null offer makes encode_sdp write an offer of our own. The other is a plain offer from the
    // peer, which optional use accepts.
    const xqmedia_sdp_session *const ours_then_a_plain_one[] = {nullptr, sdp(avp)};
    for (const xqmedia_sdp_session *offered : ours_then_a_plain_one) {
        ASSERT_EQ(answer(optional, peers), secure);
        const xqmedia_srtp_info before = *info_of(transport.get()).srtp;

        // Encoded into a throwaway description, so that local still holds the earlier answer. The
        // refresh pairs that with the peer's earlier offer, and must bring back the keys from
        // before.
        ASSERT_OK(xqmedia_transport_encode_sdp(transport.get(), pool(), local_sdp(transport.get()), offered, 0));
        ASSERT_OK(xqmedia_transport_media_start(transport.get(), pool(), local, sdp(peers), 0));

        const xqmedia_srtp_info after = *info_of(transport.get()).srtp;
        EXPECT_TRUE(after.active);
        EXPECT_EQ(after.tx_crypto, before.tx_crypto);
        EXPECT_EQ(after.rx_crypto, before.rx_crypto);
    }
}

TEST_F(SrtpNegotiation, CryptoAttributesAreReadStrictly)
{
    const struct {
        std::string value;
        xq_status status;
        const char *logged = "";
    } cases[] = {
        {"0 S INLINE:a2V5|2^20|1:4 KDR=1", XQ_SUCCESS},
        {"12  S  inline:a2V5 UNENCRYPTED_SRTCP", XQ_SUCCESS},
        {"", XQMEDIA_SDP_EINATTR, "Attribute crypto expecting tag"},
        {"01 S inline:a2V5", XQMEDIA_SDP_EINATTR},
        {"1x S inline:a2V5", XQMEDIA_SDP_EINATTR},
        {"1", XQMEDIA_SDP_EINATTR, "Attribute crypto expecting crypto suite"},
        {"1 S", XQMEDIA_SDP_EINATTR, "Attribute crypto expecting key method"},
        {"1 S uri:x", XQMEDIA_SDP_EINATTR, "Attribute crypto key method 'uri' not supported!"},
        {"1 S inline:", XQMEDIA_SDP_EINATTR, "Attribute crypto expecting key\n"},
        {"1 S inline:" + std::string(172, 'k'), XQMEDIA_SRTP_EINKEYLEN, "Key too long"},
    };
    // A new capture for each case, so that a message from an earlier one cannot satisfy the
    // search.
    for (const auto &c : cases) {
        const log_capture log;
        xqmedia_srtp_crypto parsed;
        std::uint32_t tag = 0;
        EXPECT_EQ(xqmedia_srtp_parse_crypto_attr({"crypto", c.value}, &parsed, &tag), c.status) << c.value;
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.value;
        // The parser must give the decoded octets rather than the base64 text, and leave the key
        // empty when it refuses the attribute.
        EXPECT_EQ(xq::as_str(parsed.key), c.status == XQ_SUCCESS ? "key" : "") << c.value;
    }
}

TEST_F(SrtpNegotiation, ASettingMustNameUsableCryptos)
{
    // Mandatory use needs at least one crypto, and a key that is given must fit its suite. With
    // SRTP disabled the list is not judged, so the unknown name passes.
    const std::pair<xqmedia_srtp_setting, xq_status> cases[] = {
        {{.use = mandatory}, XQMEDIA_SRTP_ESDPREQCRYPTO},
        {{.crypto = {{.name = "ROT13"}}}, XQMEDIA_SRTP_ENOTSUPCRYPTO},
        {{.crypto = {{.key = {1, 2, 3}, .name = suite_80}}}, XQMEDIA_SRTP_EINKEYLEN},
        {{.use = disabled, .crypto = {{.name = "ROT13"}}}, XQ_SUCCESS},
    };
    // Outlives the transports made in the loop, which are given a pointer to it.
    wire_transport member;
    for (const auto &[setting, status] : cases) {
        xqmedia::owned_transport created;
        EXPECT_EQ(xqmedia_transport_srtp_create(endpt, &member, &setting, created.out()), status);
    }
}

} // namespace
