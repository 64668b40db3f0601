#include <xqsip/message/print_internal.hpp>

#include <xqlib-util/escape.hpp>
#include <xqsip/message/settings.hpp>

namespace xqsip {
namespace {

/// The room that is kept for a body's length, which is known only once the body is printed.
constexpr unsigned length_field_width = 5;

void print_header_line(const xqsip_hdr &hdr, xq::text_writer &out)
{
    const std::size_t start = out.size();
    if ((out << hdr).size() > start)
        out << crlf;
}

int print_body(const xqsip_msg_body &body, xq::text_writer &out)
{
    const int length = out.ok() && body.print_body ? body.print_body(&body, out.unused()) : -1;
    if (length < 0)
        out.fail();
    else
        out.advance(static_cast<std::size_t>(length));
    return length;
}

void print_described_body(const xqsip_msg_body &body, xq_str content_length_name, xq::text_writer &out)
{
    out << name_to_print(xqsip_hdr_names[XQSIP_H_CONTENT_TYPE]) << ": " << body.content_type << crlf;
    out << content_length_name << ": ";
    const std::span<char> from_length_field = out.unused();
    out.repeat(' ', length_field_width) << crlf << crlf;

    const int length = print_body(body, out);
    if (!out.ok())
        return;
    xq::text_writer field{from_length_field.first(length_field_width)};
    if (!field.decimal(static_cast<unsigned>(length), length_field_width, ' ').ok())
        out.fail();
}

} // namespace

bool is_quoted_string(xq_str text)
{
    if (text.empty() || text[0] != '"')
        return false;
    bool escaped = false;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '"' && !escaped)
            return i + 1 == text.size();
        escaped = text[i] == '\\' && !escaped;
    }
    return false;
}

void print_quoted(xq_str text, xq::text_writer &out)
{
    bool escaped = false;
    out << '"';
    for (const char c : text) {
        if (c == '"' && !escaped)
            out << '\\';
        out << c;
        escaped = c == '\\' && !escaped;
    }
    if (escaped)
        out << '\\';
    out << '"';
}

void print_escaped_param(xq_str label, xq_str value, const xq_char_spec &unescaped, xq::text_writer &out)
{
    if (!value.empty())
        xq_str_escape(out << label, value, unescaped);
}

void print_param_value(xq_str value, const xq_char_spec &unescaped, xq::text_writer &out)
{
    if (is_quoted_string(value))
        out << value;
    else
        xq_str_escape(out, value, unescaped);
}

void print_headers_and_body(const xqsip_hdr_list &headers, const xqsip_msg_body *body, xq_str content_length_name,
                            xq::text_writer &out)
{
    // Only a body without a type leaves its description to the list. Otherwise the two headers that a parsed message
    // lists would be printed twice.
    const bool untyped_body = body && body->content_type.type.empty();
    for (const xqsip_hdr &hdr : headers)
        if (untyped_body || (hdr.type != XQSIP_H_CONTENT_TYPE && hdr.type != XQSIP_H_CONTENT_LENGTH))
            print_header_line(hdr, out);

    if (!body)
        out << content_length_name << ":  0" << crlf << crlf;
    else if (untyped_body)
        print_body(*body, out << crlf);
    else
        print_described_body(*body, content_length_name, out);
}

xq_str name_to_print(const xqsip_hdr_name &names)
{
    return xqsip_cfg().use_compact_form ? names.compact : names.full;
}

} // namespace xqsip
