// The parser's entry points, where syntax errors are caught, and the grammar of a whole message.
#include <xqsip/message/parser.hpp>

#include <xq/exception.hpp>
#include <xq/log.hpp>
#include <xqsip/message/grammar_internal.hpp>
#include <xqsip/message/header_operations.hpp>
#include <xqsip/message/multipart.hpp>

#include <algorithm>
#include <optional>

using xqsip::at_line_end;
using xqsip::chars;

namespace {

/// Runs a grammar and tells whether it got through. Running out of memory is no syntax error, and is passed on.
template <class Grammar>
bool well_formed(Grammar &&grammar)
{
    try {
        grammar();
        return true;
    } catch (const xq_exception &error) {
        if (error.id != xqsip::syntax_error_id())
            throw;
        return false;
    }
}

/// What the grammar returns, or `failure` when it throws for whatever reason.
template <class Result, class Grammar>
Result result_or(Result failure, Grammar &&grammar)
{
    try {
        return grammar();
    } catch (const xq_exception &) {
        return failure;
    }
}

xqsip_hdr *parse_unknown_header(xqsip_parse_ctx &context, xq_str name)
{
    auto *hdr = xqsip::hdr_new<xqsip_generic_string_hdr>(context.pool, xqsip_hdr_name{name});
    hdr->value = xqsip::parse_text_value(context);
    return hdr;
}

struct header_line {
    /// Set as soon as it is known, for the report of a syntax error.
    xq_str name;
    /// Behind the colon, once that is read.
    std::optional<xq_scanner> value;
};

/// Appends the headers of one line.
bool parse_header_line(xqsip_parse_ctx &context, xqsip_hdr_list &list, header_line &line)
{
    return well_formed([&] {
        const xq_str name = line.name = xq_scan_get(context.scanner, chars.token);
        xq_scan_expect(context.scanner, ':');
        line.value = *context.scanner;
        const xqsip_parse_hdr_func parse = xqsip::find_hdr_parser(name);
        if (xqsip_hdr *hdr = parse ? parse(context) : parse_unknown_header(context, name))
            xq_list_insert_nodes_before(list.head(), hdr);
    });
}

/// Skips what is left of a malformed header, its continuation lines included.
void skip_header(xq_scanner *scanner)
{
    do
        xq_scan_skip_line(scanner);
    while (scanner->current() == ' ' || scanner->current() == '\t');
}

void report_error(xqsip_parse_ctx &context, xq_str header_name)
{
    auto *report = xq::pool_new<xqsip_parser_err_report>(context.pool);
    report->exception_id = xqsip::syntax_error_id();
    report->line = context.scanner->line;
    report->column = context.scanner->column();
    report->header_name = header_name;
    context.parsed->parse_err.push_back(report);
}

xqsip_status_line parse_status_line(xq_scanner *scanner)
{
    xqsip::parse_version(scanner);
    xqsip_status_line status;
    status.code = xqsip::parse_number(scanner);
    status.reason = xqsip::parse_optional(scanner, chars.not_newline);
    return status;
}

xqsip_request_line parse_request_line(xq_scanner *scanner, xq_pool *pool)
{
    xqsip_request_line request;
    request.method = xqsip::parse_method(scanner);
    request.uri = xqsip::parse_bare_uri(scanner, pool, true);
    xqsip::parse_version(scanner);
    return request;
}

bool at_status_line(const xq_scanner &scanner)
{
    const char behind = scanner.ahead(3);
    return xq::istarts_with(scanner.rest(), "SIP") && (behind == '/' || behind == ' ' || behind == '\t');
}

bool is_digits(std::string_view text)
{
    return !text.empty() && std::ranges::all_of(text, xq::is_digit);
}

/// The number of a protocol version such as "SIP/2.0" or "SIP/7.0" (RFC 3261 7.1); empty for none.
std::string_view version_number(std::string_view word)
{
    constexpr std::string_view protocol = "SIP/";
    const std::string_view number = word.substr(std::min(protocol.size(), word.size()));
    const std::size_t dot = number.find('.');
    const bool is_version = xq::istarts_with(word, protocol) && dot != std::string_view::npos &&
                            is_digits(number.substr(0, dot)) && is_digits(number.substr(dot + 1));
    return is_version ? number : std::string_view{};
}

/// The method and the version of a request line that the grammar refused but that still has the shape of one: a
/// method, something, and a version at its end. That is enough for an answer (RFC 3261 21.4.1, 21.5.6).
bool salvage_request_line(xqsip_parse_ctx &context, xq_scanner line, xqsip_msg &msg)
{
    return well_formed([&] {
        msg.request.method = xqsip::parse_method(&line);
        const std::string_view rest = line.rest().view();
        const std::string_view text = rest.substr(0, rest.find_first_of("\r\n"));
        const std::string_view words = text.substr(0, text.find_last_not_of(" \t") + 1);
        const std::size_t blank = words.find_last_of(" \t");
        const std::string_view version = blank == std::string_view::npos ? "" : version_number(words.substr(blank + 1));
        xqsip::require(&line, !version.empty());
        context.parsed->other_version = version != "2.0";
    });
}

struct start_line {
    /// Null when not even a request's method and version could be read.
    xqsip_msg *msg = nullptr;
    bool whole = false;
};

start_line parse_start_line(xqsip_parse_ctx &context)
{
    const bool is_response = at_status_line(*context.scanner);
    const xq_scanner line = *context.scanner;
    xqsip_msg *msg = xqsip_msg_create(context.pool, is_response ? XQSIP_RESPONSE_MSG : XQSIP_REQUEST_MSG);
    const bool read = well_formed([&] {
        if (is_response)
            msg->status = parse_status_line(context.scanner);
        else
            msg->request = parse_request_line(context.scanner, context.pool);
        xqsip::parse_line_end(context.scanner);
    });
    if (read)
        return {msg, true};

    report_error(context, is_response ? "Status Line" : "Request Line");
    if (is_response || !salvage_request_line(context, line, *msg))
        return {};
    *context.scanner = line;
    xq_scan_skip_line(context.scanner);
    return {msg, false};
}

bool is_via(xq_str name)
{
    const xqsip_hdr_name &names = xqsip_hdr_names[XQSIP_H_VIA];
    return xq::iequals(name, names.full) || xq::iequals(name, names.compact);
}

/// Reads a malformed top Via again, as far as it tells where an answer goes (RFC 3261 18.2.2).
bool salvage_top_via(xqsip_parse_ctx &context, xqsip_msg &msg, xq_scanner value)
{
    xqsip_parse_ctx at_value{&value, context.pool, context.parsed};
    return well_formed([&] {
        xqsip_via_hdr *via = xqsip::salvage_via(at_value);
        msg.headers.push_back(via);
        context.parsed->via = via;
    });
}

/// Reads up to and including the empty line. False when the last header is malformed.
bool parse_message_headers(xqsip_parse_ctx &context, xqsip_msg &msg)
{
    bool last_was_read = true;
    bool top_via_lost = false;
    while (!at_line_end(context.scanner)) {
        header_line line;
        last_was_read = parse_header_line(context, msg.headers, line);
        if (last_was_read)
            continue;
        report_error(context, line.name);
        if (msg.type == XQSIP_REQUEST_MSG && !context.parsed->via && !top_via_lost && is_via(line.name))
            top_via_lost = !line.value || !salvage_top_via(context, msg, *line.value);
        skip_header(context.scanner);
    }
    // A Via behind one that could not be read at all is not the top one.
    if (top_via_lost)
        context.parsed->via = nullptr;
    xqsip::parse_line_end(context.scanner);
    return last_was_read;
}

xqsip_msg_body *parse_body(xqsip_parse_ctx &context)
{
    xq_str text = context.scanner->rest();
    if (const xqsip_clen_hdr *announced = context.parsed->clen) {
        if (announced->length > text.len)
            report_error(context, announced->name);
        text = text.substr(0, static_cast<std::size_t>(announced->length));
    }

    const xqsip_ctype_hdr *type = context.parsed->ctype;
    if (!type || text.empty())
        return nullptr;
    if (xq::iequals(type->media.type, "multipart"))
        return xqsip_multipart_parse(context.pool, text, type->media);
    return xqsip_msg_body_wrap_text(context.pool, type->media, text);
}

xqsip_msg *parse_message(xqsip_parse_ctx &context)
{
    // RFC 3261 7.5: line ends in front of the start line are ignored.
    while (!context.scanner->at_end() && at_line_end(context.scanner))
        xq_scan_get_newline(context.scanner);
    if (context.scanner->at_end())
        return nullptr;

    const start_line start = parse_start_line(context);
    xqsip_msg *msg = context.parsed->msg = start.msg;
    if (!msg || !parse_message_headers(context, *msg) || !start.whole)
        return nullptr;
    msg->body = parse_body(context);
    return msg;
}

xq_status parse_header_block(xqsip_parse_ctx &context, xqsip_hdr_list &list, unsigned options)
{
    while (!at_line_end(context.scanner)) {
        header_line line;
        if (parse_header_line(context, list, line))
            continue;
        if (options & XQSIP_PARSE_HEADERS_STRICT)
            return XQSIP_EINVALIDHDR;
        XQ_LOG(4, "sip_parser", "Error parsing header: '%.*s' line %d col %d", XQ_STR_ARG(line.name),
               context.scanner->line, context.scanner->column());
        skip_header(context.scanner);
    }
    return XQ_SUCCESS;
}

} // namespace

xqsip_msg *xqsip_parse_rdata(xq_pool *pool, xq_str text, xqsip_parsed_msg &parsed)
{
    parsed = {};
    xq_scanner scanner = xqsip::make_scanner(text);
    xqsip_parse_ctx context{&scanner, pool, &parsed};
    try {
        return parse_message(context);
    } catch (const xq_exception &) {
        // Whatever was read last may be half made.
        parsed.msg = nullptr;
        return nullptr;
    }
}

xqsip_uri *xqsip_parse_uri(xq_pool *pool, xq_str text, unsigned options)
{
    xq_scanner scanner = xqsip::make_scanner(text);
    return result_or<xqsip_uri *>(nullptr, [&] {
        xqsip_uri *uri = xqsip::parse_uri_or_name_addr(&scanner, pool, options);
        // Callers paste a text that passed into headers, so nothing may hide behind a line end.
        xqsip::parse_line_end(&scanner);
        return scanner.at_end() ? uri : nullptr;
    });
}

xqsip_hdr *xqsip_parse_hdr(xq_pool *pool, xq_str name, xq_str text, std::size_t *parsed_length)
{
    xq_scanner scanner = xqsip::make_scanner(text);
    xqsip_parse_ctx context{&scanner, pool};
    xqsip_hdr *hdr = result_or<xqsip_hdr *>(nullptr, [&] {
        const xqsip_parse_hdr_func parse = xqsip::find_hdr_parser(name);
        return parse ? parse(context) : parse_unknown_header(context, xq_str_dup(pool, name));
    });
    if (parsed_length)
        *parsed_length = text.size() - scanner.rest().size();
    return hdr;
}

xq_status xqsip_parse_headers(xq_pool *pool, xq_str text, xqsip_hdr_list &list, unsigned options)
{
    // Blanks behind a first empty line are no folded header.
    if (text.view().starts_with('\r') || text.view().starts_with('\n'))
        return XQ_SUCCESS;
    xq_scanner scanner = xqsip::make_scanner(text);
    xqsip_parse_ctx context{&scanner, pool};
    return result_or(XQ_ENOMEM, [&] { return parse_header_block(context, list, options); });
}

xq_status xqsip_parse_status_line(xq_str text, xqsip_status_line *status)
{
    xq_scanner scanner = xqsip::make_scanner(text);
    return well_formed([&] { *status = parse_status_line(&scanner); }) ? XQ_SUCCESS : XQSIP_EINVALIDMSG;
}
