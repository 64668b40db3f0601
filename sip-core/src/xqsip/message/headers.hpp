// The records of the standard headers. Each is made in a pool, empty unless its function takes a value.
//
// The "init" forms do the same in place, for a header that is in no list.
#pragma once

#include <xq/array.hpp>
#include <xq/status.hpp>
#include <xqsip/message/header.hpp>
#include <xqsip/message/media_type.hpp>
#include <xqsip/message/method.hpp>
#include <xqsip/message/uri.hpp>

inline constexpr std::size_t XQSIP_GENERIC_ARRAY_MAX_COUNT = 32;

/// Call-ID, Warning, and every header that has no parser. The value is printed as it is.
struct xqsip_generic_string_hdr : xqsip_hdr {
    static const xqsip_hdr_vptr operations;
    xq_str value;
};

using xqsip_cid_hdr = xqsip_generic_string_hdr;

/// Name and value are copied.
[[nodiscard]] xqsip_generic_string_hdr *xqsip_generic_string_hdr_create(xq_pool *pool, xq_str name, xq_str value);
/// Nothing is copied.
void xqsip_generic_string_hdr_init(xqsip_generic_string_hdr *hdr, xq_str name, xq_str value);
[[nodiscard]] xqsip_cid_hdr *xqsip_cid_hdr_create(xq_pool *pool);

/// "Miscellaneous warning" (RFC 3261 20.43).
inline constexpr unsigned XQSIP_WARNING_MISCELLANEOUS = 399;

[[nodiscard]] xqsip_generic_string_hdr *xqsip_warning_hdr_create(xq_pool *pool, unsigned code, xq_str host,
                                                                 xq_str text);
/// A miscellaneous warning with the status's text.
[[nodiscard]] xqsip_generic_string_hdr *xqsip_warning_hdr_create_from_status(xq_pool *pool, xq_str host,
                                                                             xq_status status);

/// Expires, Max-Forwards and Min-Expires. A received value is from 0 to INT32_MAX.
struct xqsip_generic_int_hdr : xqsip_hdr {
    static const xqsip_hdr_vptr operations;
    std::int32_t value = 0;
};

[[nodiscard]] xqsip_generic_int_hdr *xqsip_expires_hdr_create(xq_pool *pool, std::int32_t value);
[[nodiscard]] xqsip_generic_int_hdr *xqsip_max_fwd_hdr_create(xq_pool *pool, std::int32_t value);
[[nodiscard]] xqsip_generic_int_hdr *xqsip_min_expires_hdr_create(xq_pool *pool, std::int32_t value);

/// Accept, Allow, Require, Supported and Unsupported.
struct xqsip_generic_array_hdr : xqsip_hdr {
    static const xqsip_hdr_vptr operations;
    xq::fixed_vector<xq_str, XQSIP_GENERIC_ARRAY_MAX_COUNT> values;
};

[[nodiscard]] xqsip_generic_array_hdr *xqsip_accept_hdr_create(xq_pool *pool);
[[nodiscard]] xqsip_generic_array_hdr *xqsip_allow_hdr_create(xq_pool *pool);
[[nodiscard]] xqsip_generic_array_hdr *xqsip_require_hdr_create(xq_pool *pool);
[[nodiscard]] xqsip_generic_array_hdr *xqsip_supported_hdr_create(xq_pool *pool);
[[nodiscard]] xqsip_generic_array_hdr *xqsip_unsupported_hdr_create(xq_pool *pool);
/// A list header of type XQSIP_H_OTHER; the name is copied.
[[nodiscard]] xqsip_generic_array_hdr *xqsip_generic_array_hdr_create(xq_pool *pool, xq_str name);
void xqsip_generic_array_hdr_init(xq_pool *pool, xqsip_generic_array_hdr *hdr, xq_str name);

/// Whether the header, which may be null, lists the value in any letter case.
bool xqsip_generic_array_hdr_contains(const xqsip_generic_array_hdr *hdr, xq_str value);

/// Only a received message lists Content-Length and Content-Type: printing takes both from the body.
struct xqsip_clen_hdr : xqsip_hdr {
    static const xqsip_hdr_vptr operations;
    std::int32_t length = 0;
};

[[nodiscard]] xqsip_clen_hdr *xqsip_clen_hdr_create(xq_pool *pool);

struct xqsip_ctype_hdr : xqsip_hdr {
    static const xqsip_hdr_vptr operations;
    xqsip_media_type media;
};

[[nodiscard]] xqsip_ctype_hdr *xqsip_ctype_hdr_create(xq_pool *pool);
void xqsip_ctype_hdr_init(xqsip_ctype_hdr *hdr);

struct xqsip_cseq_hdr : xqsip_hdr {
    static const xqsip_hdr_vptr operations;
    std::int32_t number = 0;
    xqsip_method method;
};

[[nodiscard]] xqsip_cseq_hdr *xqsip_cseq_hdr_create(xq_pool *pool);

/// One contact; a line with several gives a header for each.
struct xqsip_contact_hdr : xqsip_hdr {
    static const xqsip_hdr_vptr operations;
    bool star = false;
    /// Null for a star, which a peer may put into any message. Otherwise a received one is a name-address.
    xqsip_uri *uri = nullptr;
    /// In thousandths; 0 when absent.
    int q1000 = 0;
    /// -1 when absent.
    std::int32_t expires = -1;
    xqsip_param_list other_params;
};

[[nodiscard]] xqsip_contact_hdr *xqsip_contact_hdr_create(xq_pool *pool);
void xqsip_contact_hdr_init(xqsip_contact_hdr *hdr);

struct xqsip_fromto_hdr : xqsip_hdr {
    static const xqsip_hdr_vptr operations;
    /// A received one is a name-address.
    xqsip_uri *uri = nullptr;
    /// Byte for byte as the peer wrote it.
    xq_str tag;
    xqsip_param_list other_params;
};

[[nodiscard]] xqsip_fromto_hdr *xqsip_from_hdr_create(xq_pool *pool);
[[nodiscard]] xqsip_fromto_hdr *xqsip_to_hdr_create(xq_pool *pool);
void xqsip_from_hdr_init(xqsip_fromto_hdr *hdr);
void xqsip_to_hdr_init(xqsip_fromto_hdr *hdr);

// Turn one into the other, in place. Each returns the header.
xqsip_fromto_hdr *xqsip_fromto_hdr_set_from(xqsip_fromto_hdr *hdr);
xqsip_fromto_hdr *xqsip_fromto_hdr_set_to(xqsip_fromto_hdr *hdr);

/// One entry of Route or Record-Route. An entry whose SIP URI has the parameter "hide" steers the request but is not
/// printed.
struct xqsip_routing_hdr : xqsip_hdr {
    static const xqsip_hdr_vptr operations;
    xqsip_name_addr name_addr;
    xqsip_param_list other_params;
};

[[nodiscard]] xqsip_routing_hdr *xqsip_route_hdr_create(xq_pool *pool);
[[nodiscard]] xqsip_routing_hdr *xqsip_rr_hdr_create(xq_pool *pool);
/// Turns a Record-Route into a Route, in place, and returns it.
xqsip_routing_hdr *xqsip_routing_hdr_set_route(xqsip_routing_hdr *hdr);

struct xqsip_host_port {
    /// An IPv6 address has no brackets.
    xq_str host;
    /// 0 when absent.
    int port = 0;
};

/// One hop. The values of its parameters are byte for byte what the peer wrote.
struct xqsip_via_hdr : xqsip_hdr {
    static const xqsip_hdr_vptr operations;
    xq_str transport;
    xqsip_host_port sent_by;
    /// -1 when absent.
    int ttl = -1;
    /// -1 when absent, 0 when present without a value.
    int rport = -1;
    xq_str maddr;
    xq_str received;
    xq_str branch;
    xqsip_param_list other_params;
    /// Never printed.
    xq_str comment;
};

[[nodiscard]] xqsip_via_hdr *xqsip_via_hdr_create(xq_pool *pool);
void xqsip_via_hdr_init(xqsip_via_hdr *hdr);

struct xqsip_retry_after_hdr : xqsip_hdr {
    static const xqsip_hdr_vptr operations;
    std::int32_t seconds = 0;
    xqsip_param_list params;
    xq_str comment;
};

[[nodiscard]] xqsip_retry_after_hdr *xqsip_retry_after_hdr_create(xq_pool *pool, std::int32_t seconds);
