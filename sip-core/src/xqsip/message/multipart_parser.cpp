// Splitting the text of a multipart body into its parts.
#include <xqsip/message/multipart.hpp>

#include <xq/log.hpp>
#include <xq/pool.hpp>
#include <xqsip/message/parser.hpp>

#include <algorithm>

namespace {

using std::string_view;

constexpr const char *log_sender = "sip_multipart";
constexpr string_view dashes = "--";

bool consume(string_view &text, string_view prefix)
{
    const bool found = text.starts_with(prefix);
    if (found)
        text.remove_prefix(prefix.size());
    return found;
}

bool consume_line_end(string_view &text)
{
    return consume(text, "\r\n") || consume(text, "\n");
}

/// Moves to the start of the next line, or to the end.
void skip_line(string_view &text)
{
    text.remove_prefix(std::min(text.find('\n'), text.size() - 1) + 1);
}

string_view without_line_end(string_view text)
{
    for (const char c : {'\n', '\r'})
        if (text.ends_with(c))
            text.remove_suffix(1);
    return text;
}

string_view boundary_from_type(const xqsip_media_type &type)
{
    const xqsip_param *param = xqsip_param_find(type.params, "boundary");
    const string_view value = param ? param->value.view() : string_view{};
    const bool quoted = value.size() > 2 && value.starts_with('"') && value.ends_with('"');
    return quoted ? value.substr(1, value.size() - 2) : value;
}

string_view boundary_from_text(string_view text)
{
    for (; !text.empty(); skip_line(text))
        if (consume(text, dashes))
            return {text.begin(), std::ranges::find_if(text, xq::is_space)};
    return {};
}

string_view find_boundary(const xqsip_media_type &type, string_view text)
{
    if (const string_view declared = boundary_from_type(type); !declared.empty())
        return declared;

    XQ_LOG(4, log_sender, "Warning: boundary parameter not found or not specified when parsing multipart body");
    const string_view guessed = boundary_from_text(text);
    if (guessed.empty())
        XQ_LOG(4, log_sender, "Error: multipart boundary not specified and unable to calculate from the body");
    return guessed;
}

/// Cuts `text` at the next delimiter: `before` gets what is in front of it and `text` keeps what is behind it.
bool cut_at_delimiter(string_view &text, string_view delimiter, string_view &before)
{
    const std::size_t position = text.find(delimiter);
    if (position == string_view::npos)
        return false;
    before = text.substr(0, position);
    text.remove_prefix(position + delimiter.size());
    return true;
}

const xqsip_media_type &type_of_part(const xqsip_multipart_part &part, const xqsip_media_type &container)
{
    // RFC 2046 5.1.5.
    static constinit const xqsip_media_type digest_default{.type = "message", .subtype = "rfc822"};
    static constinit const xqsip_media_type usual_default{.type = "text", .subtype = "plain"};

    const xqsip_media_type *type = xq::iequals(container.subtype, "digest") ? &digest_default : &usual_default;
    for (const auto &hdr : xqsip::headers_of<xqsip_ctype_hdr>{part.headers, XQSIP_H_CONTENT_TYPE})
        type = &hdr.media;
    return *type;
}

xqsip_multipart_part *parse_part(xq_pool *pool, string_view text, const xqsip_media_type &container)
{
    string_view content = text;
    while (!content.empty() && !consume_line_end(content))
        skip_line(content);

    xqsip_multipart_part *part = xqsip_multipart_create_part(pool);
    const string_view headers = text.substr(0, text.size() - content.size());
    if (const xq_status status = xqsip_parse_headers(pool, headers, part->headers); status != XQ_SUCCESS)
        XQ_PERROR(2, log_sender, status, "Warning: error parsing multipart header");
    part->body = xqsip_msg_body_wrap_text(pool, type_of_part(*part, container), content);
    return part;
}

} // namespace

xqsip_msg_body *xqsip_multipart_parse(xq_pool *pool, xq_str text, const xqsip_media_type &type)
{
    const string_view boundary = find_boundary(type, text);
    if (boundary.empty())
        return nullptr;
    xq::text_writer delimiter{xq::pool_buffer<char>(pool, dashes.size() + boundary.size())};
    delimiter << dashes << boundary;

    string_view rest = text;
    if (string_view preamble; !cut_at_delimiter(rest, delimiter.str(), preamble))
        return nullptr;

    xqsip_msg_body *body = xqsip_multipart_create(pool, &type, boundary);
    while (!rest.starts_with(dashes)) {
        rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
        string_view part;
        if (!consume_line_end(rest) || !cut_at_delimiter(rest, delimiter.str(), part))
            return nullptr;
        // The line end in front of a delimiter belongs to the delimiter.
        xqsip_multipart_add_part(body, parse_part(pool, without_line_end(part), type));
    }
    return body;
}
