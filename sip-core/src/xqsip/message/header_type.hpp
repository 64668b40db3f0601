// The headers of RFC 3261 and their names.
#pragma once

#include <xq/str.hpp>

#include <iterator>

/// A received header has its type only where it has a record of its own (headers.hpp, auth_headers.hpp). Any other,
/// User-Agent for one, is XQSIP_H_OTHER and is found by its name.
enum xqsip_hdr_type {
    XQSIP_H_ACCEPT,
    XQSIP_H_ACCEPT_ENCODING,
    XQSIP_H_ACCEPT_LANGUAGE,
    XQSIP_H_ALERT_INFO,
    XQSIP_H_ALLOW,
    XQSIP_H_AUTHENTICATION_INFO,
    XQSIP_H_AUTHORIZATION,
    XQSIP_H_CALL_ID,
    XQSIP_H_CALL_INFO,
    XQSIP_H_CONTACT,
    XQSIP_H_CONTENT_DISPOSITION,
    XQSIP_H_CONTENT_ENCODING,
    XQSIP_H_CONTENT_LANGUAGE,
    XQSIP_H_CONTENT_LENGTH,
    XQSIP_H_CONTENT_TYPE,
    XQSIP_H_CSEQ,
    XQSIP_H_DATE,
    XQSIP_H_ERROR_INFO,
    XQSIP_H_EXPIRES,
    XQSIP_H_FROM,
    XQSIP_H_IN_REPLY_TO,
    XQSIP_H_MAX_FORWARDS,
    XQSIP_H_MIME_VERSION,
    XQSIP_H_MIN_EXPIRES,
    XQSIP_H_ORGANIZATION,
    XQSIP_H_PRIORITY,
    XQSIP_H_PROXY_AUTHENTICATE,
    XQSIP_H_PROXY_AUTHORIZATION,
    XQSIP_H_PROXY_REQUIRE,
    XQSIP_H_RECORD_ROUTE,
    XQSIP_H_REPLY_TO,
    XQSIP_H_REQUIRE,
    XQSIP_H_RETRY_AFTER,
    XQSIP_H_ROUTE,
    XQSIP_H_SERVER,
    XQSIP_H_SUBJECT,
    XQSIP_H_SUPPORTED,
    XQSIP_H_TIMESTAMP,
    XQSIP_H_TO,
    XQSIP_H_UNSUPPORTED,
    XQSIP_H_USER_AGENT,
    XQSIP_H_VIA,
    XQSIP_H_WARNING,
    XQSIP_H_WWW_AUTHENTICATE,
    XQSIP_H_OTHER,
};

struct xqsip_hdr_name {
    xq_str full;
    /// The compact form (RFC 3261 7.3.3) where there is one, else the full name.
    xq_str compact = full;
};

/// Indexed by xqsip_hdr_type.
inline constexpr xqsip_hdr_name xqsip_hdr_names[] = {
    {"Accept"},
    {"Accept-Encoding"},
    {"Accept-Language"},
    {"Alert-Info"},
    {"Allow"},
    {"Authentication-Info"},
    {"Authorization"},
    {"Call-ID", "i"},
    {"Call-Info"},
    {"Contact", "m"},
    {"Content-Disposition"},
    {"Content-Encoding", "e"},
    {"Content-Language"},
    {"Content-Length", "l"},
    {"Content-Type", "c"},
    {"CSeq"},
    {"Date"},
    {"Error-Info"},
    {"Expires"},
    {"From", "f"},
    {"In-Reply-To"},
    {"Max-Forwards"},
    {"MIME-Version"},
    {"Min-Expires"},
    {"Organization"},
    {"Priority"},
    {"Proxy-Authenticate"},
    {"Proxy-Authorization"},
    {"Proxy-Require"},
    {"Record-Route"},
    {"Reply-To"},
    {"Require"},
    {"Retry-After"},
    {"Route"},
    {"Server"},
    {"Subject", "s"},
    {"Supported", "k"},
    {"Timestamp"},
    {"To", "t"},
    {"Unsupported"},
    {"User-Agent"},
    {"Via", "v"},
    {"Warning"},
    {"WWW-Authenticate"},
    {"_Unknown-Header"},
};

static_assert(std::size(xqsip_hdr_names) == XQSIP_H_OTHER + 1);
