/*
 * Checks, for a dialog marked secure, that a received message would leave it on sips, and turns
 * the message down when it would not. check_secure_dialog puts the event's message to stays_secure
 * and picks the way out by the transaction's role. As UAS it answers the request with 480 in the
 * dialog; as UAC it has no request to answer, so it ends the session. Both ways attach the same
 * Warning header, allocated from the pool of the message at hand.
 */
#include <xqsip-session/secure_dialog_internal.hpp>

namespace xqsip::inv {
namespace {

/// RFC 5630 section 9.
constexpr unsigned sips_required_warning = 381;

bool is_secure_route(const xqsip_routing_hdr &route)
{
    const xqsip_sip_uri *uri = xqsip_uri_as_sip(&route.name_addr);
    // A sip URI with transport=tls passes as well; a null result fails.
    return uri && (xqsip_uri_is_sips(uri) || xq::iequals(uri->transport_param, "tls"));
}

void refuse_request(xqsip_inv_session &inv, const xqsip_event &event)
{
    XQ_LOG(4, inv.obj_name, "Secure dialog requires SIPS scheme in Contact and Route headers, rejecting the request");
    xqsip_hdr_list headers;
    headers.push_back(create_sips_warning(event.rdata->tp_info.pool, inv.dlg->endpt));
    xqsip_dlg_respond(inv.dlg, event.rdata, XQSIP_SC_TEMPORARILY_UNAVAILABLE, {}, &headers);
}

void end_session(xqsip_inv_session &inv)
{
    XQ_LOG(4, inv.obj_name,
           "Secure dialog requires SIPS scheme in Contact and Record-Route headers, ending the session");
    xqsip_tx_data *message = nullptr;
    // Ending can succeed without giving a message, and then there is nothing to send.
    if (xqsip_inv_end_session(&inv, XQSIP_SC_TEMPORARILY_UNAVAILABLE, {}, &message) != XQ_SUCCESS || !message)
        return;
    message->msg->headers.push_back(create_sips_warning(message->pool, inv.dlg->endpt));
    xqsip_inv_send_msg(&inv, message);
}

} // namespace

bool stays_secure(const xqsip_rx_data &rdata)
{
    if (xqsip_cfg().disable_secure_dlg_check)
        return true;

    const auto *contact = xqsip_msg_find_hdr<xqsip_contact_hdr>(rdata.msg_info.msg, XQSIP_H_CONTACT);
    const xqsip_routing_hdr *route = rdata.msg_info.record_route;
    // The Contact must be there and be sips itself, without the allowance for transport=tls that a
    // route gets. With no Record-Route the Contact alone decides.
    return contact && contact->uri && xqsip_uri_is_sips(contact->uri) && (!route || is_secure_route(*route));
}

xqsip_hdr *create_sips_warning(xq_pool *pool, const xqsip_endpoint *endpoint)
{
    return xqsip_warning_hdr_create(pool, sips_required_warning, xqsip_endpt_name(endpoint), "SIPS Required");
}

bool check_secure_dialog(xqsip_inv_session &inv, xqsip_event &event)
{
    if (!inv.dlg->secure || stays_secure(*event.rdata))
        return true;

    if (event.tsx->role == XQSIP_ROLE_UAS)
        refuse_request(inv, event);
    else
        end_session(inv);
    return false;
}

} // namespace xqsip::inv
