// What the grammars and the entry points of the parser share.
#pragma once

#include <xqsip/message/grammar.hpp>

namespace xqsip {

// parser_registry.cpp

/// The id that syntax errors are thrown with.
int syntax_error_id();
/// Null for a name that has none.
xqsip_parse_hdr_func find_hdr_parser(xq_str name);
/// That of other URIs for a scheme that has none.
xqsip_parse_uri_func find_uri_parser(xq_str scheme);

// grammar.cpp

/// A scanner that skips blanks and folds, and throws on a syntax error.
xq_scanner make_scanner(xq_str text);

inline void require(xq_scanner *scanner, bool condition)
{
    if (!condition)
        xq_scan_syntax_error(scanner);
}

/// The end of the text counts as one.
inline bool at_line_end(const xq_scanner *scanner)
{
    return scanner->at_end() || scanner->current() == '\r' || scanner->current() == '\n';
}

/// A run that may be empty.
inline xq_str parse_optional(xq_scanner *scanner, const xq_char_spec &spec)
{
    return spec.contains(scanner->current()) ? xq_scan_get(scanner, spec) : xq_str{};
}

void parse_line_end(xq_scanner *scanner);
/// "SIP/2.0".
void parse_version(xq_scanner *scanner);
xqsip_method parse_method(xq_scanner *scanner);

/// The leading digits as a number; a syntax error when that exceeds the maximum.
std::int32_t to_number(xq_scanner *scanner, xq_str digits, std::int32_t max);
std::int32_t parse_number(xq_scanner *scanner, std::int32_t max = INT32_MAX);

inline constexpr std::int32_t max_port = 65535;

xqsip_host_port parse_host_port(xq_scanner *scanner);

/// With its quotes. A NUL stands in it only behind a backslash, and a CR or LF never.
xq_str parse_quoted(xq_scanner *scanner);
/// A run of the class between two characters, which are part of the result. It never leaves the line.
xq_str parse_enclosed(xq_scanner *scanner, char opening, const xq_char_spec &spec, char closing);

/// The text without its first and last character.
constexpr xq_str inside(xq_str enclosed)
{
    return enclosed.substr(1, enclosed.size() - 2);
}

/// A syntax error when the text would break a line or a C string in which it is printed.
xq_str require_one_line(xq_scanner *scanner, xq_str text);
/// Unescapes a text that will be printed as it then is.
xq_str unescape_one_line(xq_scanner *scanner, xq_pool *pool, xq_str text);

// uri_grammars.cpp

xqsip_uri *parse_sip_uri(xq_scanner *scanner, xq_pool *pool, bool with_params);
xqsip_uri *parse_tel_uri(xq_scanner *scanner, xq_pool *pool, bool with_params);
xqsip_uri *parse_other_uri(xq_scanner *scanner, xq_pool *pool, bool with_params);

/// A URI of any scheme, and the white space behind it.
xqsip_uri *parse_bare_uri(xq_scanner *scanner, xq_pool *pool, bool with_params);
void parse_name_addr(xq_scanner *scanner, xq_pool *pool, xqsip_name_addr &address);
/// Either of the two, with the options of xqsip_parse_uri.
xqsip_uri *parse_uri_or_name_addr(xq_scanner *scanner, xq_pool *pool, unsigned options);

// header_grammars.cpp, auth_grammars.cpp

struct standard_grammar {
    xqsip_hdr_type type;
    xqsip_parse_hdr_func parse;
};

std::span<const standard_grammar> header_grammars();
std::span<const standard_grammar> auth_grammars();

/// The rest of a header as text, its folded lines joined by single blanks, and its end.
xq_str parse_text_value(xqsip_parse_ctx &context);

/// The sent-by of a Via that is malformed, of any version, and its parameters in front of the fault. It throws when
/// not even the sent-by can be read. The line is left where it is.
xqsip_via_hdr *salvage_via(xqsip_parse_ctx &context);

} // namespace xqsip
