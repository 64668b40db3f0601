// The cursor through which every text parser reads its input.
//
// Tokens point into the input; nothing is copied or allocated. The input needs no terminator: no operation reads past
// its end, and the end counts as a NUL. A syntax error calls the scanner's callback, which is expected to throw, so
// that a parser is straight-line code inside one try block. Where the callback returns, the operation consumes nothing
// and gives an empty token.
#pragma once

#include <xqlib-util/char_spec.hpp>

/// What is skipped at the start and after each token.
enum xq_scan_options : unsigned {
    XQ_SCAN_NO_AUTOSKIP = 0,
    /// Blanks and tabs.
    XQ_SCAN_AUTOSKIP_WS = 1,
    /// Those, and a line break that a blank or tab follows: a folded header (RFC 3261 7.3.1).
    XQ_SCAN_AUTOSKIP_WS_HEADER = 3,
    /// Blanks, tabs and every line break.
    XQ_SCAN_AUTOSKIP_NEWLINE = 4,
};

struct xq_scanner;

using xq_scan_error_callback = void (*)(xq_scanner *scanner);

/// Belongs to one parse on one thread. To backtrack, keep a copy and assign it back.
struct xq_scanner {
    const char *begin = nullptr;
    const char *end = nullptr;
    const char *cursor = nullptr;
    /// From 1.
    int line = 1;
    const char *line_start = nullptr;
    /// Of xq_scan_options; a parser may change them as it goes.
    unsigned options = XQ_SCAN_NO_AUTOSKIP;
    xq_scan_error_callback on_error = nullptr;

    bool at_end() const { return cursor == end; }
    /// What has not been consumed.
    xq_str rest() const { return {cursor, static_cast<std::size_t>(end - cursor)}; }
    /// The character at the cursor; NUL at the end.
    char current() const { return at_end() ? '\0' : *cursor; }
    /// The character `offset` places behind the cursor; NUL from the end on.
    char ahead(std::size_t offset) const { return offset < rest().size() ? cursor[offset] : '\0'; }
    /// From 1.
    int column() const { return static_cast<int>(cursor - line_start) + 1; }
};

/// The input must outlive the scanner and its tokens.
void xq_scan_init(xq_scanner *scanner, xq_str input, unsigned options, xq_scan_error_callback on_error);

/// A scanner holds nothing, so calling this is optional.
inline void xq_scan_fini(xq_scanner *) {}

/// Reports a syntax error at the cursor; also for a parser's own checks.
[[gnu::cold]] void xq_scan_syntax_error(xq_scanner *scanner);

/// Skips blanks and tabs whatever the options are, and line breaks as they say.
void xq_scan_skip_whitespace(xq_scanner *scanner);

namespace xq::scan_detail {

inline xq_str run_at_cursor(const xq_scanner &scanner, const xq_char_spec &spec)
{
    const char *stop = scanner.cursor;
    while (stop != scanner.end && spec.contains(*stop))
        ++stop;
    return {scanner.cursor, static_cast<std::size_t>(stop - scanner.cursor)};
}

/// Consumes a token that is known to be there.
inline xq_str take(xq_scanner *scanner, std::size_t length)
{
    const xq_str token{scanner->cursor, length};
    scanner->cursor += length;
    if (static_cast<unsigned char>(scanner->current()) <= ' ' && scanner->options != XQ_SCAN_NO_AUTOSKIP)
        xq_scan_skip_whitespace(scanner);
    return token;
}

inline xq_str refuse(xq_scanner *scanner)
{
    xq_scan_syntax_error(scanner);
    return {};
}

} // namespace xq::scan_detail

/// Finds the run of the class's characters at the cursor, possibly empty, without consuming it. Returns the byte behind
/// the run (0 when the input ends there). An error, with the result -1, when the cursor is at the end.
inline int xq_scan_peek(xq_scanner *scanner, const xq_char_spec &spec, xq_str *run)
{
    *run = xq::scan_detail::run_at_cursor(*scanner, spec);
    if (!scanner->at_end())
        return static_cast<unsigned char>(scanner->ahead(run->size()));
    xq_scan_syntax_error(scanner);
    return -1;
}

/// The run of the class's characters at the cursor; an error when it is empty.
inline xq_str xq_scan_get(xq_scanner *scanner, const xq_char_spec &spec)
{
    const xq_str run = xq::scan_detail::run_at_cursor(*scanner, spec);
    return run.empty() ? xq::scan_detail::refuse(scanner) : xq::scan_detail::take(scanner, run.size());
}

/// One character; an error, with the result NUL, at a NUL.
inline char xq_scan_get_char(xq_scanner *scanner)
{
    const char c = scanner->current();
    if (c == '\0')
        xq_scan_syntax_error(scanner);
    else
        xq::scan_detail::take(scanner, 1);
    return c;
}

/// Consumes the character, which is not NUL, if it stands at the cursor, and tells whether it did.
inline bool xq_scan_accept(xq_scanner *scanner, char wanted)
{
    const bool found = scanner->current() == wanted;
    if (found)
        xq_scan_get_char(scanner);
    return found;
}

/// Consumes the character; an error when another stands at the cursor.
inline void xq_scan_expect(xq_scanner *scanner, char wanted)
{
    if (!xq_scan_accept(scanner, wanted))
        xq_scan_syntax_error(scanner);
}

/// Exactly `count` characters; an error when fewer remain.
xq_str xq_scan_get_n(xq_scanner *scanner, std::size_t count);

/// Consumes CR, LF or CR LF and counts the line; an error at anything else. No white space is skipped after it.
void xq_scan_get_newline(xq_scanner *scanner);

/// A quoted token with its quotes, in which a backslash escapes the next character. An error when the cursor is not at
/// the opening quote, or when a LF, a NUL or the end comes before the closing one.
xq_str xq_scan_get_quote(xq_scanner *scanner, char opening, char closing);
/// The same with a choice of pairs: opening[i] is closed by closing[i].
xq_str xq_scan_get_quotes(xq_scanner *scanner, xq_str opening, xq_str closing);

/// Everything before the character, a NUL or the end: possibly nothing, and possibly several lines, which are not
/// counted. An error when the cursor is at a NUL or the end already.
xq_str xq_scan_get_until_ch(xq_scanner *scanner, char stop);
/// The same, stopping at any of the characters.
xq_str xq_scan_get_until_chr(xq_scanner *scanner, xq_str stops);

/// Moves `count` characters on; an error when fewer remain.
void xq_scan_advance_n(xq_scanner *scanner, std::size_t count, bool skip_whitespace);

/// Moves behind the next LF, counting the line, or to the end.
void xq_scan_skip_line(xq_scanner *scanner);

/// Orders the next text.size() characters against the text without consuming them: negative, 0 or positive. An error,
/// with the result -1, when fewer remain.
int xq_scan_strcmp(xq_scanner *scanner, xq_str text);
