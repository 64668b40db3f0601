// Reading the standard headers (RFC 3261 20). Each reader builds one value; the templates at the end make lines of
// them.
#include <xqsip/message/grammar_internal.hpp>

#include <xq/exception.hpp>
#include <xqsip/message/header_operations.hpp>

#include <algorithm>

namespace xqsip {
namespace {

constexpr unsigned header_uri_options = XQSIP_PARSE_URI_AS_NAMEADDR | XQSIP_PARSE_URI_IN_FROM_TO_HDR;

xq_str parse_comment(xq_scanner *scanner)
{
    return inside(parse_enclosed(scanner, '(', chars.comment, ')'));
}

xqsip_cid_hdr *read_call_id(xqsip_parse_ctx &context)
{
    xqsip_cid_hdr *hdr = xqsip_cid_hdr_create(context.pool);
    hdr->value = xq_scan_get(context.scanner, chars.not_newline);
    return hdr;
}

template <xqsip_hdr_type Type>
xqsip_generic_int_hdr *read_int(xqsip_parse_ctx &context)
{
    auto *hdr = hdr_new<xqsip_generic_int_hdr>(context.pool, Type);
    hdr->value = xqsip_parse_interval(context.scanner);
    return hdr;
}

void read_values(xq_scanner *scanner, xqsip_generic_array_hdr &hdr)
{
    if (at_line_end(scanner))
        return;
    do
        require(scanner, hdr.values.push_back(xq_str_rtrim(xq_scan_get(scanner, chars.not_comma_or_newline))));
    while (xq_scan_accept(scanner, ','));
}

template <xqsip_hdr_type Type>
xqsip_generic_array_hdr *read_array(xqsip_parse_ctx &context)
{
    auto *hdr = hdr_new<xqsip_generic_array_hdr>(context.pool, Type);
    read_values(context.scanner, *hdr);
    return hdr;
}

xqsip_clen_hdr *read_content_length(xqsip_parse_ctx &context)
{
    xqsip_clen_hdr *hdr = xqsip_clen_hdr_create(context.pool);
    hdr->length = parse_number(context.scanner);
    return hdr;
}

xqsip_ctype_hdr *read_content_type(xqsip_parse_ctx &context)
{
    xqsip_ctype_hdr *hdr = xqsip_ctype_hdr_create(context.pool);
    hdr->media.type = xq_scan_get(context.scanner, chars.token);
    // Any character passes for the "/", but not the line end: the next line is another header.
    require(context.scanner, !at_line_end(context.scanner));
    xq_scan_get_char(context.scanner);
    hdr->media.subtype = xq_scan_get(context.scanner, chars.token);
    xqsip_parse_params(context, hdr->media.params);
    return hdr;
}

xqsip_cseq_hdr *read_cseq(xqsip_parse_ctx &context)
{
    xqsip_cseq_hdr *hdr = xqsip_cseq_hdr_create(context.pool);
    hdr->number = parse_number(context.scanner);
    hdr->method = parse_method(context.scanner);
    // RFC 3261 8.1.1.5: a request's CSeq names the request's own method. A method that we do not know is refused as
    // such (RFC 4475 3.1.2.16).
    const xqsip_msg *msg = context.parsed ? context.parsed->msg : nullptr;
    const bool checked = msg && msg->type == XQSIP_REQUEST_MSG && msg->request.method.id != XQSIP_OTHER_METHOD;
    require(context.scanner, !checked || hdr->method == msg->request.method);
    return hdr;
}

template <xqsip_hdr_type Type>
xqsip_fromto_hdr *read_fromto(xqsip_parse_ctx &context)
{
    auto *hdr = hdr_new<xqsip_fromto_hdr>(context.pool, Type);
    hdr->uri = parse_uri_or_name_addr(context.scanner, context.pool, header_uri_options);
    while (xq_scan_accept(context.scanner, ';')) {
        xq_str name;
        xq_scan_peek(context.scanner, chars.via_param, &name);
        if (xq::iequals(name, "tag")) {
            hdr->tag = xqsip_parse_param(context.scanner, context.pool, XQSIP_PARSE_VERBATIM).value;
        } else {
            const xqsip_name_value param = xqsip_parse_param(context.scanner, context.pool);
            xqsip_param_add(context.pool, hdr->other_params, param.name, param.value);
        }
    }
    return hdr;
}

/// Fraction digits beyond the third are cut off.
int to_thousandths(xq_str text)
{
    int value = std::min(xqsip_to_interval(text), INT32_MAX / 1000 - 1) * 1000;
    const std::size_t point = text.view().find('.');
    xq_str fraction = point == std::string_view::npos ? xq_str{} : text.substr(point + 1);
    for (int weight = 100; weight > 0 && !fraction.empty() && xq::is_digit(fraction[0]); weight /= 10) {
        value += (fraction[0] - '0') * weight;
        fraction = fraction.substr(1);
    }
    return value;
}

bool at_star_contact(const xq_scanner *scanner)
{
    // A display name may start with a star too, as in *97 <sip:voicemail@example.com>.
    xq_scanner ahead = *scanner;
    return xq_scan_accept(&ahead, '*') && ahead.current() != '<' && !chars.token.contains(ahead.current());
}

xqsip_contact_hdr *read_contact(xqsip_parse_ctx &context)
{
    xqsip_contact_hdr *hdr = xqsip_contact_hdr_create(context.pool);
    if (at_star_contact(context.scanner)) {
        xq_scan_get_char(context.scanner);
        hdr->star = true;
        return hdr;
    }
    hdr->uri = parse_uri_or_name_addr(context.scanner, context.pool, header_uri_options);
    xqsip_parse_params(context, hdr->other_params, [hdr](const xqsip_name_value &param) {
        if (param.gives("q"))
            hdr->q1000 = to_thousandths(param.value);
        else if (param.gives("expires"))
            hdr->expires = xqsip_to_interval(param.value);
        else
            return false;
        return true;
    });
    return hdr;
}

template <xqsip_routing_hdr *Create(xq_pool *)>
xqsip_routing_hdr *read_routing(xqsip_parse_ctx &context)
{
    xqsip_routing_hdr *hdr = Create(context.pool);
    parse_name_addr(context.scanner, context.pool, hdr->name_addr);
    xqsip_parse_params(context, hdr->other_params);
    return hdr;
}

xqsip_retry_after_hdr *read_retry_after(xqsip_parse_ctx &context)
{
    xqsip_retry_after_hdr *hdr = xqsip_retry_after_hdr_create(context.pool, xqsip_parse_interval(context.scanner));
    xqsip_parse_params(context, hdr->params);
    while (context.scanner->current() == '(') {
        hdr->comment = parse_comment(context.scanner);
        xqsip_parse_params(context, hdr->params);
    }
    return hdr;
}

/// The address in a maddr or a received, which is held like a host: without brackets.
xq_str to_via_address(xqsip_parse_ctx &context, xq_str value)
{
    const xq_str address = value[0] == '[' ? inside(value) : value;
    // It is kept as written, but one that hides a line break is no address.
    unescape_one_line(context.scanner, context.pool, address);
    require(context.scanner, chars.via_param.contains_all(address));
    return address;
}

bool take_via_param(xqsip_parse_ctx &context, xqsip_via_hdr &hdr, const xqsip_name_value &param)
{
    if (param.gives("branch"))
        hdr.branch = param.value;
    else if (param.is("rport"))
        hdr.rport = to_number(context.scanner, param.value, max_port);
    else if (param.gives("received"))
        hdr.received = to_via_address(context, param.value);
    else if (param.gives("maddr"))
        hdr.maddr = to_via_address(context, param.value);
    else if (param.gives("ttl"))
        hdr.ttl = xqsip_to_interval(param.value);
    else
        return false;
    return true;
}

/// Reads a Via up to its parameters. Any version will do for a request that is to be told that we speak only 2.0.
xqsip_via_hdr *read_sent_by(xqsip_parse_ctx &context, bool any_version)
{
    xqsip_via_hdr *hdr = xqsip_via_hdr_create(context.pool);
    if (any_version) {
        require(context.scanner, xq::iequals(xq_scan_get(context.scanner, chars.alpha), "SIP"));
        xq_scan_expect(context.scanner, '/');
        xq_scan_get(context.scanner, chars.token);
    } else {
        parse_version(context.scanner);
    }
    xq_scan_expect(context.scanner, '/');
    hdr->transport = xq_scan_get(context.scanner, chars.token);
    hdr->sent_by = parse_host_port(context.scanner);
    return hdr;
}

void read_via_params(xqsip_parse_ctx &context, xqsip_via_hdr &hdr)
{
    const auto take = [&](const xqsip_name_value &param) { return take_via_param(context, hdr, param); };
    xqsip_parse_params(context, hdr.other_params, take, XQSIP_PARSE_VERBATIM);
}

xqsip_via_hdr *read_via(xqsip_parse_ctx &context)
{
    xqsip_via_hdr *hdr = read_sent_by(context, false);
    read_via_params(context, *hdr);
    if (context.scanner->current() == '(')
        hdr->comment = parse_comment(context.scanner);
    return hdr;
}

// A shortcut is set only once the whole line has been read, so that it never points at a header that was dropped.

/// A line with one value. The shortcut, if any, takes the last such header.
template <auto Read, auto... Shortcut>
xqsip_hdr *single(xqsip_parse_ctx &context)
{
    auto *hdr = Read(context);
    xqsip_parse_end_hdr(context.scanner);
    if (context.parsed)
        ((context.parsed->*Shortcut = hdr), ...);
    return hdr;
}

/// A line with a value that a message holds once (RFC 3261 7.3.1). A second one would leave its meaning to a guess.
template <auto Read, auto Shortcut>
xqsip_hdr *unique(xqsip_parse_ctx &context)
{
    require(context.scanner, !context.parsed || !(context.parsed->*Shortcut));
    return single<Read, Shortcut>(context);
}

/// A line of values between commas, each a header of its own. The shortcut, if any, takes the first.
template <auto Read, auto... Shortcut>
xqsip_hdr *chained(xqsip_parse_ctx &context)
{
    auto *first = Read(context);
    while (xq_scan_accept(context.scanner, ','))
        xq_list_insert_before(first, Read(context));
    xqsip_parse_end_hdr(context.scanner);
    if (context.parsed && (!(context.parsed->*Shortcut) && ...))
        ((context.parsed->*Shortcut = first), ...);
    return first;
}

/// A list whose later lines go into the message's first header.
template <xqsip_hdr_type Type, xqsip_generic_array_hdr *xqsip_parsed_msg::*Shortcut>
xqsip_hdr *merged(xqsip_parse_ctx &context)
{
    xqsip_generic_array_hdr *first = context.parsed ? context.parsed->*Shortcut : nullptr;
    if (!first)
        return single<read_array<Type>, Shortcut>(context);

    xq::scope_exit drop_this_line{[first, count = first->values.size()] { first->values.resize(count); }};
    read_values(context.scanner, *first);
    xqsip_parse_end_hdr(context.scanner);
    drop_this_line.dismiss();
    return nullptr;
}

constexpr standard_grammar grammars[] = {
    {XQSIP_H_ACCEPT, single<read_array<XQSIP_H_ACCEPT>>},
    {XQSIP_H_ALLOW, single<read_array<XQSIP_H_ALLOW>>},
    {XQSIP_H_CALL_ID, unique<read_call_id, &xqsip_parsed_msg::cid>},
    {XQSIP_H_CONTACT, chained<read_contact>},
    {XQSIP_H_CONTENT_LENGTH, unique<read_content_length, &xqsip_parsed_msg::clen>},
    {XQSIP_H_CONTENT_TYPE, single<read_content_type, &xqsip_parsed_msg::ctype>},
    {XQSIP_H_CSEQ, unique<read_cseq, &xqsip_parsed_msg::cseq>},
    {XQSIP_H_EXPIRES, single<read_int<XQSIP_H_EXPIRES>>},
    {XQSIP_H_FROM, unique<read_fromto<XQSIP_H_FROM>, &xqsip_parsed_msg::from>},
    {XQSIP_H_MAX_FORWARDS, unique<read_int<XQSIP_H_MAX_FORWARDS>, &xqsip_parsed_msg::max_fwd>},
    {XQSIP_H_MIN_EXPIRES, single<read_int<XQSIP_H_MIN_EXPIRES>>},
    {XQSIP_H_RECORD_ROUTE, chained<read_routing<xqsip_rr_hdr_create>, &xqsip_parsed_msg::record_route>},
    {XQSIP_H_ROUTE, chained<read_routing<xqsip_route_hdr_create>, &xqsip_parsed_msg::route>},
    {XQSIP_H_REQUIRE, merged<XQSIP_H_REQUIRE, &xqsip_parsed_msg::require>},
    {XQSIP_H_RETRY_AFTER, single<read_retry_after>},
    {XQSIP_H_SUPPORTED, merged<XQSIP_H_SUPPORTED, &xqsip_parsed_msg::supported>},
    {XQSIP_H_TO, unique<read_fromto<XQSIP_H_TO>, &xqsip_parsed_msg::to>},
    {XQSIP_H_UNSUPPORTED, single<read_array<XQSIP_H_UNSUPPORTED>>},
    {XQSIP_H_VIA, chained<read_via, &xqsip_parsed_msg::via>},
};

/// Reads the lines of a folded value once more, into one.
xq_str join_folded_lines(xq_pool *pool, xq_str folded)
{
    xq::text_writer joined{xq::pool_buffer<char>(pool, folded.size())};
    xq_scanner scanner = make_scanner(folded);
    while (!scanner.at_end())
        (joined.empty() ? joined : joined << ' ') << xq_scan_get(&scanner, chars.not_newline);
    return joined.str();
}

} // namespace

std::span<const standard_grammar> header_grammars()
{
    return grammars;
}

xqsip_via_hdr *salvage_via(xqsip_parse_ctx &context)
{
    xqsip_via_hdr *hdr = read_sent_by(context, true);
    try {
        read_via_params(context, *hdr);
    } catch (const xq_exception &error) {
        if (error.id != syntax_error_id())
            throw;
    }
    return hdr;
}

xq_str parse_text_value(xqsip_parse_ctx &context)
{
    const xq_str first_line = parse_optional(context.scanner, chars.not_newline);
    xq_str last_line;
    while (!at_line_end(context.scanner))
        last_line = xq_scan_get(context.scanner, chars.not_newline);
    xqsip_parse_end_hdr(context.scanner);

    if (last_line.empty())
        return first_line;
    return join_folded_lines(context.pool, std::string_view{first_line.begin(), last_line.end()});
}

} // namespace xqsip
