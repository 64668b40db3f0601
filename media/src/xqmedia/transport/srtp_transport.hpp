// SRTP (RFC 3711) around another media transport, the member, keyed through SDP's "crypto" attributes (RFC 4568).
//
// Until media_start has found keys, or has found that an optional SRTP is not wanted, nothing passes: sending gives
// XQ_EINVALIDOP. A packet that fails authentication or the replay check is dropped. The transport's lock is never held
// while the member sends or while the stream's callback runs.
#pragma once

#include <xqmedia/transport/transport.hpp>

struct xqmedia_endpt;

inline constexpr std::size_t XQMEDIA_SRTP_MAX_CRYPTOS = 8;

struct xqmedia_srtp_setting {
    xqmedia_srtp_use use = XQMEDIA_SRTP_OPTIONAL;
    /// Destroying the SRTP transport destroys the member.
    bool close_member = true;
    /// In order of preference.
    xq::fixed_vector<xqmedia_srtp_crypto, XQMEDIA_SRTP_MAX_CRYPTOS> crypto;
};

/// Optional use of both AES suites, with generated keys.
void xqmedia_srtp_setting_default(xqmedia_srtp_setting *setting);

/// Starts libsrtp, unless it runs already, until the endpoint is destroyed.
xq_status xqmedia_srtp_init_lib(xqmedia_endpt *endpt);

/// A null setting means the defaults. A key that is too long is cut; XQMEDIA_SRTP_EINKEYLEN for one that is too short,
/// XQMEDIA_SRTP_ENOTSUPCRYPTO for an unknown suite, XQMEDIA_SRTP_ESDPREQCRYPTO for mandatory use without any. After a
/// failure the member is still the caller's.
[[nodiscard]] xq_status xqmedia_transport_srtp_create(xqmedia_endpt *endpt, xqmedia_transport *member,
                                                      const xqmedia_srtp_setting *setting, xqmedia_transport **out);

/// Puts keys in force, as media_start does. A direction whose crypto stays the same runs on undisturbed. When neither
/// asks for any protection, packets pass unchanged. After a failure SRTP is stopped.
[[nodiscard]] xq_status xqmedia_transport_srtp_start(xqmedia_transport *transport, const xqmedia_srtp_crypto &tx,
                                                     const xqmedia_srtp_crypto &rx);
xq_status xqmedia_transport_srtp_stop(xqmedia_transport *transport);
