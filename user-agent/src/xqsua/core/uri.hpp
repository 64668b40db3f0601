// Checking and parsing the URIs that the application gives.
#pragma once

#include <xq/status.hpp>
#include <xqsip/message/headers.hpp>

/// XQSIP_EINVALIDURI unless the text is a URI or a name-address, of any scheme.
[[nodiscard]] xq_status xqsua_verify_url(xq_str url);
/// The same for sip and sips only.
[[nodiscard]] xq_status xqsua_verify_sip_url(xq_str url);

namespace xqsua {

/// Checks a proxy's URI. When lr is forced and it has none, the text is replaced by one in the pool that has.
[[nodiscard]] xq_status normalize_route_uri(xq_pool *pool, xq_str &uri);

/// Appends the Route headers that the text stands for, which point into it; false when it does not parse.
[[nodiscard]] bool parse_routes(xq_pool *pool, xq_str text, xqsip_hdr_list &routes);

/// The URI printed into the pool, or `too_long` when it does not fit XQSIP_MAX_URL_SIZE. NUL-terminated.
xq_str print_uri(xq_pool *pool, xqsip_uri_context context, const xqsip_uri *uri, const char *too_long = "");

/// The URI of the message's first Contact that has one, or null.
const xqsip_uri *first_contact_uri(const xqsip_hdr_list &headers);

} // namespace xqsua
