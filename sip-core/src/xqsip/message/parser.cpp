// The parser's entry points, where syntax errors are caught, and the grammar of a whole message.
#include <xqsip/message/parser.hpp>

#include <xq/exception.hpp>
#include <xq/log.hpp>
#include <xqsip/message/grammar_internal.hpp>
#include <xqsip/message/header_operations.hpp>
#include <xqsip/message/multipart.hpp>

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

/// Appends the headers of one line. `name` is set as soon as it is known, for the report of a syntax error.
bool parse_header_line(xqsip_parse_ctx &context, xqsip_hdr_list &list, xq_str &name)
{
    return well_formed([&] {
        name = xq_scan_get(context.scanner, chars.token);
        xq_scan_expect(context.scanner, ':');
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

xqsip_msg *parse_start_line(xqsip_parse_ctx &context)
{
    const bool is_response = at_status_line(*context.scanner);
    xqsip_msg *msg = xqsip_msg_create(context.pool, is_response ? XQSIP_RESPONSE_MSG : XQSIP_REQUEST_MSG);
    const bool read = well_formed([&] {
        if (is_response)
            msg->status = parse_status_line(context.scanner);
        else
            msg->request = parse_request_line(context.scanner, context.pool);
        xqsip::parse_line_end(context.scanner);
    });
    if (!read)
        report_error(context, is_response ? "Status Line" : "Request Line");
    return read ? msg : nullptr;
}

/// Reads up to and including the empty line. False when the last header is malformed.
bool parse_message_headers(xqsip_parse_ctx &context, xqsip_msg &msg)
{
    bool last_was_read = true;
    while (!at_line_end(context.scanner)) {
        xq_str name;
        last_was_read = parse_header_line(context, msg.headers, name);
        if (!last_was_read) {
            report_error(context, name);
            skip_header(context.scanner);
        }
    }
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

    xqsip_msg *msg = parse_start_line(context);
    if (!msg || !parse_message_headers(context, *msg))
        return nullptr;
    msg->body = parse_body(context);
    return msg;
}

xq_status parse_header_block(xqsip_parse_ctx &context, xqsip_hdr_list &list, unsigned options)
{
    while (!at_line_end(context.scanner)) {
        xq_str name;
        if (parse_header_line(context, list, name))
            continue;
        if (options & XQSIP_PARSE_HEADERS_STRICT)
            return XQSIP_EINVALIDHDR;
        XQ_LOG(4, "sip_parser", "Error parsing header: '%.*s' line %d col %d", XQ_STR_ARG(name), context.scanner->line,
               context.scanner->column());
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
    parsed.msg = result_or<xqsip_msg *>(nullptr, [&] { return parse_message(context); });
    return parsed.msg;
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
