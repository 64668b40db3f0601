// A user's credentials for a realm, and the digest that proves them (RFC 2617 3.2.2, MD5).
#pragma once

#include <xq/str.hpp>

#include <array>

enum xqsip_cred_data_type {
    XQSIP_CRED_DATA_PLAIN_PASSWD = 0,
    /// The data is HA1, as 32 lower-case hexadecimal digits.
    XQSIP_CRED_DATA_DIGEST = 1,
    /// Added to either; such a credential is refused.
    XQSIP_CRED_DATA_EXT_AKA = 0x10,
};

struct xqsip_cred_aka {
    xq_str k;
    xq_str op;
    xq_str amf;
};

struct xqsip_cred_info {
    /// "*" serves any realm that has no credential of its own.
    xq_str realm;
    xq_str scheme;
    xq_str username;
    /// Of xqsip_cred_data_type.
    int data_type = XQSIP_CRED_DATA_PLAIN_PASSWD;
    xq_str data;
    xqsip_cred_aka aka;

    bool is_aka() const { return data_type & XQSIP_CRED_DATA_EXT_AKA; }
};

[[nodiscard]] xqsip_cred_info xqsip_cred_info_dup(xq_pool *pool, const xqsip_cred_info &source);
/// 0 when they are equal, byte for byte.
int xqsip_cred_info_cmp(const xqsip_cred_info &a, const xqsip_cred_info &b);

/// What a digest covers beside the credential.
struct xqsip_digest_input {
    /// The challenge's, not the credential's.
    xq_str realm;
    xq_str nonce;
    xq_str method;
    xq_str uri;
    /// Empty for a challenge without qop, and the two below are then not used.
    xq_str qop;
    xq_str nc;
    xq_str cnonce;
};

/// 32 lower-case hexadecimal digits.
using xqsip_digest_text = std::array<char, 32>;

xqsip_digest_text xqsip_auth_calc_digest_response(const xqsip_cred_info &credential, const xqsip_digest_input &input);
