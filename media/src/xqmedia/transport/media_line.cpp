/*
 * Turns the text of an SDP media line into what transports act on: its protocol, payload types and
 * RTCP address. Text that cannot be read yields a fallback value or is skipped. Only the check for
 * plain RTP returns an error, and only it changes a description.
 */
#include <xqmedia/transport/media_line.hpp>

#include <xqmedia/errors.hpp>
#include <xqmedia/transport/transport.hpp>

#include <charconv>

namespace xqmedia {

xqmedia_tp_proto protocol_of(const xqmedia_sdp_media &line)
{
    if (xq::iequals(line.desc.transport, plain_profile))
        return XQMEDIA_TP_PROTO_RTP_AVP;
    if (xq::iequals(line.desc.transport, secure_profile))
        return XQMEDIA_TP_PROTO_RTP_SAVP;
    return XQMEDIA_TP_PROTO_OTHER;
}

xq_status require_plain_rtp(unsigned media_options, xqmedia_sdp_session *local, const xqmedia_sdp_session *remote,
                            unsigned media_index)
{
    // A missing description counts as plain, so an offer is judged by the local line alone.
    const auto is_plain = [&](const xqmedia_sdp_session *sdp) {
        return !sdp || protocol_of(*sdp->media[media_index]) == XQMEDIA_TP_PROTO_RTP_AVP;
    };
    if ((media_options & XQMEDIA_TRANSPORT_NO_PROTOCOL_CHECK) || (is_plain(local) && is_plain(remote)))
        return XQ_SUCCESS;

    xqmedia_sdp_media_deactivate(local->media[media_index]);
    return XQMEDIA_SDP_EINPROTO;
}

payload_types payload_types_of(const xqmedia_sdp_session &local, const xqmedia_sdp_session &remote,
                               unsigned media_index)
{
    payload_types types;
    // Formats "0 101" here and "0 96" there give 0, 96 and 101. The limit of 127 keeps `set` from
    // throwing, and formats that are no such number are passed over.
    for (const xqmedia_sdp_session *sdp : {&local, &remote})
        for (const xq_str format : sdp->media[media_index]->desc.fmt)
            if (const auto pt = parse_decimal(format, static_cast<std::uint32_t>(types.size() - 1)))
                types.set(*pt);
    return types;
}

int family_of_addr_type(xq_str addr_type)
{
    if (xq::iequals(addr_type, "IP4"))
        return XQ_AF_INET;
    if (xq::iequals(addr_type, "IP6"))
        return XQ_AF_INET6;
    return XQ_AF_UNSPEC;
}

xq_sockaddr next_port(const xq_sockaddr &rtp)
{
    xq_sockaddr rtcp = rtp;
    xq_sockaddr_set_port(&rtcp, static_cast<std::uint16_t>(xq_sockaddr_get_port(rtp) + 1));
    return rtcp;
}

xq_sockaddr rtcp_address_of(const xqmedia_sdp_media &line, const xq_sockaddr &rtp)
{
    const xqmedia_sdp_attr *attr = xqmedia_sdp_media_find_attr(&line, "rtcp");
    xqmedia_sdp_rtcp_attr rtcp;
    if (!attr || xqmedia_sdp_attr_get_rtcp(attr, &rtcp) != XQ_SUCCESS)
        return next_port(rtp);

    // Starting from the RTP address keeps its host when the attribute names only a port: RTP on
    // port 49170 with "a=rtcp:53020" gives the same host, port 53020.
    xq_sockaddr address = rtp;
    const xq_status status = rtcp.addr.empty() ? xq_sockaddr_set_port(&address, rtcp.port)
                                               : xq_sockaddr_init(rtp.family(), &address, rtcp.addr, rtcp.port);
    // An address that does not parse, or parses to the unspecified one, is no destination, so the
    // port above RTP serves instead.
    return status == XQ_SUCCESS && xq_sockaddr_has_addr(address) ? address : next_port(rtp);
}

std::optional<std::uint32_t> parse_decimal(xq_str text, std::uint32_t max)
{
    std::uint32_t value = 0;
    const auto [stop, error] = std::from_chars(text.begin(), text.end(), value);
    // `from_chars` takes no sign or leading blank and fails on empty or overflowing text; the
    // check of `stop` refuses a tail, as in "12a".
    if (error != std::errc{} || stop != text.end() || value > max)
        return std::nullopt;
    return value;
}

field_reader::field_reader(xq_str value)
{
    // The error callback does nothing, so a malformed value ends in empty fields.
    xq_scan_init(&scanner_, value, XQ_SCAN_AUTOSKIP_WS, [](xq_scanner *) {});
}

xq_str field_reader::next(xq_str delimiters)
{
    // The scanner skips the blanks before a field; those ahead of the delimiter are trimmed here.
    return xq_str_rtrim(xq_scan_get_until_chr(&scanner_, delimiters));
}

} // namespace xqmedia
