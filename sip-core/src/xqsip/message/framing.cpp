// Finding where a message ends in a byte stream (RFC 3261 18.3).
#include <xqsip/message/parser.hpp>

#include <xqsip/message/grammar_internal.hpp>

#include <optional>

using xqsip::chars;

namespace {

constexpr std::string_view end_of_headers = "\n\r\n";

/// The value of the line at the cursor when that is a well-formed Content-Length. It saturates, and never throws.
std::optional<std::uint32_t> read_content_length(xq_scanner *scanner)
{
    const xqsip_hdr_name &names = xqsip_hdr_names[XQSIP_H_CONTENT_LENGTH];
    const xq_str name = xqsip::parse_optional(scanner, chars.token);
    if (!(xq::iequals(name, names.full) || xq::iequals(name, names.compact)) || !xq_scan_accept(scanner, ':'))
        return std::nullopt;
    const xq_str digits = xqsip::parse_optional(scanner, chars.digit);
    if (digits.empty() || !xqsip::at_line_end(scanner))
        return std::nullopt;
    return xq_str_to_ulong(digits);
}

std::optional<std::uint32_t> find_content_length(xq_str head)
{
    xq_scanner scanner = xqsip::make_scanner(head);
    for (xq_scan_skip_line(&scanner); !scanner.at_end(); xq_scan_skip_line(&scanner))
        if (const auto length = read_content_length(&scanner))
            return length;
    return std::nullopt;
}

} // namespace

xq_status xqsip_find_msg(xq_str buffer, bool is_datagram, std::size_t *msg_size)
{
    *msg_size = buffer.size();
    if (is_datagram)
        return XQ_SUCCESS;

    const std::size_t last_line_end = buffer.view().find(end_of_headers);
    if (last_line_end == std::string_view::npos)
        return XQSIP_EPARTIALMSG;

    const xq_str head = buffer.substr(0, last_line_end + end_of_headers.size());
    const auto body_length = find_content_length(head);
    if (!body_length)
        return XQSIP_EMISSINGHDR;

    static_assert(sizeof(std::size_t) > sizeof(std::uint32_t), "the sum must not wrap");
    *msg_size = head.size() + *body_length;
    return *msg_size <= buffer.size() ? XQ_SUCCESS : XQSIP_EPARTIALMSG;
}
