// The answer to a request that reaches no module because it is malformed (RFC 3261 21.4.1, 21.5.6). Without it the
// sender would repeat the request until its transaction times out, and its user would wait for as long.
#include <xqsip/endpoint/endpoint_internal.hpp>

#include <xqsip/endpoint/message_builder.hpp>
#include <xqsip/endpoint/stateless_send.hpp>

#include <algorithm>

namespace {

/// A header's name as the standard writes it, where the standard knows it.
xq_str standard_name(xq_str name)
{
    const auto *known = std::ranges::find_if(xqsip_hdr_names, [name](const xqsip_hdr_name &names) {
        return xq::iequals(name, names.full) || xq::iequals(name, names.compact);
    });
    return known == std::end(xqsip_hdr_names) ? name : known->full;
}

/// The first malformed header, or else the first that is missing.
xq_str fault_of(const xqsip_rx_msg_info &msg)
{
    if (!msg.parse_err.empty())
        return standard_name(msg.parse_err.front()->header_name);
    if (!msg.cid || msg.cid->value.empty())
        return "Call-ID";
    return !msg.from ? "From" : !msg.to ? "To" : "CSeq";
}

} // namespace

void xqsip::answer_undeliverable(xqsip_endpoint *endpoint, xq_status status, const xqsip_rx_data &rdata)
{
    const xqsip_rx_msg_info &msg = rdata.msg_info;
    const bool too_large = status == XQSIP_EMSGTOOLONG;
    if ((status != XQSIP_EINVALIDMSG && status != XQSIP_EMISSINGHDR && !too_large) || !msg.msg ||
        msg.msg->type != XQSIP_REQUEST_MSG || !msg.via || msg.msg->request.method.id == XQSIP_ACK_METHOD)
        return;

    constexpr std::size_t longest_name = 64;
    xq::text_buffer<longest_name + 16> reason;
    // A message cut at the end of the buffer may seem malformed for that alone.
    const int code = too_large           ? XQSIP_SC_MESSAGE_TOO_LARGE
                     : msg.other_version ? XQSIP_SC_VERSION_NOT_SUPPORTED
                                         : XQSIP_SC_BAD_REQUEST;
    if (code == XQSIP_SC_BAD_REQUEST)
        reason << "Bad Request (" << fault_of(msg).substr(0, longest_name) << ')';

    xqsip_tx_data *response = nullptr;
    if (const xq_status made = xqsip_endpt_create_response(endpoint, &rdata, code, reason.str(), &response)) {
        XQ_PERROR(4, endpoint_sender, made, "Unable to answer a malformed request");
        return;
    }
    xqsip_endpt_send_response_to_source(endpoint, &rdata, response);
}
