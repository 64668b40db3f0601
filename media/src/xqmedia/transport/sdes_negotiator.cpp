/*
 * Negotiates the SRTP keys of one media line through the crypto attributes of its SDP. configure()
 * comes first, since every later step reads the use and the suites that it stores. begin() and
 * encode() then note in offerer_ which side made the offer, and conclude() goes by that to read
 * the remote line as an answer or as an offer already answered. Both readings end in
 * pair_with_own(), which matches one of the peer's attributes with ours by tag. What conclude()
 * learns of the peer stays in peer_use_ and sets the profile of the next offer.
 */
#include <xqmedia/transport/sdes_negotiator_internal.hpp>

#include <xqmedia/errors.hpp>
#include <xqmedia/transport/media_line.hpp>

#include <algorithm>

namespace xqmedia {

namespace {

constexpr xq_str crypto_attr = "crypto";
constexpr std::size_t max_attr_size = 512;

bool is_secure(const xqmedia_sdp_media &line)
{
    return protocol_of(line) == XQMEDIA_TP_PROTO_RTP_SAVP;
}

xqmedia_sdp_attr_list crypto_attrs(const xqmedia_sdp_media &line)
{
    xqmedia_sdp_attr_list found = line.attr;
    found.erase_if([](const xqmedia_sdp_attr *attr) { return attr->name != crypto_attr; });
    return found;
}

xq_status add_crypto_attr(xq_pool *pool, xqmedia_sdp_media &line, xqmedia_srtp_crypto &crypto, std::uint32_t tag)
{
    xq::text_buffer<max_attr_size> value;
    XQ_TRY(xqmedia_srtp_generate_crypto_attr(value, &crypto, tag));
    // An empty text adds no attribute and is no failure. write_offer() has used up the tag by
    // then, so the tags on the line may have gaps.
    if (value.empty())
        return XQ_SUCCESS;
    return xqmedia_sdp_media_add_attr(&line, xqmedia_sdp_attr_create(pool, crypto_attr, value.str()));
}

/// Checks the peer's crypto against ours of the same suite, and frees it from the attribute that it was read from.
xq_status adopt_peer_crypto(xqmedia_srtp_crypto &peer, const xqmedia_srtp_crypto &own)
{
    if (!xq::iequals(peer.name, own.name))
        return XQMEDIA_SRTP_ECRYPTONOTMATCH;
    // The lookup is dereferenced unchecked: own.name must be a suite name that configure() has
    // accepted. The peer's key must fit exactly, whereas configure() cuts a longer key of ours.
    if (peer.key.size() != xqmedia_srtp_find_suite(own.name)->key_size)
        return XQMEDIA_SRTP_EINKEYLEN;
    peer.name = own.name;
    return XQ_SUCCESS;
}

xq_status deactivate_on_failure(xqmedia_sdp_media &line, xq_status status)
{
    if (status != XQ_SUCCESS)
        xqmedia_sdp_media_deactivate(&line);
    return status;
}

} // namespace

xq_status sdes_negotiator::configure(const xqmedia_srtp_setting &setting)
{
    use_ = peer_use_ = setting.use;
    if (use_ == XQMEDIA_SRTP_DISABLED)
        return XQ_SUCCESS;
    if (use_ == XQMEDIA_SRTP_MANDATORY && setting.crypto.empty())
        return XQMEDIA_SRTP_ESDPREQCRYPTO;

    own_cryptos_ = setting.crypto;
    for (xqmedia_srtp_crypto &crypto : own_cryptos_) {
        const xqmedia_srtp_suite *suite = xqmedia_srtp_find_suite(crypto.name);
        if (!suite)
            return XQMEDIA_SRTP_ENOTSUPCRYPTO;
        // An empty key passes and stays empty. With a key size of 30, a key of 20 bytes is refused
        // and one of 40 is cut to its first 30.
        if (!crypto.key.empty() && crypto.key.size() < suite->key_size)
            return XQMEDIA_SRTP_EINKEYLEN;
        crypto.name = suite->name;
        crypto.key.resize(std::min(crypto.key.size(), suite->key_size));
    }
    return XQ_SUCCESS;
}

xq_status sdes_negotiator::begin(const xqmedia_sdp_media *offer)
{
    offerer_ = !offer;
    if (!offer || xqmedia_sdp_media_find_attr(offer, "inactive"))
        return XQ_SUCCESS;
    return check_offered_protocol(*offer);
}

xq_status sdes_negotiator::encode(xq_pool *pool, xqmedia_sdp_media &local, const xqmedia_sdp_media *offer)
{
    // A failed answer turns the line off, while a failed offer leaves it as it is. Either failure
    // returns before offerer_ is updated.
    if (protocol_of(local) != XQMEDIA_TP_PROTO_OTHER)
        XQ_TRY(offer ? deactivate_on_failure(local, write_answer(pool, local, *offer)) : write_offer(pool, local));
    offerer_ = !offer;
    return XQ_SUCCESS;
}

xq_status sdes_negotiator::conclude(xqmedia_sdp_media &local, const xqmedia_sdp_media &remote,
                                    std::optional<agreement> &agreed)
{
    agreed.reset();
    // Set before the line is read, so it holds even when the reading fails; only the plain outcome
    // at the end lowers it to disabled.
    peer_use_ = is_secure(remote) ? XQMEDIA_SRTP_MANDATORY : XQMEDIA_SRTP_OPTIONAL;
    const xq_status status = offerer_ ? read_answer(local, remote, agreed) : read_answered_offer(local, remote, agreed);
    if (status != XQ_SUCCESS || agreed)
        return deactivate_on_failure(local, status);

    if (use_ == XQMEDIA_SRTP_MANDATORY)
        return deactivate_on_failure(local, XQMEDIA_SRTP_ESDPREQCRYPTO);
    // No keys were agreed and none were required: the call goes on without SRTP, and our next
    // offer uses the plain profile.
    peer_use_ = XQMEDIA_SRTP_DISABLED;
    return XQ_SUCCESS;
}

xq_status sdes_negotiator::check_offered_protocol(const xqmedia_sdp_media &offer) const
{
    // A secure offer clashes only with SRTP disabled, any other only with SRTP mandatory, so an
    // optional setting refuses neither.
    const xqmedia_srtp_use incompatible = is_secure(offer) ? XQMEDIA_SRTP_DISABLED : XQMEDIA_SRTP_MANDATORY;
    return use_ == incompatible ? XQMEDIA_SRTP_ESDPINTRANSPORT : XQ_SUCCESS;
}

xq_status sdes_negotiator::write_offer(xq_pool *pool, xqmedia_sdp_media &local)
{
    if (use_ == XQMEDIA_SRTP_DISABLED)
        return XQ_SUCCESS;

    // With optional use, the profile is secure only if the peer's last line was. The cryptos are
    // listed under the plain profile too.
    const bool secure = use_ == XQMEDIA_SRTP_MANDATORY || peer_use_ == XQMEDIA_SRTP_MANDATORY;
    local.desc.transport = secure ? secure_profile : plain_profile;
    // A line that already carries cryptos keeps them, so encoding it again neither doubles them
    // nor changes the keys told to the peer.
    if (xqmedia_sdp_media_find_attr(&local, crypto_attr))
        return XQ_SUCCESS;

    std::uint32_t tag = 0;
    for (xqmedia_srtp_crypto &crypto : own_cryptos_)
        XQ_TRY(add_crypto_attr(pool, local, crypto, ++tag));
    return XQ_SUCCESS;
}

xq_status sdes_negotiator::write_answer(xq_pool *pool, xqmedia_sdp_media &local, const xqmedia_sdp_media &offer)
{
    XQ_TRY(check_offered_protocol(offer));
    if (use_ == XQMEDIA_SRTP_DISABLED)
        return XQ_SUCCESS;

    local.desc.transport = use_ == XQMEDIA_SRTP_MANDATORY ? secure_profile : xq_str_dup(pool, offer.desc.transport);
    if (xqmedia_sdp_media_find_attr(&local, crypto_attr))
        return XQ_SUCCESS;

    choice chosen;
    XQ_TRY(choose_crypto(offer, chosen));
    if (!chosen.own) {
        // Under plain RTP/AVP the cryptos were only an extra, so the answer can do without one.
        // Any other profile fails, with an error that tells no crypto at all from none that we
        // support.
        if (protocol_of(offer) == XQMEDIA_TP_PROTO_RTP_AVP)
            return XQ_SUCCESS;
        return crypto_attrs(offer).empty() ? XQMEDIA_SRTP_ESDPREQCRYPTO : XQMEDIA_SRTP_ENOTSUPCRYPTO;
    }
    return add_crypto_attr(pool, local, *chosen.own, chosen.tag);
}

/// The first offered crypto whose suite this side has. All of them must be well-formed.
xq_status sdes_negotiator::choose_crypto(const xqmedia_sdp_media &offer, choice &chosen)
{
    xq::fixed_vector<std::uint32_t, XQMEDIA_MAX_SDP_ATTR> tags;
    for (const xqmedia_sdp_attr *attr : crypto_attrs(offer)) {
        xqmedia_srtp_crypto offered;
        std::uint32_t tag = 0;
        XQ_TRY(xqmedia_srtp_parse_crypto_attr(*attr, &offered, &tag));
        if (std::ranges::count(tags, tag) > 0)
            return XQMEDIA_SRTP_ESDPDUPCRYPTOTAG;
        tags.push_back(tag);

        // The loop goes on after a choice so that later attributes are still parsed and their tags
        // compared. The adopted copy is dropped here: the call only checks the key's length, and
        // conclude() reads the peer's key again.
        if (xqmedia_srtp_crypto *own = find_own_crypto(offered.name); own && !chosen.own) {
            XQ_TRY(adopt_peer_crypto(offered, *own));
            // The answer repeats the offer's tag: if tag 1 names a suite that we lack and tag 2
            // one that we have, we answer with tag 2.
            chosen = {own, tag};
        }
    }
    return XQ_SUCCESS;
}

xq_status sdes_negotiator::read_answer(const xqmedia_sdp_media &local, const xqmedia_sdp_media &answer,
                                       std::optional<agreement> &agreed)
{
    if (use_ == XQMEDIA_SRTP_MANDATORY && !is_secure(answer))
        return XQMEDIA_SDP_EINPROTO;

    const xqmedia_sdp_attr_list attrs = crypto_attrs(answer);
    if (attrs.empty())
        return XQ_SUCCESS;
    if (use_ == XQMEDIA_SRTP_DISABLED)
        return XQMEDIA_SRTP_ESDPINCRYPTO;

    XQ_TRY(pair_with_own(local, *attrs.front(), agreed));
    // The pair is filled in before this check, so a caller must go by the status and not by
    // whether there is an agreement.
    return attrs.size() > 1 ? XQMEDIA_SRTP_ESDPAMBIGUEANS : XQ_SUCCESS;
}

/// Finds the crypto that our answer has taken up. After a session refresh `offer` is really the peer's answer to that
/// same line, perhaps with a new key.
xq_status sdes_negotiator::read_answered_offer(const xqmedia_sdp_media &local, const xqmedia_sdp_media &offer,
                                               std::optional<agreement> &agreed)
{
    if (!xqmedia_sdp_media_find_attr(&local, crypto_attr))
        return XQ_SUCCESS;

    xq_status status = XQ_SUCCESS;
    // Our answer took up one tag, so attributes before it fail to pair. If we answered tag 2, tag
    // 1 gives a tag error, which the success of tag 2 overwrites; with no match, the last error
    // stands.
    for (const xqmedia_sdp_attr *attr : crypto_attrs(offer))
        if (!agreed)
            status = pair_with_own(local, *attr, agreed);
    return status;
}

xq_status sdes_negotiator::pair_with_own(const xqmedia_sdp_media &local, const xqmedia_sdp_attr &peers,
                                         std::optional<agreement> &agreed)
{
    xqmedia_srtp_crypto rx;
    std::uint32_t tag = 0;
    XQ_TRY(xqmedia_srtp_parse_crypto_attr(peers, &rx, &tag));

    const std::optional<xqmedia_srtp_crypto> tx = announced_crypto(local, tag);
    if (!tx)
        return XQMEDIA_SRTP_ESDPINCRYPTOTAG;
    XQ_TRY(adopt_peer_crypto(rx, *tx));
    agreed = {*tx, rx};
    return XQ_SUCCESS;
}

/// What our line has told the peer under the tag, with the flags that the setting has for that suite.
std::optional<xqmedia_srtp_crypto> sdes_negotiator::announced_crypto(const xqmedia_sdp_media &local, std::uint32_t tag)
{
    for (const xqmedia_sdp_attr *attr : crypto_attrs(local)) {
        xqmedia_srtp_crypto told;
        std::uint32_t told_tag = 0;
        if (xqmedia_srtp_parse_crypto_attr(*attr, &told, &told_tag) != XQ_SUCCESS || told_tag != tag)
            continue;
        // The key comes from the line, not from the setting, because the peer decrypts with what
        // it was told.
        if (const xqmedia_srtp_crypto *own = find_own_crypto(told.name))
            return xqmedia_srtp_crypto{.key = told.key, .name = own->name, .flags = own->flags};
    }
    return std::nullopt;
}

xqmedia_srtp_crypto *sdes_negotiator::find_own_crypto(xq_str suite_name)
{
    for (xqmedia_srtp_crypto &crypto : own_cryptos_)
        if (xq::iequals(crypto.name, suite_name))
            return &crypto;
    return nullptr;
}

} // namespace xqmedia
