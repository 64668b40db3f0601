/*
 * Checks the URIs that the application gives by parsing them, turns proxy URIs into Route headers,
 * and prints or finds URIs for other code. Parsing that serves only as a check uses a pool that
 * ends with the function; what is kept goes into the caller's pool.
 */
#include <xqsua/core/uri.hpp>

#include <xq/log.hpp>
#include <xqsua/core/library.hpp>

namespace {

xq_status verify(xq_str url, bool sip_only)
{
    if (url.empty())
        return XQSIP_EINVALIDURI;

    // Only whether parsing succeeds matters, so the parsed URI may go with this pool.
    const xq::owned_pool pool{xqsua_pool_create("check%p", 1024, 1024)};
    if (!pool)
        return XQ_ENOMEM;

    const xqsip_uri *uri = xqsip_parse_uri(pool.get(), url);
    return uri && (!sip_only || xqsip_uri_as_sip(uri)) ? XQ_SUCCESS : XQSIP_EINVALIDURI;
}

} // namespace

xq_status xqsua_verify_url(xq_str url)
{
    return verify(url, false);
}

xq_status xqsua_verify_sip_url(xq_str url)
{
    return verify(url, true);
}

xq_status xqsua::normalize_route_uri(xq_pool *pool, xq_str &uri)
{
    const xq::owned_pool scratch{xqsua_pool_create("tmplr%p", 512, 512)};
    if (!scratch)
        return XQ_ENOMEM;

    // A bare URI's parameters would be read as the header's, so it is printed in angle brackets.
    xqsip_uri *parsed = xqsip_parse_uri(scratch.get(), uri, XQSIP_PARSE_URI_AS_NAMEADDR);
    if (!parsed) {
        XQ_LOG(1, core_sender, "Invalid route URI: %.*s", XQ_STR_ARG(uri));
        return XQSIP_EINVALIDURI;
    }

    xqsip_sip_uri *sip_uri = xqsip_uri_as_sip(parsed);
    if (!sip_uri) {
        XQ_LOG(1, core_sender, "Route URI must be SIP URI: %.*s", XQ_STR_ARG(uri));
        return XQSIP_EINVALIDSCHEME;
    }
    // The caller's text stays as it was, and nothing is taken from its pool.
    if (!library().config.force_lr || sip_uri->lr_param)
        return XQ_SUCCESS;

    // `sip_uri` is part of `parsed`, so the flag shows when that is printed: sip:proxy becomes
    // <sip:proxy;lr>.
    sip_uri->lr_param = true;
    const xq_str loose = print_uri(pool, XQSIP_URI_IN_ROUTING_HDR, parsed);
    if (loose.empty()) {
        XQ_LOG(1, core_sender, "Route URI is too long: %.*s", XQ_STR_ARG(uri));
        return XQSIP_EURITOOLONG;
    }
    // The only place that changes the caller's text, so after a failure it still has the original.
    uri = loose;
    return XQ_SUCCESS;
}

bool xqsua::parse_routes(xq_pool *pool, xq_str text, xqsip_hdr_list &routes)
{
    xqsip_hdr *first = xqsip_parse_hdr(pool, "Route", text);
    // A text with several comma-separated routes gives a chain of headers. Inserting it before the
    // list's head puts it at the end, in order.
    if (first)
        xq_list_insert_nodes_before(routes.head(), first);
    return first != nullptr;
}

xq_str xqsua::print_uri(xq_pool *pool, xqsip_uri_context context, const xqsip_uri *uri, const char *too_long)
{
    std::array<char, XQSIP_MAX_URL_SIZE> text;
    // Printed on the stack first, so the pool gives up only what the text needs.
    return xqsip_uri_print(context, uri, text) > 0 ? xq_str_dup_nul(pool, text.data()) : too_long;
}

const xqsip_uri *xqsua::first_contact_uri(const xqsip_hdr_list &headers)
{
    for (const auto &contact : xqsip::headers_of<xqsip_contact_hdr>{headers, XQSIP_H_CONTACT})
        if (contact.uri)
            return contact.uri;
    return nullptr;
}
