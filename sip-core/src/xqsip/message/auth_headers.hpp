// The headers of digest authentication (RFC 3261 22, RFC 2617). Values are held without their quotes.
//
// A header of any scheme but Digest can be neither cloned nor printed, and the parser passes over such a challenge or
// credential.
#pragma once

#include <xqsip/message/header.hpp>
#include <xqsip/message/param.hpp>

inline constexpr xq_str XQSIP_DIGEST_SCHEME = "Digest";

/// WWW-Authenticate and Proxy-Authenticate.
struct xqsip_auth_chal_hdr : xqsip_hdr {
    static const xqsip_hdr_vptr operations;
    xq_str scheme;
    xq_str realm;
    xqsip_param_list other_params;
    xq_str domain;
    xq_str nonce;
    xq_str opaque;
    bool stale = false;
    xq_str algorithm;
    xq_str qop;
};

/// Authorization and Proxy-Authorization.
struct xqsip_auth_cred_hdr : xqsip_hdr {
    static const xqsip_hdr_vptr operations;
    xq_str scheme;
    xq_str realm;
    xqsip_param_list other_params;
    xq_str username;
    xq_str nonce;
    xq_str uri;
    xq_str response;
    xq_str algorithm;
    xq_str cnonce;
    xq_str opaque;
    xq_str qop;
    xq_str nc;
};

[[nodiscard]] xqsip_auth_cred_hdr *xqsip_authorization_hdr_create(xq_pool *pool);
[[nodiscard]] xqsip_auth_cred_hdr *xqsip_proxy_authorization_hdr_create(xq_pool *pool);
[[nodiscard]] xqsip_auth_chal_hdr *xqsip_www_authenticate_hdr_create(xq_pool *pool);
[[nodiscard]] xqsip_auth_chal_hdr *xqsip_proxy_authenticate_hdr_create(xq_pool *pool);
