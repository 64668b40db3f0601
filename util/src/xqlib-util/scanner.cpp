#include <xqlib-util/scanner.hpp>

using xq::scan_detail::refuse;
using xq::scan_detail::take;

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

void skip_blanks(xq_scanner *scanner)
{
    const char *at = scanner->cursor;
    while (at != scanner->end && is_blank(*at))
        ++at;
    scanner->cursor = at;
}

/// 0 when the cursor is not at a line break.
std::size_t line_break_length(const xq_scanner &scanner)
{
    if (scanner.current() == '\r')
        return scanner.ahead(1) == '\n' ? 2 : 1;
    return scanner.current() == '\n' ? 1 : 0;
}

void start_line_after(xq_scanner *scanner, std::size_t length)
{
    scanner->cursor += length;
    scanner->line_start = scanner->cursor;
    ++scanner->line;
}

void skip_line_breaks(xq_scanner *scanner)
{
    while (const std::size_t length = line_break_length(*scanner)) {
        start_line_after(scanner, length);
        skip_blanks(scanner);
    }
}

/// Any other line break stays, for the parser to see the end of the header.
void skip_header_fold(xq_scanner *scanner)
{
    const std::size_t length = line_break_length(*scanner);
    if (length > 0 && is_blank(scanner->ahead(length))) {
        start_line_after(scanner, length);
        skip_blanks(scanner);
    }
}

template <class IsStop>
xq_str get_until(xq_scanner *scanner, IsStop is_stop)
{
    if (scanner->current() == '\0')
        return refuse(scanner);

    const char *at = scanner->cursor;
    while (at != scanner->end && *at != '\0' && !is_stop(*at))
        ++at;
    return take(scanner, static_cast<std::size_t>(at - scanner->cursor));
}

} // namespace

void xq_scan_init(xq_scanner *scanner, xq_str input, unsigned options, xq_scan_error_callback on_error)
{
    *scanner = {
        .begin = input.data(),
        .end = input.data() + input.size(),
        .cursor = input.data(),
        .line_start = input.data(),
        .options = options,
        .on_error = on_error,
    };
    if (options != XQ_SCAN_NO_AUTOSKIP)
        xq_scan_skip_whitespace(scanner);
}

void xq_scan_syntax_error(xq_scanner *scanner)
{
    scanner->on_error(scanner);
}

void xq_scan_skip_whitespace(xq_scanner *scanner)
{
    skip_blanks(scanner);
    if (scanner->options & XQ_SCAN_AUTOSKIP_NEWLINE)
        skip_line_breaks(scanner);
    else if (scanner->options == XQ_SCAN_AUTOSKIP_WS_HEADER)
        skip_header_fold(scanner);
}

xq_str xq_scan_get_n(xq_scanner *scanner, std::size_t count)
{
    return count > scanner->rest().size() ? refuse(scanner) : take(scanner, count);
}

void xq_scan_get_newline(xq_scanner *scanner)
{
    if (const std::size_t length = line_break_length(*scanner))
        start_line_after(scanner, length);
    else
        xq_scan_syntax_error(scanner);
}

xq_str xq_scan_get_quote(xq_scanner *scanner, char opening, char closing)
{
    if (scanner->current() != opening)
        return refuse(scanner);

    bool escaped = false;
    for (std::size_t offset = 1;; ++offset) {
        const char c = scanner->ahead(offset);
        if (c == '\0' || (c == '\n' && c != closing))
            return refuse(scanner);
        if (c == closing && !escaped)
            return take(scanner, offset + 1);
        escaped = c == '\\' && !escaped;
    }
}

xq_str xq_scan_get_quotes(xq_scanner *scanner, xq_str opening, xq_str closing)
{
    const std::size_t pair = opening.view().find(scanner->current());
    return pair < closing.size() ? xq_scan_get_quote(scanner, opening[pair], closing[pair]) : refuse(scanner);
}

xq_str xq_scan_get_until_ch(xq_scanner *scanner, char stop)
{
    return get_until(scanner, [stop](char c) { return c == stop; });
}

xq_str xq_scan_get_until_chr(xq_scanner *scanner, xq_str stops)
{
    return get_until(scanner, [stops](char c) { return stops.view().find(c) != std::string_view::npos; });
}

void xq_scan_advance_n(xq_scanner *scanner, std::size_t count, bool skip_whitespace)
{
    if (count > scanner->rest().size()) {
        xq_scan_syntax_error(scanner);
        return;
    }
    scanner->cursor += count;
    if (skip_whitespace)
        xq_scan_skip_whitespace(scanner);
}

void xq_scan_skip_line(xq_scanner *scanner)
{
    const std::size_t line_feed = scanner->rest().view().find('\n');
    if (line_feed == std::string_view::npos)
        scanner->cursor = scanner->end;
    else
        start_line_after(scanner, line_feed + 1);
}

int xq_scan_strcmp(xq_scanner *scanner, xq_str text)
{
    if (text.size() <= scanner->rest().size())
        return scanner->rest().view().compare(0, text.size(), text.view());
    xq_scan_syntax_error(scanner);
    return -1;
}
