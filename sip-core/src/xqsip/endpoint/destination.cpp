#include <xqsip/endpoint/destination.hpp>

#include <xq/log.hpp>
#include <xqsip/message/settings.hpp>

namespace {

constexpr unsigned secure_flags = XQSIP_TRANSPORT_RELIABLE | XQSIP_TRANSPORT_SECURE;

xqsip_routing_hdr *first_route(const xqsip_msg *msg)
{
    return xqsip_msg_find_hdr<xqsip_routing_hdr>(msg, XQSIP_H_ROUTE);
}

xqsip_routing_hdr *last_route(const xqsip_msg *msg)
{
    xqsip_routing_hdr *last = nullptr;
    for (xqsip_routing_hdr &route : xqsip::headers_of<xqsip_routing_hdr>{msg->headers, XQSIP_H_ROUTE})
        last = &route;
    return last;
}

bool is_loose(const xqsip_routing_hdr &route)
{
    const xqsip_sip_uri *uri = xqsip_uri_as_sip(route.name_addr.uri);
    return uri && uri->lr_param;
}

void rewrite_for_strict_router(xqsip_tx_data *request, xqsip_routing_hdr *router)
{
    xqsip_msg *msg = request->msg;
    xqsip_routing_hdr *target = xqsip_route_hdr_create(request->pool);
    target->name_addr.uri = xqsip_uri_get_uri(msg->request.uri);
    xq_list_insert_after(last_route(msg), target);

    xq_list_erase(router);
    request->saved_strict_route = router;
    msg->request.uri = router->name_addr.uri;
}

} // namespace

xq_status xqsip_get_dest_info(const xqsip_uri *target, const xqsip_uri *request_uri, xq_pool *pool,
                              xqsip_host_info *out)
{
    if (!target || !pool || !out)
        return XQ_EINVAL;
    const xqsip_sip_uri *uri = xqsip_uri_as_sip(target);
    if (!uri)
        return XQSIP_ENOROUTESET;

    out->addr = {xq_str_dup(pool, uri->maddr_param.empty() ? uri->host : uri->maddr_param), uri->port};
    out->type = xqsip_transport_get_type_from_name(uri->transport_param);
    out->flag = xqsip_transport_get_flag(out->type);

    const bool switch_to_tls = !xqsip_cfg().disable_tls_switch && request_uri && xqsip_uri_is_sips(request_uri);
    if (xqsip_uri_is_sips(target) || switch_to_tls) {
        if (!xqsip_uri_is_sips(target))
            XQ_LOG(4, "endpoint", "Automatic switch to TLS transport as request-URI uses sips scheme.");
        out->flag = secure_flags;
        out->type = xqsip_transport_get_type_from_flag(secure_flags);
    }

    if (out->type != XQSIP_TRANSPORT_UNSPECIFIED && xq_str_find(out->addr.host, ":"))
        out->type = xqsip::ipv6_variant(out->type);
    return XQ_SUCCESS;
}

xq_status xqsip_get_request_dest(const xqsip_tx_data *request, xqsip_host_info *out)
{
    if (!request)
        return XQ_EINVAL;
    const xqsip_msg *msg = request->msg;
    if (msg->type != XQSIP_REQUEST_MSG)
        return XQSIP_ENOTREQUESTMSG;

    const xqsip_routing_hdr *next_hop = request->saved_strict_route ? request->saved_strict_route : first_route(msg);
    return xqsip_get_dest_info(next_hop ? next_hop->name_addr.uri : msg->request.uri, msg->request.uri, request->pool,
                               out);
}

xq_status xqsip_process_route_set(xqsip_tx_data *request, xqsip_host_info *out)
{
    if (!request)
        return XQ_EINVAL;

    xqsip_restore_strict_route_set(request);
    if (request->saved_strict_route)
        return XQ_EBUG;
    XQ_TRY(xqsip_get_request_dest(request, out));

    if (xqsip_routing_hdr *next_hop = first_route(request->msg); next_hop && !is_loose(*next_hop))
        rewrite_for_strict_router(request, next_hop);
    return XQ_SUCCESS;
}

void xqsip_restore_strict_route_set(xqsip_tx_data *request)
{
    xqsip_msg *msg = request->msg;
    xqsip_routing_hdr *target = request->saved_strict_route ? last_route(msg) : nullptr;
    if (!target)
        return;

    xq_list_insert_before(first_route(msg), std::exchange(request->saved_strict_route, nullptr));
    msg->request.uri = target->name_addr.uri;
    xq_list_erase(target);
}

xq_status xqsip_get_response_addr(xq_pool *pool, const xqsip_rx_data *request, xqsip_response_addr *out)
{
    if (!pool || !request || !out || request->msg_info.msg->type != XQSIP_REQUEST_MSG)
        return XQ_EINVAL;

    xqsip_transport *transport = request->tp_info.transport;
    const xqsip_via_hdr &via = *request->msg_info.via;
    const bool to_maddr = !transport->is_reliable() && !via.maddr.empty();
    const bool to_source = transport->is_reliable() || (!to_maddr && via.rport >= 0);

    const xqsip_transport_type type = transport->key.type;
    const int port = via.sent_by.port != 0 ? via.sent_by.port : xqsip_transport_get_default_port(type);
    *out = {.dst_host = {transport->flag, type, {xq_str_dup(pool, to_maddr ? via.maddr : via.received), port}}};
    if (to_source) {
        out->transport = transport;
        out->addr = request->pkt_info.src_addr;
    }
    return XQ_SUCCESS;
}
