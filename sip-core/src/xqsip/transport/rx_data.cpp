// From a transport's bytes to the messages that the endpoint is given.
#include <xqsip/transport/rx_data.hpp>

#include <xq/exception.hpp>
#include <xqsip/transport/transport_internal.hpp>

#include <optional>

namespace {

/// Keep-alives, and what RFC 3261 7.5 allows before a message.
xq_str skip_line_ends(xq_str text)
{
    return text.substr(text.view().find_first_not_of("\r\n"));
}

void log_parse_errors(const xqsip_rx_data &rdata)
{
    xq::text_buffer<128> errors;
    for (const xqsip_parser_err_report &error : rdata.msg_info.parse_err)
        errors.printf(": %s exception when parsing '%.*s' header on line %d col %d",
                      xq_exception_id_name(error.exception_id), XQ_STR_ARG(error.header_name), error.line,
                      error.column);

    XQ_LOG(1, xqsip::transport_sender, "Error processing %d bytes packet from %s %s:%d %.*s:\n%.*s\n-- end of packet.",
           rdata.msg_info.text.len, rdata.tp_info.transport->type_name, rdata.pkt_info.src_name,
           rdata.pkt_info.src_port, XQ_STR_ARG(errors.str()), XQ_STR_ARG(rdata.msg_info.text_for_log()));
}

xq_status check_message(const xqsip_parsed_msg &parsed)
{
    if (!parsed.cid || parsed.cid->value.empty() || !parsed.from || !parsed.to || !parsed.via || !parsed.cseq)
        return XQSIP_EMISSINGHDR;
    if (parsed.msg->type == XQSIP_RESPONSE_MSG && !xqsip_code_is_valid(parsed.msg->status.code))
        return XQSIP_EINVALIDSTATUS;
    return XQ_SUCCESS;
}

/// Tells the sender, through our response, where its request seemed to come from (RFC 3261 18.2.1, RFC 3581).
void stamp_via(xqsip_rx_data *request)
{
    xqsip_via_hdr *via = request->msg_info.via;
    via->received = request->pkt_info.src_name;
    if (via->rport == 0)
        via->rport = request->pkt_info.src_port;
}

void report(const xqsip_tpmgr &manager, xq_status status, xqsip_rx_data *rdata)
{
    manager.cfg.on_rx_msg(manager.cfg.endpoint, status, rdata);
}

void start_message(xqsip_rx_data *rdata, xq_str text)
{
    rdata->msg_info = {};
    rdata->msg_info.text = text;
}

/// A request whose sender can still be told why it is refused (RFC 3261 21.4.1): one with a method and a top Via.
bool is_answerable_request(const xqsip_rx_msg_info &msg)
{
    return msg.msg && msg.msg->type == XQSIP_REQUEST_MSG && msg.via;
}

void deliver(const xqsip_tpmgr &manager, xqsip_rx_data *rdata, xq_str text)
{
    start_message(rdata, text);
    const xqsip_msg *msg = xqsip_parse_rdata(rdata->tp_info.pool, text, rdata->msg_info);
    const bool answerable = is_answerable_request(rdata->msg_info);
    if (answerable)
        stamp_via(rdata);

    if (!rdata->msg_info.parse_err.empty()) {
        log_parse_errors(*rdata);
        // For the endpoint's answer, which has nothing more to log.
        if (answerable)
            report(manager, XQSIP_EINVALIDMSG, rdata);
        return;
    }
    if (msg)
        report(manager, check_message(rdata->msg_info), rdata);
}

/// What follows in the stream is the rest of this message, and nothing tells where that ends.
void give_up_on_stream(const xqsip_tpmgr &manager, xqsip_rx_data *rdata, xq_str text, xq_status reason)
{
    start_message(rdata, text);
    report(manager, reason, rdata);
    xqsip::disconnect(rdata->tp_info.transport, reason);
}

/// The start line and the header lines that arrived whole, of a message that was cut at the end of the buffer: no
/// body, and not the line that was cut.
xq_str readable_head(xq_str text)
{
    const std::string_view view = text.view();
    const std::size_t end_of_headers = std::min(view.find("\n\n"), view.find("\n\r\n"));
    if (end_of_headers != std::string_view::npos)
        return text.substr(0, end_of_headers + 1);
    const std::size_t last_line_end = view.rfind('\n');
    return last_line_end == std::string_view::npos ? xq_str{} : text.substr(0, last_line_end + 1);
}

/// Tells the sender of a request that did not fit the buffer so (RFC 3261 18.1.1, 21.5.6), where as much of it as
/// fitted holds its method and top Via; true when the endpoint has been given it for that.
bool refuse_oversized(const xqsip_tpmgr &manager, xqsip_rx_data *rdata, xq_str text, std::optional<std::size_t> size)
{
    start_message(rdata, readable_head(text));
    xqsip_parse_rdata(rdata->tp_info.pool, rdata->msg_info.text, rdata->msg_info);
    const xqsip_rx_msg_info &msg = rdata->msg_info;
    const bool answerable = is_answerable_request(msg) && msg.msg->request.method.id != XQSIP_ACK_METHOD;

    xq::text_buffer<32> bytes;
    if (size)
        bytes.printf("%zu", *size);
    else
        bytes.printf("over %zu", XQSIP_MAX_PKT_LEN);
    XQ_LOG(4, xqsip::transport_sender, "%s %.*s bytes from %s %s:%d: larger than the receive buffer",
           answerable ? "Refusing a request of" : "Dropped a message of", XQ_STR_ARG(bytes.str()),
           rdata->tp_info.transport->type_name, rdata->pkt_info.src_name, rdata->pkt_info.src_port);
    if (!answerable)
        return false;

    stamp_via(rdata);
    report(manager, XQSIP_EMSGTOOLONG, rdata);
    return true;
}

void prepare_packet(xqsip_rx_pkt_info &packet)
{
    packet.timestamp = xq_time_get_local();
    packet.packet[packet.len] = '\0';
}

} // namespace

xq_ssize xqsip_tpmgr_receive_packet(xqsip_tpmgr *manager, xqsip_rx_data *rdata)
{
    xqsip_rx_pkt_info &packet = rdata->pkt_info;
    if (packet.len == 0)
        return -1;
    prepare_packet(packet);

    const bool is_datagram = rdata->tp_info.transport->flag & XQSIP_TRANSPORT_DATAGRAM;
    xq_str rest = skip_line_ends({packet.packet.data(), packet.len});
    std::size_t size = 0;
    xq_status framing = XQ_SUCCESS;
    while (!rest.empty() && (framing = xqsip_find_msg(rest, is_datagram, &size)) == XQ_SUCCESS) {
        deliver(*manager, rdata, rest.substr(0, size));
        rest = skip_line_ends(rest.substr(size));
    }

    xqsip_transport *transport = rdata->tp_info.transport;
    if (framing == XQSIP_EINVALIDHDR) {
        give_up_on_stream(*manager, rdata, std::exchange(rest, {}), framing);
    } else if (rest.size() == XQSIP_MAX_PKT_LEN) {
        const xq_str oversized = std::exchange(rest, {});
        // The answer must arrive before the connection ends, and the rest of the message must not be taken for more.
        if (refuse_oversized(*manager, rdata, oversized, std::nullopt))
            xqsip::end_after_sends(transport, XQSIP_EMSGTOOLONG);
        else
            give_up_on_stream(*manager, rdata, oversized, XQSIP_ERXOVERFLOW);
    }
    return static_cast<xq_ssize>(packet.len - rest.size());
}

void xqsip::receive_oversized_datagram(xqsip_tpmgr *manager, xqsip_rx_data *rdata, std::size_t size)
{
    prepare_packet(rdata->pkt_info);
    refuse_oversized(*manager, rdata, skip_line_ends({rdata->pkt_info.packet.data(), rdata->pkt_info.len}), size);
}

void xqsip::note_source(xqsip_rx_data *rdata, const xq_sockaddr &source)
{
    xqsip_rx_pkt_info &packet = rdata->pkt_info;
    packet.src_addr = source;
    xq_sockaddr_print(source, packet.src_name, XQ_SOCKADDR_HOST_ONLY);
    packet.src_port = xq_sockaddr_get_port(source);
}

const char *xqsip_rx_data_get_info(xqsip_rx_data *rdata)
{
    if (!rdata->msg_info.info) {
        const auto buffer = xq::pool_buffer<char>(rdata->tp_info.pool, XQSIP_MAX_INFO_LEN);
        xqsip::describe_message(rdata->msg_info.msg, xq::object_name{"rdata%p", rdata}, buffer);
        rdata->msg_info.info = buffer.data();
    }
    return rdata->msg_info.info;
}
