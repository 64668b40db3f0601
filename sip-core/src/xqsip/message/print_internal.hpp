// What the printers of this folder share.
#pragma once

#include <xqsip/message/body.hpp>
#include <xqsip/message/header.hpp>

namespace xqsip {

inline constexpr xq_str crlf = "\r\n";

/// What a printer into a buffer returns.
inline int printed_length(const xq::text_writer &out)
{
    return out.ok() ? static_cast<int>(out.size()) : -1;
}

/// The same for one that puts a NUL behind its text.
inline int terminated_length(xq::text_writer &out)
{
    return (out << '\0').ok() ? static_cast<int>(out.size()) - 1 : -1;
}

/// Whether the text is one quoted string (RFC 3261 25.1), and so may be printed as it is.
bool is_quoted_string(xq_str text);

/// Prints the text between quotes. Backslash escapes in it stay; a quote or a backslash that would break out of the
/// string gets one.
void print_quoted(xq_str text, xq::text_writer &out);

/// Prints the label and the percent-escaped value; nothing for an empty value.
void print_escaped_param(xq_str label, xq_str value, const xq_char_spec &unescaped, xq::text_writer &out);

/// A quoted string as it is, and anything else percent-escaped.
void print_param_value(xq_str value, const xq_char_spec &unescaped, xq::text_writer &out);

/// Prints header lines, the two that describe the body, the empty line and the body, which may be null.
void print_headers_and_body(const xqsip_hdr_list &headers, const xqsip_msg_body *body, xq_str content_length_name,
                            xq::text_writer &out);

/// The full name, or the compact one while that is asked for.
xq_str name_to_print(const xqsip_hdr_name &names);

} // namespace xqsip
