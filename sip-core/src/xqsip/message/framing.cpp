// Finding where a message ends in a byte stream (RFC 3261 18.3).
#include <xqsip/message/parser.hpp>

#include <xqsip/message/grammar_internal.hpp>

#include <optional>

using xqsip::chars;

namespace {

constexpr std::string_view end_of_headers = "\n\r\n";

/// A Content-Length whose value is no number, such as -1.
constexpr std::int64_t unreadable = -1;
static_assert(std::optional<std::int64_t>{} < unreadable, "an unreadable one counts more than none");

/// The value of the line at the cursor when that is a Content-Length, or `unreadable`. It saturates, and never throws.
std::optional<std::int64_t> read_content_length(xq_scanner *scanner)
{
    const xqsip_hdr_name &names = xqsip_hdr_names[XQSIP_H_CONTENT_LENGTH];
    const xq_str name = xqsip::parse_optional(scanner, chars.token);
    if (!(xq::iequals(name, names.full) || xq::iequals(name, names.compact)) || !xq_scan_accept(scanner, ':'))
        return std::nullopt;
    const xq_str digits = xqsip::parse_optional(scanner, chars.digit);
    if (digits.empty() || !xqsip::at_line_end(scanner))
        return unreadable;
    return xq_str_to_ulong(digits);
}

/// The first Content-Length that can be read; else `unreadable` when there is one.
std::optional<std::int64_t> find_content_length(xq_str head)
{
    std::optional<std::int64_t> found;
    xq_scanner scanner = xqsip::make_scanner(head);
    for (xq_scan_skip_line(&scanner); !scanner.at_end(); xq_scan_skip_line(&scanner)) {
        found = std::max(found, read_content_length(&scanner));
        if (found >= 0)
            return found;
    }
    return found;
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
    // RFC 4475 3.1.2.7: nothing else tells where this message ends and the next one begins.
    if (*body_length == unreadable)
        return XQSIP_EINVALIDHDR;

    static_assert(sizeof(std::size_t) > sizeof(std::uint32_t), "the sum must not wrap");
    *msg_size = head.size() + static_cast<std::size_t>(*body_length);
    return *msg_size <= buffer.size() ? XQ_SUCCESS : XQSIP_EPARTIALMSG;
}
