/*
 * Writes and reads the value of an SDP "crypto" attribute, which carries a tag, a suite name and a
 * master key in base64. Both ways work on an xqmedia_srtp_crypto: generating fills in a missing
 * key and leaves it there for the caller to run with, while parsing takes the text field by field
 * and stops at the first one it can't accept. No state is kept between calls.
 */
#include <xqmedia/transport/srtp_crypto.hpp>

#include <xq/log.hpp>
#include <xq/random.hpp>
#include <xqlib-util/base64.hpp>
#include <xqmedia/errors.hpp>
#include <xqmedia/transport/media_line.hpp>

#include <algorithm>

namespace {

constexpr const char *sender = "transport_srtp";

/// Without a zero byte, for peers that treat a key as a C string.
void generate_key(xqmedia_srtp_crypto &crypto, std::size_t size)
{
    // Each round draws the whole key anew. A 30-byte key comes without a zero byte in about 89 of
    // 100 draws, so the loop seldom goes round more than twice.
    crypto.key.resize(size);
    do
        xq_random_bytes(crypto.key);
    while (std::ranges::count(crypto.key, 0) > 0);
}

xq_status missing(const char *part)
{
    XQ_LOG(4, sender, "Attribute crypto expecting %s", part);
    return XQMEDIA_SDP_EINATTR;
}

xq_status parse_tag(xq_str text, std::uint32_t *tag)
{
    if (text.empty())
        return missing("tag");
    // Zero itself is a tag, but a leading zero is refused: "0" gives 0, and "07" fails.
    const auto value = xqmedia::parse_decimal(text, UINT32_MAX);
    if (!value || (text.size() > 1 && text[0] == '0'))
        return XQMEDIA_SDP_EINATTR;
    *tag = *value;
    return XQ_SUCCESS;
}

xq_status decode_key(xq_str text, xqmedia_srtp_crypto &crypto)
{
    if (text.empty())
        return missing("key");
    if (xq_base64_decode_size(text.size()) > XQMEDIA_SRTP_MAX_KEY_SIZE) {
        XQ_LOG(4, sender, "Key too long");
        return XQMEDIA_SRTP_EINKEYLEN;
    }

    std::size_t size = 0;
    // The decoder writes into the vector's own storage, so that is opened to its full 128 bytes
    // first and cut to the decoded length afterwards.
    crypto.key.resize(XQMEDIA_SRTP_MAX_KEY_SIZE);
    const xq_status status = xq_base64_decode(text, crypto.key, &size);
    if (status != XQ_SUCCESS)
        XQ_LOG(4, sender, "Failed decoding crypto key from base64");
    crypto.key.resize(size);
    return status;
}

} // namespace

const xqmedia_srtp_suite *xqmedia_srtp_find_suite(xq_str name)
{
    for (const xqmedia_srtp_suite &suite : XQMEDIA_SRTP_SUITES)
        if (name.empty() ? suite.is_null() : xq::iequals(name, suite.name))
            return &suite;
    return nullptr;
}

bool xqmedia_srtp_crypto::operator==(const xqmedia_srtp_crypto &other) const
{
    return std::ranges::equal(key, other.key) && xq::iequals(name, other.name) && flags == other.flags;
}

xq_status xqmedia_srtp_generate_crypto_attr(xq::text_writer &out, xqmedia_srtp_crypto *crypto, std::uint32_t tag)
{
    const xqmedia_srtp_suite *suite = xqmedia_srtp_find_suite(crypto->name);
    if (!suite)
        return XQMEDIA_SRTP_ENOTSUPCRYPTO;
    if (suite->is_null())
        return XQ_SUCCESS;

    if (crypto->key.empty())
        generate_key(*crypto, suite->key_size);
    // A key that came with the setting is held to this too. Both real suites want 30 bytes, which
    // become 40 characters of base64.
    if (crypto->key.size() != suite->key_size)
        return XQMEDIA_SRTP_EINKEYLEN;

    std::array<char, xq_base64_encode_size(XQMEDIA_SRTP_MAX_KEY_SIZE)> encoded;
    std::size_t length = 0;
    if (const xq_status status = xq_base64_encode(crypto->key, encoded, &length); status != XQ_SUCCESS) {
        XQ_LOG(5, sender, "Failed encoding plain key to base64");
        return status;
    }

    out << tag << ' ' << suite->name << " inline:" << xq_str{encoded.data(), length};
    return out.ok() ? XQ_SUCCESS : XQ_ETOOSMALL;
}

xq_status xqmedia_srtp_parse_crypto_attr(const xqmedia_sdp_attr &attr, xqmedia_srtp_crypto *crypto, std::uint32_t *tag)
{
    xqmedia::field_reader fields{attr.value};
    XQ_TRY(parse_tag(fields.next(), tag));

    *crypto = {.name = fields.next()};
    if (crypto->name.empty())
        return missing("crypto suite");

    // In "1 AES_CM_128_HMAC_SHA1_80 inline:KEY|2^20|1:4" the method ends before the colon, which
    // accept() then takes, and the key ends at the first bar, so the rest is left unread.
    const xq_str method = fields.next(":");
    if (method.empty())
        return missing("key method");
    if (!xq::iequals(method, "inline")) {
        XQ_LOG(4, sender, "Attribute crypto key method '%.*s' not supported!", XQ_STR_ARG(method));
        return XQMEDIA_SDP_EINATTR;
    }

    fields.accept(':');
    return decode_key(fields.next("| \t"), *crypto);
}
