// URIs: sip and sips, tel, those of any other scheme, and the name-address that puts a display name around one.
//
// All live in a pool and are handled through their operation table. Their parts are held without percent-escapes, which
// printing adds. xqsip_parse_uri (parser.hpp) reads them from text.
#pragma once

#include <xqsip/message/param.hpp>

/// The usual size of a buffer for a printed URI.
inline constexpr std::size_t XQSIP_MAX_URL_SIZE = 256;

/// Where a URI stands, which decides the parts that are printed and compared (RFC 3261 19.1.1, table 1).
enum xqsip_uri_context {
    XQSIP_URI_IN_REQ_URI,
    XQSIP_URI_IN_FROMTO_HDR,
    XQSIP_URI_IN_CONTACT_HDR,
    XQSIP_URI_IN_ROUTING_HDR,
    XQSIP_URI_IN_OTHER,
};

struct xqsip_uri;

struct xqsip_uri_vptr {
    xq_str (*get_scheme)(const xqsip_uri *uri);
    const xqsip_uri *(*get_uri)(const xqsip_uri *uri);
    void (*print)(xqsip_uri_context context, const xqsip_uri *uri, xq::text_writer &out);
    int (*compare)(xqsip_uri_context context, const xqsip_uri *a, const xqsip_uri *b);
    xqsip_uri *(*clone)(xq_pool *pool, const xqsip_uri *uri);
};

struct xqsip_uri {
    const xqsip_uri_vptr *vptr = nullptr;
};

struct xqsip_sip_uri : xqsip_uri {
    xq_str user;
    xq_str password;
    /// An IPv6 address has no brackets.
    xq_str host;
    /// 0 when absent.
    int port = 0;
    xq_str user_param;
    xq_str method_param;
    xq_str transport_param;
    /// -1 when absent.
    int ttl_param = -1;
    bool lr_param = false;
    xq_str maddr_param;
    xqsip_param_list other_params;
    /// What follows the "?".
    xqsip_param_list header_params;
};

struct xqsip_name_addr : xqsip_uri {
    /// Without its quotes; backslash escapes stay as they were written.
    xq_str display;
    xqsip_uri *uri = nullptr;
};

/// RFC 3966.
struct xqsip_tel_uri : xqsip_uri {
    xq_str number;
    xq_str context;
    xq_str ext_param;
    xq_str isub_param;
    xqsip_param_list other_params;
};

/// A URI whose scheme has no parser.
struct xqsip_other_uri : xqsip_uri {
    xq_str scheme;
    /// Everything behind the colon, as it was written.
    xq_str content;
};

[[nodiscard]] xqsip_sip_uri *xqsip_sip_uri_create(xq_pool *pool, bool secure);
/// A deep copy of every part but the scheme.
void xqsip_sip_uri_assign(xq_pool *pool, xqsip_sip_uri *destination, const xqsip_sip_uri *source);

/// Takes the URI without copying it.
[[nodiscard]] xqsip_name_addr *xqsip_name_addr_create(xq_pool *pool, xqsip_uri *uri = nullptr);
void xqsip_name_addr_init(xqsip_name_addr *address);
/// A deep copy.
void xqsip_name_addr_assign(xq_pool *pool, xqsip_name_addr *destination, const xqsip_name_addr *source);

[[nodiscard]] xqsip_tel_uri *xqsip_tel_uri_create(xq_pool *pool);
[[nodiscard]] xqsip_other_uri *xqsip_other_uri_create(xq_pool *pool);

/// That of the inner URI for a name-address.
xq_str xqsip_uri_get_scheme(const xqsip_uri *uri);

/// The inner URI of a name-address, and any other URI itself. Null for null.
const xqsip_uri *xqsip_uri_get_uri(const xqsip_uri *uri);
xqsip_uri *xqsip_uri_get_uri(xqsip_uri *uri);

/// The sip or sips URI that this is or that its name-address holds; null for any other scheme, and for null.
const xqsip_sip_uri *xqsip_uri_as_sip(const xqsip_uri *uri);
xqsip_sip_uri *xqsip_uri_as_sip(xqsip_uri *uri);
bool xqsip_uri_is_sips(const xqsip_uri *uri);

/// Null when the URI is no name-address, and for null.
const xqsip_name_addr *xqsip_uri_as_name_addr(const xqsip_uri *uri);
xqsip_name_addr *xqsip_uri_as_name_addr(xqsip_uri *uri);

/// The writer fails for null.
void xqsip_uri_print(xqsip_uri_context context, const xqsip_uri *uri, xq::text_writer &out);
/// The length of the text, behind which a NUL is put; -1 when the two do not fit.
int xqsip_uri_print(xqsip_uri_context context, const xqsip_uri *uri, std::span<char> buffer);

/// 0 when equal. For two sip URIs anything else is the XQSIP_ECMP code of the first difference. A name-address equals
/// only another with the same display name: compare xqsip_uri_get_uri of both to disregard that.
int xqsip_uri_cmp(xqsip_uri_context context, const xqsip_uri *a, const xqsip_uri *b);

/// A deep copy; null for null.
[[nodiscard]] xqsip_uri *xqsip_uri_clone(xq_pool *pool, const xqsip_uri *uri);

/// Prints a host, in brackets when it is an IPv6 address that lacks them.
void xqsip_host_print(xq_str host, xq::text_writer &out);
