// For those who teach the parser a header or a URI scheme: the two registries, and the pieces that grammars share.
//
// A grammar is straight-line code over the scanner, which skips blanks and folded line ends after each token. Whatever
// finds a syntax error throws, and the parser's entry points catch that; a grammar's own checks call
// xq_scan_syntax_error. The registries have no lock: register between xqsip_parser_init and the first message.
#pragma once

#include <xqlib-util/scanner.hpp>
#include <xqsip/message/char_sets.hpp>
#include <xqsip/message/parser.hpp>

struct xqsip_parse_ctx {
    xq_scanner *scanner = nullptr;
    xq_pool *pool = nullptr;
    /// The message being read; null for a header that stands alone.
    xqsip_parsed_msg *parsed = nullptr;
};

/// Reads a header from behind its colon up to and including xqsip_parse_end_hdr. Returns the header, a ring of them for
/// a line with several values, or null when the line adds no header.
using xqsip_parse_hdr_func = xqsip_hdr *(*)(xqsip_parse_ctx &context);

/// Reads a URI from its scheme on. The scanner skips no white space meanwhile.
using xqsip_parse_uri_func = xqsip_uri *(*)(xq_scanner *scanner, xq_pool *pool, bool with_params);

/// The short name may be empty. XQ_ENAMETOOLONG beyond 64 characters, XQ_ETOOMANY when the table is full, XQ_EEXISTS
/// when a name has a parser already. The last xqsip_parser_deinit forgets it.
[[nodiscard]] xq_status xqsip_register_hdr_parser(xq_str name, xq_str short_name, xqsip_parse_hdr_func parser);
/// The scheme is not copied. XQ_ETOOMANY for a fifth.
[[nodiscard]] xq_status xqsip_register_uri_parser(xq_str scheme, xqsip_parse_uri_func parser);

struct xqsip_name_value {
    xq_str name;
    xq_str value;

    /// In any letter case.
    constexpr bool is(xq_str wanted) const { return xq::iequals(name, wanted); }
    /// The same, and it has a value.
    constexpr bool gives(xq_str wanted) const { return is(wanted) && !value.empty(); }
};

enum xqsip_parse_param_option : unsigned {
    XQSIP_PARSE_REMOVE_QUOTE = 1,
    /// For what a peer must get back byte for byte, such as a tag: nothing is unescaped, brackets stay, and ":" is
    /// allowed. xqsip::print_verbatim_param prints such a value.
    XQSIP_PARSE_VERBATIM = 2,
};

/// Reads name["="value], without the separator in front. The value is a quoted string (kept with its quotes), text in
/// square brackets (kept without them), or whatever stands before the next blank, ";", "," or line end (unescaped; a
/// token when verbatim). An escaped CR, LF or NUL is a syntax error, so whatever this returns is safe to print into a
/// line.
xqsip_name_value xqsip_parse_param(xq_scanner *scanner, xq_pool *pool, unsigned options = 0);

/// Ends a header at a line end, at the end of the text, or at the "&" between the headers of a URI.
void xqsip_parse_end_hdr(xq_scanner *scanner);

/// The leading digits as a number that saturates at INT32_MAX, as intervals do.
std::int32_t xqsip_to_interval(xq_str digits);
/// Reads digits, of which there must be one, in the same way.
std::int32_t xqsip_parse_interval(xq_scanner *scanner);

/// Reads all ";" parameters at the cursor. `take` is offered each xqsip_name_value and returns whether it has a field
/// for it; the rest are appended to `others`.
template <class Take>
void xqsip_parse_params(xqsip_parse_ctx &context, xqsip_param_list &others, Take &&take, unsigned options = 0)
{
    while (xq_scan_accept(context.scanner, ';')) {
        const xqsip_name_value param = xqsip_parse_param(context.scanner, context.pool, options);
        if (!take(param))
            xqsip_param_add(context.pool, others, param.name, param.value);
    }
}

/// The same for a header that has no field for any.
void xqsip_parse_params(xqsip_parse_ctx &context, xqsip_param_list &params);
