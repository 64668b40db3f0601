// The pieces that grammars share.
#include <xqsip/message/grammar_internal.hpp>

#include <xq/exception.hpp>
#include <xqlib-util/escape.hpp>

#include <algorithm>

namespace xqsip {
namespace {

constexpr bool is_line_break_or_nul(char c)
{
    return c == '\r' || c == '\n' || c == '\0';
}

} // namespace

xq_scanner make_scanner(xq_str text)
{
    xq_scanner scanner;
    xq_scan_init(&scanner, text, XQ_SCAN_AUTOSKIP_WS_HEADER,
                 [](xq_scanner *) { xq_exception_throw(syntax_error_id()); });
    return scanner;
}

void parse_line_end(xq_scanner *scanner)
{
    if (!scanner->at_end())
        xq_scan_get_newline(scanner);
}

void parse_version(xq_scanner *scanner)
{
    constexpr xq_str version = "2.0";
    require(scanner, xq::iequals(xq_scan_get(scanner, chars.alpha), "SIP"));
    xq_scan_expect(scanner, '/');
    require(scanner, scanner->rest().view().starts_with(version));
    xq_scan_get_n(scanner, version.size());
}

xqsip_method parse_method(xq_scanner *scanner)
{
    xqsip_method method;
    xqsip_method_init_from_name(&method, xq_scan_get(scanner, chars.token));
    return method;
}

std::int32_t to_number(xq_scanner *scanner, xq_str digits, std::int32_t max)
{
    const std::uint32_t number = xq_str_to_ulong(digits);
    require(scanner, number <= static_cast<std::uint32_t>(max));
    return static_cast<std::int32_t>(number);
}

std::int32_t parse_number(xq_scanner *scanner, std::int32_t max)
{
    return to_number(scanner, xq_scan_get(scanner, chars.digit), max);
}

xqsip_host_port parse_host_port(xq_scanner *scanner)
{
    xqsip_host_port address;
    if (xq_scan_accept(scanner, '[')) {
        address.host = xq_scan_get(scanner, chars.ipv6_host);
        xq_scan_expect(scanner, ']');
    } else {
        address.host = xq_scan_get(scanner, chars.host);
    }
    if (xq_scan_accept(scanner, ':'))
        address.port = parse_number(scanner, max_port);
    return address;
}

xq_str parse_quoted(xq_scanner *scanner)
{
    // RFC 3261 25.1: a quoted pair may hold any character but CR and LF, a NUL too. Elsewhere in the string a CR, an LF
    // or a NUL ends it, as some peers would take it for a line end or the end of the text.
    require(scanner, scanner->current() == '"');
    const std::string_view text = scanner->rest().view();
    for (std::size_t i = 1; i < text.size() && !is_line_break_or_nul(text[i]); ++i) {
        if (text[i] == '"')
            return xq_scan_get_n(scanner, i + 1);
        if (text[i] == '\\' && (++i == text.size() || text[i] == '\r' || text[i] == '\n'))
            break;
    }
    xq_scan_syntax_error(scanner);
    return {};
}

xq_str parse_enclosed(xq_scanner *scanner, char opening, const xq_char_spec &spec, char closing)
{
    require(scanner, scanner->current() == opening);
    xq_str run;
    require(scanner, xq_scan_peek(scanner, spec, &run) == closing);
    return xq_scan_get_n(scanner, run.size() + 1);
}

xq_str require_one_line(xq_scanner *scanner, xq_str text)
{
    require(scanner, chars.not_newline.contains_all(text));
    return text;
}

xq_str unescape_one_line(xq_scanner *scanner, xq_pool *pool, xq_str text)
{
    const xq_str unescaped = xq_str_unescape(pool, text);
    return unescaped.size() == text.size() ? text : require_one_line(scanner, unescaped);
}

} // namespace xqsip

namespace {

using xqsip::chars;

xq_str parse_param_word(xq_scanner *scanner, xq_pool *pool, unsigned options)
{
    if (options & XQSIP_PARSE_VERBATIM)
        return xq_scan_get(scanner, chars.via_param);
    return xqsip::unescape_one_line(scanner, pool, xq_scan_get(scanner, chars.token));
}

xq_str parse_param_value(xq_scanner *scanner, xq_pool *pool, unsigned options)
{
    if (scanner->current() == '"') {
        const xq_str quoted = xqsip::parse_quoted(scanner);
        return options & XQSIP_PARSE_REMOVE_QUOTE ? xqsip::inside(quoted) : quoted;
    }
    if (scanner->current() == '[') {
        const xq_str bracketed = xqsip::parse_enclosed(scanner, '[', chars.bracketed, ']');
        return options & XQSIP_PARSE_VERBATIM ? bracketed : xqsip::inside(bracketed);
    }
    // Phones do send ";tag=" with nothing behind it.
    if (options & XQSIP_PARSE_VERBATIM)
        return chars.via_param.contains(scanner->current()) ? parse_param_word(scanner, pool, options) : xq_str{};
    // A value that holds more than a token, such as "reason=reason=noresource", breaks no other header's meaning as
    // long as it ends where the next parameter or value begins.
    return xqsip::unescape_one_line(scanner, pool, xqsip::parse_optional(scanner, chars.param_value));
}

} // namespace

xqsip_name_value xqsip_parse_param(xq_scanner *scanner, xq_pool *pool, unsigned options)
{
    xqsip_name_value param{.name = parse_param_word(scanner, pool, options)};
    if (xq_scan_accept(scanner, '='))
        param.value = parse_param_value(scanner, pool, options);
    return param;
}

void xqsip_parse_params(xqsip_parse_ctx &context, xqsip_param_list &params)
{
    xqsip_parse_params(context, params, [](const xqsip_name_value &) { return false; });
}

void xqsip_parse_end_hdr(xq_scanner *scanner)
{
    if (!xq_scan_accept(scanner, '&'))
        xqsip::parse_line_end(scanner);
}

std::int32_t xqsip_to_interval(xq_str digits)
{
    return static_cast<std::int32_t>(std::min<std::uint32_t>(xq_str_to_ulong(digits), INT32_MAX));
}

std::int32_t xqsip_parse_interval(xq_scanner *scanner)
{
    return xqsip_to_interval(xq_scan_get(scanner, chars.digit));
}
