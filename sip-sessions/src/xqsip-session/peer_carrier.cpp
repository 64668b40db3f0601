#include <xqsip-session/peer_carrier_internal.hpp>

#include <xqmedia/sdp/session.hpp>
#include <xqmedia/transport/direct_reach_internal.hpp>
#include <xqsip-session/offer_answer.hpp>
#include <xqsip-session/sdp_body.hpp>

namespace xqsip::inv {
namespace {

/// A host's address, without a port.
std::optional<xq_sockaddr> host_of(const xq_sockaddr &address)
{
    xq_sockaddr host = address;
    if (!xq_sockaddr_has_addr(host) || xq_sockaddr_set_port(&host, 0) != XQ_SUCCESS)
        return std::nullopt;
    return host;
}

/// Only an address: a name would have to be looked up, and says nothing that the peer could not claim of anyone.
std::optional<xq_sockaddr> literal_host(xq_str text)
{
    if (text.view().starts_with('[') && text.view().ends_with(']'))
        text = text.substr(1, text.size() - 2);
    if (xq_in_addr ipv4; xq_inet_pton(XQ_AF_INET, text, &ipv4) == XQ_SUCCESS)
        return xq::make_sockaddr(ipv4, 0);
    if (xq_in6_addr ipv6; xq_inet_pton(XQ_AF_INET6, text, ipv6.data()) == XQ_SUCCESS)
        return xq::make_sockaddr(ipv6, 0);
    return std::nullopt;
}

std::optional<xq_sockaddr> request_carrier(const xqsip_rx_data &request)
{
    const xqsip_via_hdr *bottom = nullptr;
    unsigned count = 0;
    for (const xqsip_via_hdr &via : headers_of<xqsip_via_hdr>{request.msg_info.msg->headers, XQSIP_H_VIA}) {
        bottom = &via;
        ++count;
    }
    // With one Via the peer itself sent the packet, or opened the connection that carried it.
    if (count <= 1)
        return host_of(request.pkt_info.src_addr);

    // RFC 3261 18.2.1: the first proxy notes in the peer's Via where the request really came from, when that is not
    // the sent-by. A private sent-by that it left alone may be a host on the proxy's network, which is not ours.
    if (const auto received = literal_host(bottom->received))
        return received;
    const auto sent_by = literal_host(bottom->sent_by.host);
    if (sent_by && xqmedia::is_private_address(*sent_by))
        return std::nullopt;
    return sent_by;
}

/// The host that a response's Contact names, where it is an address.
std::optional<xq_sockaddr> contact_host(const xqsip_rx_data &response)
{
    const auto *contact = xqsip_msg_find_hdr<xqsip_contact_hdr>(response.msg_info.msg, XQSIP_H_CONTACT);
    const xqsip_sip_uri *uri = contact ? xqsip_uri_as_sip(contact->uri) : nullptr;
    return uri ? literal_host(uri->host) : std::nullopt;
}

std::optional<xq_sockaddr> response_carrier(const xqsip_inv_session &inv, const xqsip_transaction &tsx,
                                            const xqsip_rx_data &response)
{
    // A response retraces the Vias of the request, so it comes straight from the peer only where the request went
    // straight there: through neither an outbound proxy nor a route that a proxy recorded.
    const bool sent_through_route = tsx.last_tx && xqsip_msg_find_hdr(tsx.last_tx->msg, XQSIP_H_ROUTE);
    if (sent_through_route || !inv.dlg->route_set.empty())
        return std::nullopt;
    // A proxy that does not Record-Route passes the response on too, and it is not the peer: the peer sends from the
    // host that its Contact names.
    const auto source = host_of(response.pkt_info.src_addr);
    const auto named = contact_host(response);
    if (!source || !named || !xq::same_host(*source, *named))
        return std::nullopt;
    return source;
}

std::optional<xq_sockaddr> carrier_of(const xqsip_inv_session &inv, const xqsip_transaction &tsx,
                                      const xqsip_rx_data &message)
{
    if (message.msg_info.msg->type == XQSIP_REQUEST_MSG)
        return request_carrier(message);
    return response_carrier(inv, tsx, message);
}

early_fork *find_fork(const tsx_record &record, xq_str to_tag)
{
    return xq_list_search(record.forks, [&](const early_fork &fork) { return xq::iequals(fork.to_tag, to_tag); });
}

early_fork &fork_of(xqsip_transaction &tsx, xq_str to_tag)
{
    tsx_record &record = record_of(tsx);
    early_fork *fork = find_fork(record, to_tag);
    if (!fork) {
        fork = xq::pool_new<early_fork>(tsx.pool);
        fork->to_tag = xq_str_dup(tsx.pool, to_tag);
        record.forks.push_back(fork);
    }
    return *fork;
}

bool is_2xx_without_description(const xqsip_rx_data &message)
{
    const xqsip_msg &msg = *message.msg_info.msg;
    return msg.type == XQSIP_RESPONSE_MSG && xqsip_code_is_success(msg.status.code) && !msg.body;
}

} // namespace

void note_carrier(xqsip_inv_session &inv, xqsip_transaction &tsx, const xqsip_rx_data &message,
                  const xqmedia_sdp_session *answer)
{
    const xq_str tag = message.msg_info.to->tag;
    if (is_2xx_without_description(message)) {
        // It takes up the fork's early answer, and so where that came from.
        const early_fork *fork = find_fork(record_of(tsx), tag);
        inv.pending_carrier = fork ? fork->host : std::nullopt;
        return;
    }

    inv.pending_carrier = carrier_of(inv, tsx, message);
    const xqsip_msg &msg = *message.msg_info.msg;
    if (msg.type != XQSIP_RESPONSE_MSG || !xqsip_code_is_provisional(msg.status.code))
        return;
    early_fork &fork = fork_of(tsx, tag);
    fork.host = inv.pending_carrier;
    if (answer)
        fork.answer = xqmedia_sdp_session_clone(tsx.pool, answer);
}

const early_fork *superseded_fork(xqsip_transaction &tsx, const xqsip_rx_data &response)
{
    if (!is_2xx_without_description(response) || !xqsip_inv_was_answered_early(&tsx))
        return nullptr;
    const tsx_record &record = record_of(tsx);
    const xq_str tag = response.msg_info.to->tag;
    const early_fork *fork = xq::iequals(record.done_tag, tag) ? nullptr : find_fork(record, tag);
    return fork && fork->answer ? fork : nullptr;
}

void put_carrier_in_force(xqsip_inv_session &inv)
{
    inv.peer_carrier = inv.pending_carrier;
}

void note_answer_after_early_media(xqsip_inv_session &inv, xqsip_transaction &tsx, xqsip_rx_data &response)
{
    const xqsip_msg &msg = *response.msg_info.msg;
    if (msg.type != XQSIP_RESPONSE_MSG || !xqsip_code_is_success(msg.status.code) ||
        !xqsip_inv_was_answered_early(&tsx))
        return;

    if (xqsip_rdata_get_sdp_info(&response).sdp) {
        inv.peer_carrier = carrier_of(inv, tsx, response);
        return;
    }
    // Without a description the 2xx tells of nothing new, unless another fork has answered that never told where its
    // media would come from (one that did is negotiated anew, from its early answer).
    if (!xq::iequals(record_of(tsx).done_tag, response.msg_info.to->tag))
        inv.peer_carrier = std::nullopt;
}

} // namespace xqsip::inv

const xq_sockaddr *xqsip_inv_get_peer_carrier(const xqsip_inv_session *inv)
{
    return inv && inv->peer_carrier ? &*inv->peer_carrier : nullptr;
}
