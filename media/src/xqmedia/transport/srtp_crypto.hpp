// SRTP crypto suites and master keys, and the SDP attribute that carries them (RFC 4568).
#pragma once

#include <xq/array.hpp>
#include <xq/status.hpp>
#include <xq/text_writer.hpp>

struct xqmedia_sdp_attr;

/// In order of strictness.
enum xqmedia_srtp_use {
    XQMEDIA_SRTP_DISABLED,
    /// Keys are offered on "RTP/AVP", and a peer without SRTP gets plain RTP.
    XQMEDIA_SRTP_OPTIONAL,
    XQMEDIA_SRTP_MANDATORY,
};

/// AES in counter mode with HMAC-SHA1, or with all sizes 0 no protection at all. The sizes are in bytes.
struct xqmedia_srtp_suite {
    xq_str name;
    /// Master key and master salt together.
    std::size_t key_size = 0;
    int auth_key_size = 0;
    int srtp_tag_size = 0;
    int srtcp_tag_size = 0;

    constexpr bool is_null() const { return key_size == 0; }
};

inline constexpr xqmedia_srtp_suite XQMEDIA_SRTP_SUITES[] = {
    {"NULL", 0, 0, 0, 0},
    {"AES_CM_128_HMAC_SHA1_80", 30, 20, 10, 10},
    {"AES_CM_128_HMAC_SHA1_32", 30, 20, 4, 10},
};

/// In any letter case; an empty name is "NULL". Null for an unknown one.
const xqmedia_srtp_suite *xqmedia_srtp_find_suite(xq_str name);

enum xqmedia_srtp_crypto_flag : unsigned {
    XQMEDIA_SRTP_NO_ENCRYPTION = 1,
    XQMEDIA_SRTP_NO_AUTHENTICATION = 2,
};

inline constexpr std::size_t XQMEDIA_SRTP_MAX_KEY_SIZE = 128;

/// What protects one direction.
struct xqmedia_srtp_crypto {
    /// In a setting, an empty one is generated.
    xq::fixed_vector<std::uint8_t, XQMEDIA_SRTP_MAX_KEY_SIZE> key;
    /// Of the suite. A transport keeps, and hands out, only the names in the table above.
    xq_str name;
    /// Of xqmedia_srtp_crypto_flag.
    unsigned flags = 0;

    bool operator==(const xqmedia_srtp_crypto &other) const;
};

/// Prints the value of a "crypto" attribute, or nothing for the NULL suite. A crypto without a key first gets one from
/// the system's random source. XQMEDIA_SRTP_ENOTSUPCRYPTO, XQMEDIA_SRTP_EINKEYLEN or XQ_ETOOSMALL.
[[nodiscard]] xq_status xqmedia_srtp_generate_crypto_attr(xq::text_writer &out, xqmedia_srtp_crypto *crypto,
                                                          std::uint32_t tag);

/// The name points into the attribute, and neither it nor the key's length is checked against the suites. Lifetime, MKI
/// and session parameters are ignored. XQMEDIA_SDP_EINATTR, or XQMEDIA_SRTP_EINKEYLEN for a key that is too long to
/// keep.
[[nodiscard]] xq_status xqmedia_srtp_parse_crypto_attr(const xqmedia_sdp_attr &attr, xqmedia_srtp_crypto *crypto,
                                                       std::uint32_t *tag);
