// sip and sips URIs (RFC 3261 19.1).
#include <xqsip/message/uri.hpp>

#include <xq/pool.hpp>
#include <xqlib-util/escape.hpp>
#include <xqsip/message/char_sets.hpp>
#include <xqsip/message/errors.hpp>
#include <xqsip/message/print_internal.hpp>
#include <xqsip/message/settings.hpp>
#include <xqsip/message/uri_internal.hpp>

using xqsip::chars;
using xqsip::print_escaped_param;

namespace {

/// The optional parts that a URI may have in a context (RFC 3261 19.1.1, table 1).
struct context_parts {
    /// Port, transport and maddr: where to send.
    bool destination = false;
    bool ttl = false;
    bool lr = false;
    bool method = false;
    bool headers = false;
};

/// Indexed by xqsip_uri_context.
constexpr context_parts parts_by_context[] = {
    /* Request-URI */ {.destination = true, .ttl = true, .lr = true},
    /* From, To    */ {},
    /* Contact     */ {.destination = true, .ttl = true, .headers = true},
    /* Route       */ {.destination = true, .lr = true},
    /* elsewhere   */ {.destination = true, .ttl = true, .lr = true, .method = true, .headers = true},
};

const xqsip_sip_uri &sip_uri(const xqsip_uri *uri)
{
    return static_cast<const xqsip_sip_uri &>(*uri);
}

bool is_bare_ipv6(xq_str host)
{
    return host.view().find(':') != std::string_view::npos && host[0] != '[';
}

void print_user_info(const xqsip_sip_uri &uri, xq::text_writer &out)
{
    if (uri.user.empty())
        return;
    xq_str_escape(out, uri.user, xqsip_cfg().unescaped_hash_in_user ? chars.plain_user_with_hash : chars.plain_user);
    print_escaped_param(":", uri.password, chars.plain_password, out);
    out << '@';
}

void print_maddr(xq_str maddr, xq::text_writer &out)
{
    if (is_bare_ipv6(maddr)) {
        print_escaped_param(";maddr=[", maddr, chars.ipv6_host, out);
        out << ']';
    } else {
        print_escaped_param(";maddr=", maddr, chars.plain_param, out);
    }
}

void print_params(const xqsip_sip_uri &uri, const context_parts &parts, xq::text_writer &out)
{
    print_escaped_param(";user=", uri.user_param, chars.plain_param, out);
    if (parts.method)
        print_escaped_param(";method=", uri.method_param, chars.plain_param, out);
    if (parts.destination)
        print_escaped_param(";transport=", uri.transport_param, chars.plain_param, out);
    if (parts.ttl && uri.ttl_param >= 0)
        out << ";ttl=" << uri.ttl_param;
    if (parts.destination)
        print_maddr(uri.maddr_param, out);
    if (parts.lr && uri.lr_param)
        out << ";lr";
    xqsip_param_print_on(uri.other_params, out, chars.plain_param, chars.plain_param, ';');
}

void print(xqsip_uri_context context, const xqsip_uri *any, xq::text_writer &out)
{
    const xqsip_sip_uri &uri = sip_uri(any);
    const context_parts &parts = parts_by_context[context];

    out << xqsip_uri_get_scheme(any) << ':';
    print_user_info(uri, out);
    xqsip_host_print(uri.host, out);
    if (uri.port != 0 && (parts.destination || xqsip_cfg().allow_port_in_fromto_hdr))
        out << ':' << uri.port;
    print_params(uri, parts, out);
    if (parts.headers)
        xqsip::print_escaped_params(uri.header_params, '?', '&', chars.plain_header, chars.plain_header, out);
}

bool has_all_headers(const xqsip_sip_uri &uri, const xqsip_param_list &wanted)
{
    return !xq_list_search(wanted, [&](const xqsip_param &header) {
        const xqsip_param *counterpart = xqsip_param_find(uri.header_params, header.name);
        return !counterpart || !xq::iequals(counterpart->value, header.value);
    });
}

/// RFC 3261 19.1.4.
int compare(xqsip_uri_context context, const xqsip_uri *first, const xqsip_uri *second)
{
    if (first->vptr != second->vptr)
        return XQSIP_ECMPSCHEME;

    const xqsip_sip_uri &a = sip_uri(first);
    const xqsip_sip_uri &b = sip_uri(second);
    const context_parts &parts = parts_by_context[context];
    if (a.user != b.user)
        return XQSIP_ECMPUSER;
    if (a.password != b.password)
        return XQSIP_ECMPPASSWD;
    if (!xq::iequals(a.host, b.host))
        return XQSIP_ECMPHOST;
    if (parts.destination && a.port != b.port)
        return XQSIP_ECMPPORT;
    if (parts.destination && !xq::iequals(a.transport_param, b.transport_param))
        return XQSIP_ECMPTRANSPORTPRM;
    if (parts.ttl && a.ttl_param != b.ttl_param)
        return XQSIP_ECMPTTLPARAM;
    if (!xq::iequals(a.user_param, b.user_param))
        return XQSIP_ECMPUSERPARAM;
    if (parts.method && !xq::iequals(a.method_param, b.method_param))
        return XQSIP_ECMPMETHODPARAM;
    if (parts.destination && !xq::iequals(a.maddr_param, b.maddr_param))
        return XQSIP_ECMPMADDRPARAM;
    if (xqsip_param_cmp(a.other_params, b.other_params, true) != 0)
        return XQSIP_ECMPOTHERPARAM;
    return has_all_headers(b, a.header_params) ? XQ_SUCCESS : XQSIP_ECMPHEADERPARAM;
}

xqsip_uri *clone(xq_pool *pool, const xqsip_uri *uri)
{
    xqsip_sip_uri *copy = xqsip_sip_uri_create(pool, xqsip_uri_is_sips(uri));
    xqsip_sip_uri_assign(pool, copy, &sip_uri(uri));
    return copy;
}

constexpr xqsip_uri_vptr sip_operations{
    .get_scheme = [](const xqsip_uri *) { return xq_str{"sip"}; },
    .get_uri = xqsip::uri_itself,
    .print = print,
    .compare = compare,
    .clone = clone,
};

constexpr xqsip_uri_vptr sips_operations{
    .get_scheme = [](const xqsip_uri *) { return xq_str{"sips"}; },
    .get_uri = xqsip::uri_itself,
    .print = print,
    .compare = compare,
    .clone = clone,
};

} // namespace

xqsip_sip_uri *xqsip_sip_uri_create(xq_pool *pool, bool secure)
{
    auto *uri = xq::pool_new<xqsip_sip_uri>(pool);
    uri->vptr = secure ? &sips_operations : &sip_operations;
    return uri;
}

void xqsip_sip_uri_assign(xq_pool *pool, xqsip_sip_uri *destination, const xqsip_sip_uri *source)
{
    destination->user = xq_str_dup(pool, source->user);
    destination->password = xq_str_dup(pool, source->password);
    destination->host = xq_str_dup(pool, source->host);
    destination->port = source->port;
    destination->user_param = xq_str_dup(pool, source->user_param);
    destination->method_param = xq_str_dup(pool, source->method_param);
    destination->transport_param = xq_str_dup(pool, source->transport_param);
    destination->ttl_param = source->ttl_param;
    destination->lr_param = source->lr_param;
    destination->maddr_param = xq_str_dup(pool, source->maddr_param);
    xqsip_param_clone(pool, destination->other_params, source->other_params);
    xqsip_param_clone(pool, destination->header_params, source->header_params);
}

const xqsip_sip_uri *xqsip_uri_as_sip(const xqsip_uri *uri)
{
    const xqsip_uri *inner = xqsip_uri_get_uri(uri);
    return inner && (inner->vptr == &sip_operations || inner->vptr == &sips_operations) ? &sip_uri(inner) : nullptr;
}

xqsip_sip_uri *xqsip_uri_as_sip(xqsip_uri *uri)
{
    return const_cast<xqsip_sip_uri *>(xqsip_uri_as_sip(static_cast<const xqsip_uri *>(uri)));
}

bool xqsip_uri_is_sips(const xqsip_uri *uri)
{
    const xqsip_uri *inner = xqsip_uri_get_uri(uri);
    return inner && inner->vptr == &sips_operations;
}

void xqsip_host_print(xq_str host, xq::text_writer &out)
{
    if (is_bare_ipv6(host))
        out << '[' << host << ']';
    else
        out << host;
}
