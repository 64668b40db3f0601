// Reading URIs and name-addresses.
#include <xqsip/message/grammar_internal.hpp>

#include <xq/scope.hpp>
#include <xqlib-util/escape.hpp>

namespace xqsip {
namespace {

xq_str parse_scheme(xq_scanner *scanner)
{
    const xq_str scheme = xq_scan_get(scanner, chars.token);
    xq_scan_expect(scanner, ':');
    return scheme;
}

/// Only the "@" tells a user from a host, so this reads ahead and goes back when there is none. It reads no further
/// than a user and a password reach, which keeps a line of many URIs linear.
void parse_user_info(xq_scanner *scanner, xq_pool *pool, xqsip_sip_uri &uri)
{
    const xq_scanner start = *scanner;
    const xq_str user = parse_optional(scanner, chars.user);
    const xq_str password = xq_scan_accept(scanner, ':') ? parse_optional(scanner, chars.password) : xq_str{};
    if (user.empty() || !xq_scan_accept(scanner, '@')) {
        *scanner = start;
        return;
    }
    uri.user = xq_str_unescape(pool, user);
    uri.password = xq_str_unescape(pool, password);
}

xq_str parse_uri_param_value(xq_scanner *scanner, xq_pool *pool)
{
    if (scanner->current() == '"')
        return parse_quoted(scanner);
    if (scanner->current() == '[')
        return inside(parse_enclosed(scanner, '[', chars.bracketed, ']'));
    const xq_str value = xq_str_unescape(pool, parse_optional(scanner, chars.param));
    // What reads as a quoted string is printed as it is.
    return value.view().starts_with('"') ? require_one_line(scanner, value) : value;
}

void parse_sip_uri_param(xq_scanner *scanner, xq_pool *pool, xqsip_sip_uri &uri)
{
    xqsip_name_value param{.name = xq_str_unescape(pool, xq_scan_get(scanner, chars.param))};
    if (xq_scan_accept(scanner, '='))
        param.value = parse_uri_param_value(scanner, pool);

    if (param.is("lr"))
        uri.lr_param = true;
    else if (param.gives("transport"))
        uri.transport_param = param.value;
    else if (param.gives("user"))
        uri.user_param = require_one_line(scanner, param.value);
    else if (param.gives("method"))
        uri.method_param = param.value;
    else if (param.gives("maddr"))
        uri.maddr_param = require_one_line(scanner, param.value);
    else if (param.gives("ttl"))
        uri.ttl_param = xqsip_to_interval(param.value);
    else
        xqsip_param_add(pool, uri.other_params, param.name, param.value);
}

/// Each becomes a header line of the request that is made from the URI.
void parse_uri_headers(xq_scanner *scanner, xq_pool *pool, xqsip_param_list &headers)
{
    do {
        const xq_str name = unescape_one_line(scanner, pool, xq_scan_get(scanner, chars.header));
        const xq_str value = xq_scan_accept(scanner, '=') ? parse_optional(scanner, chars.header) : xq_str{};
        xqsip_param_add(pool, headers, name, unescape_one_line(scanner, pool, value));
    } while (xq_scan_accept(scanner, '&'));
}

void parse_tel_uri_param(xq_scanner *scanner, xq_pool *pool, xqsip_tel_uri &uri)
{
    xqsip_name_value param{.name = xq_scan_get(scanner, chars.param)};
    if (xq_scan_accept(scanner, '='))
        param.value = xq_str_unescape(pool, xq_scan_get(scanner, chars.tel_param_value));

    if (param.is("isub"))
        uri.isub_param = param.value;
    else if (param.is("ext"))
        uri.ext_param = param.value;
    else if (param.is("phone-context"))
        uri.context = param.value;
    else
        xqsip_param_add(pool, uri.other_params, param.name, param.value);
}

bool at_bare_uri(xq_scanner *scanner)
{
    xq_str run;
    return scanner->current() != '"' && xq_scan_peek(scanner, chars.display, &run) == ':';
}

xq_str parse_display_name(xq_scanner *scanner)
{
    if (scanner->current() == '"')
        return inside(parse_quoted(scanner));
    return xq_str_rtrim(parse_optional(scanner, chars.display));
}

void parse_angled_uri(xq_scanner *scanner, xq_pool *pool, xqsip_name_addr &address)
{
    address.display = parse_display_name(scanner);
    xq_scan_expect(scanner, '<');
    address.uri = parse_bare_uri(scanner, pool, true);
    xq_scan_expect(scanner, '>');
}

} // namespace

xqsip_uri *parse_sip_uri(xq_scanner *scanner, xq_pool *pool, bool with_params)
{
    xqsip_sip_uri *uri = xqsip_sip_uri_create(pool, xq::iequals(parse_scheme(scanner), "sips"));
    parse_user_info(scanner, pool, *uri);
    const xqsip_host_port address = parse_host_port(scanner);
    uri->host = address.host;
    uri->port = address.port;

    while (with_params && xq_scan_accept(scanner, ';'))
        parse_sip_uri_param(scanner, pool, *uri);
    if (with_params && xq_scan_accept(scanner, '?'))
        parse_uri_headers(scanner, pool, uri->header_params);
    return uri;
}

xqsip_uri *parse_tel_uri(xq_scanner *scanner, xq_pool *pool, bool with_params)
{
    xqsip_tel_uri *uri = xqsip_tel_uri_create(pool);
    parse_scheme(scanner);
    uri->number = xq_scan_get(scanner, chars.tel_number);
    while (with_params && xq_scan_accept(scanner, ';'))
        parse_tel_uri_param(scanner, pool, *uri);
    return uri;
}

xqsip_uri *parse_other_uri(xq_scanner *scanner, xq_pool *pool, bool)
{
    xqsip_other_uri *uri = xqsip_other_uri_create(pool);
    uri->scheme = parse_scheme(scanner);
    uri->content = xq_scan_get(scanner, chars.other_uri);
    return uri;
}

xqsip_uri *parse_bare_uri(xq_scanner *scanner, xq_pool *pool, bool with_params)
{
    xq_str scheme;
    require(scanner, xq_scan_peek(scanner, chars.token, &scheme) == ':');

    xqsip_uri *uri = nullptr;
    {
        const unsigned options = std::exchange(scanner->options, XQ_SCAN_NO_AUTOSKIP);
        const xq::scope_exit restore_options{[=] { scanner->options = options; }};
        uri = find_uri_parser(scheme)(scanner, pool, with_params);
    }
    xq_scan_skip_whitespace(scanner);
    return uri;
}

void parse_name_addr(xq_scanner *scanner, xq_pool *pool, xqsip_name_addr &address)
{
    if (at_bare_uri(scanner))
        address.uri = parse_bare_uri(scanner, pool, true);
    else
        parse_angled_uri(scanner, pool, address);
}

xqsip_uri *parse_uri_or_name_addr(xq_scanner *scanner, xq_pool *pool, unsigned options)
{
    if (at_bare_uri(scanner)) {
        xqsip_uri *uri = parse_bare_uri(scanner, pool, !(options & XQSIP_PARSE_URI_IN_FROM_TO_HDR));
        return options & XQSIP_PARSE_URI_AS_NAMEADDR ? xqsip_name_addr_create(pool, uri) : uri;
    }
    xqsip_name_addr *address = xqsip_name_addr_create(pool);
    parse_angled_uri(scanner, pool, *address);
    return address;
}

} // namespace xqsip
