// What the peer's messages do to a dialog (RFC 3261 12.1.2, 12.2.1.2, 12.2.2), and their way to its usages.
#include <xqsip/dialog/dialog_internal.hpp>
#include <xqsip/transaction/stateful_send.hpp>
#include <xqsip/transaction/transaction_layer.hpp>

#include <algorithm>

namespace xqsip::dialog {
namespace {

using receive_operation = bool (*xqsip_module::*)(xqsip_rx_data *);

bool offer_to_usages(const xqsip_dialog *dlg, receive_operation receive, xqsip_rx_data *rdata)
{
    // A copy, since a usage may add another.
    const module_list usages = dlg->usages;
    // Usages are asked in list order until one returns true; those after it do not see the
    // message. A module without that callback is skipped.
    return std::ranges::any_of(usages,
                               [&](xqsip_module *usage) { return usage->*receive && (usage->*receive)(rdata); });
}

void refresh_target(xqsip_dialog *dlg, const xqsip_msg *msg)
{
    const xqsip_contact_hdr *contact = first_contact(msg);
    const xqsip_contact_hdr *known = dlg->remote.contact;
    // An unchanged Contact is not copied again: the pool gives nothing back while the dialog
    // lasts, so every refresh would make it grow.
    if (contact && (!known || xqsip_uri_cmp(XQSIP_URI_IN_REQ_URI, known->uri, contact->uri) != 0))
        set_remote_contact(dlg, *contact);
}

/// False for a request that is out of order.
bool advance_remote_cseq(xqsip_dialog *dlg, const xqsip_parsed_msg &request)
{
    // ACK and CANCEL repeat their INVITE's number and would otherwise be refused as old.
    if (!is_numbered(request.msg->request.method))
        return true;
    // Gaps are fine, repeats are not: after 102, a 105 is accepted, and a 103 that arrives later
    // is refused. The initial -1 lets any first number pass, even 0.
    if (request.cseq->number <= dlg->remote.cseq)
        return false;

    dlg->remote.cseq = request.cseq->number;
    if (dlg->remote.first_cseq < 0)
        dlg->remote.first_cseq = dlg->remote.cseq;
    return true;
}

void refuse(const xqsip_dialog *dlg, xqsip_rx_data *request, xq_str reason)
{
    // Stateless, because the request has no transaction of the dialog's at this point.
    xqsip_endpt_respond_stateless(dlg->endpt, request, XQSIP_SC_INTERNAL_SERVER_ERROR, reason);
}

void update_route_set(xqsip_dialog *dlg, const xqsip_parsed_msg &response)
{
    // RFC 3311 5.2: an UPDATE may refresh the target, but never the route set.
    if (dlg->route_set_frozen || response.cseq->method.name == "UPDATE")
        return;

    take_route_set(dlg, response.msg);
    XQ_LOG(5, dlg->obj_name, "Route-set updated");
    // A provisional response leaves the route set open. The routes of a 183 are thus replaced by
    // those of the 200 that follows, and responses to a later re-INVITE change nothing.
    if (xqsip_code_is_success(response.msg->status.code)) {
        dlg->route_set_frozen = true;
        XQ_LOG(5, dlg->obj_name, "Route-set frozen");
    }
}

/// For a 101 to 299 response to a method that creates dialogs. Until a 2xx settles it, a client follows whichever fork
/// spoke last.
void learn_from_response(xqsip_dialog *dlg, const xqsip_parsed_msg &response)
{
    const xq_str tag = response.to->tag;
    const bool success = xqsip_code_is_success(response.msg->status.code);
    const bool undecided = dlg->role == XQSIP_ROLE_UAC && !dlg->uac_has_2xx;
    const bool other_tag = !xq::iequals(tag, dlg->remote.info->tag);
    // Say a client has tag a from a 180. A 180 with tag b moves the dialog to b, and a 200 from b
    // settles it. A late 180 with tag c then finds `undecided` false and the state established, so
    // it is ignored, while a 2xx still gets through to refresh the target.
    const bool new_peer = (dlg->state == XQSIP_DIALOG_STATE_NULL && !tag.empty()) || (undecided && other_tag);
    if (!new_peer && !success)
        return;

    if (new_peer) {
        dlg->remote.info->tag = xq_str_dup(dlg->pool, tag);
        dlg->state = XQSIP_DIALOG_STATE_ESTABLISHED;
    }
    // Another peer's capabilities replace the old ones entirely; the same peer keeps those that
    // this response does not mention.
    if (new_peer || undecided)
        xqsip_dlg_update_remote_cap(dlg, response.msg, other_tag);
    update_route_set(dlg, response);
    refresh_target(dlg, response.msg);
    if (undecided && success)
        dlg->uac_has_2xx = true;
}

/// What a session would do, in a dialog that has none, such as an unwanted fork's.
xq_status follow_up_alone(xqsip_dialog *dlg, xqsip_rx_data *response)
{
    const int code = response->msg_info.msg->status.code;
    const xqsip_cseq_hdr &cseq = *response->msg_info.cseq;
    const xqsip_transaction *tsx = xqsip_rdata_get_tsx(response);

    xqsip_tx_data *request = nullptr;
    // An INVITE's 2xx is acknowledged by the user of the transaction, not by the transaction, so
    // without this the peer would keep repeating it. The ACK bears the INVITE's own number.
    if (xqsip_code_is_success(code) && cseq.method.id == XQSIP_INVITE_METHOD)
        XQ_TRY(xqsip_dlg_create_request(dlg, xqsip_get_ack_method(), cseq.number, &request));
    else if (xqsip_code_is_challenge(code) && tsx)
        XQ_TRY(xqsip_auth_clt_reinit_req(&dlg->auth_sess, response, tsx->last_tx, &request));
    return request ? xqsip_dlg_send_request(dlg, request) : XQ_SUCCESS;
}

} // namespace

const xqsip_contact_hdr *first_contact(const xqsip_msg *msg)
{
    // A Contact of "*" has no URI and is passed over.
    for (const auto &contact : headers_of<xqsip_contact_hdr>{msg->headers, XQSIP_H_CONTACT})
        if (contact.uri)
            return &contact;
    return nullptr;
}

void set_remote_contact(xqsip_dialog *dlg, const xqsip_contact_hdr &contact)
{
    // `target` points into this clone, so clearing the header parameters below affects both, but
    // not the received message.
    dlg->remote.contact = xqsip_hdr_clone(dlg->pool, &contact);
    dlg->target = dlg->remote.contact->uri;
    // They would become headers of the peer's choosing in each of our requests.
    if (xqsip_sip_uri *uri = xqsip_uri_as_sip(dlg->target))
        uri->header_params.clear();
}

void take_route_set(xqsip_dialog *dlg, const xqsip_msg *msg)
{
    // A message without Record-Route leaves the set empty, and our requests then go straight to
    // the target.
    dlg->route_set.clear();
    for (const auto &recorded : headers_of<xqsip_routing_hdr>{msg->headers, XQSIP_H_RECORD_ROUTE}) {
        xqsip_routing_hdr *route = xqsip_routing_hdr_set_route(xqsip_hdr_clone(dlg->pool, &recorded));
        // Each proxy puts its header on top, so a request that passed P1 and then P2 lists P2, P1.
        // The server keeps that order, P2 being nearest to it; the client reads the same list in
        // the response and reverses it to P1, P2.
        if (msg->type == XQSIP_REQUEST_MSG)
            dlg->route_set.push_back(route);
        else
            dlg->route_set.push_front(route);
    }
}

void on_rx_request(xqsip_dialog *dlg, xqsip_rx_data *request)
{
    XQ_LOG(5, dlg->obj_name, "Received %s", xqsip_rx_data_get_info(request));
    const xq::log_indent indent;
    const xqsip_parsed_msg &parsed = request->msg_info;

    if (!advance_remote_cseq(dlg, parsed)) {
        refuse(dlg, request, "Invalid CSeq");
        return;
    }
    // A peer's request can overtake the response that would have brought its tag.
    if (dlg->remote.info->tag.empty())
        dlg->remote.info->tag = xq_str_dup(dlg->pool, parsed.from->tag);

    locked_tsx tsx;
    // An ACK never gets a server transaction, as nothing may answer it. `tsx` stays empty as well
    // when the request already has one.
    if (!xqsip_rdata_get_tsx(request) && parsed.msg->request.method.id != XQSIP_ACK_METHOD) {
        if (const xq_status status = xqsip_tsx_create_uas(dlg->ua, request, &tsx, dlg->grp_lock)) {
            refuse(dlg, request, xq::status_text{status}.c_str());
            return;
        }
        // Counted before any usage is called, so the dialog stays in service even if a usage ends
        // its last session meanwhile.
        adopt(dlg, tsx.get());
    }
    if (xqsip_method_creates_dlg(parsed.msg->request.method))
        refresh_target(dlg, parsed.msg);

    // Usages see the request itself before they hear of the transaction's first state, which
    // xqsip_tsx_recv_msg() brings about.
    const bool taken = offer_to_usages(dlg, &xqsip_module::on_rx_request, request);
    if (!tsx)
        return;
    xqsip_tsx_recv_msg(tsx.get(), request);
    // Checked only now, because a usage may also answer from on_tsx_state(). A code below 200
    // means that no final response was sent, and the peer would wait in vain.
    if (!taken && tsx->status_code < XQSIP_SC_OK) {
        XQ_LOG(4, dlg->obj_name, "%s was unhandled by dialog usages, sending 500 response",
               xqsip_rx_data_get_info(request));
        xqsip_dlg_respond(dlg, request, XQSIP_SC_INTERNAL_SERVER_ERROR, "Unhandled by dialog usages");
    }
}

void on_rx_response(xqsip_dialog *dlg, xqsip_rx_data *response)
{
    XQ_LOG(5, dlg->obj_name, "Received %s", xqsip_rx_data_get_info(response));
    const xq::log_indent indent;
    const xqsip_parsed_msg &parsed = response->msg_info;

    // Comes before the usages are called, so that an ACK sent by one of them already uses the new
    // tag, target and routes.
    if (xqsip_method_creates_dlg(parsed.cseq->method) && can_establish(parsed.msg->status.code))
        learn_from_response(dlg, parsed);
    if (dlg->usages.empty())
        follow_up_alone(dlg, response);
    else
        offer_to_usages(dlg, &xqsip_module::on_rx_response, response);
}

void on_tsx_state(xqsip_dialog *dlg, xqsip_transaction *tsx, xqsip_event *event)
{
    XQ_LOG(5, dlg->obj_name, "Transaction %s state changed to %s", tsx->obj_name.c_str(),
           xqsip_tsx_state_str(tsx->state));
    const xq::log_indent indent;

    // Remembered from before the callbacks. If a usage terminates a Completed transaction, a
    // nested call does the clean-up; this one still holds false and does not count it down a
    // second time.
    const bool terminated = tsx->state == XQSIP_TSX_STATE_TERMINATED;
    for (const xqsip_module *usage : module_list{dlg->usages}) {
        // When one usage ends the transaction, all are told so at once, and this older news is void.
        if (usage->on_tsx_state && xqsip_tsx_get_dlg(tsx))
            usage->on_tsx_state(tsx, event);
    }
    if (terminated) {
        // Cleared only after the loop, since the loop tests this link and usages find the dialog
        // by it. The dialog is not destroyed here even if the count reaches zero: that is left to
        // the unlock.
        tsx->mod_data[dlg->ua->id] = nullptr;
        --dlg->tsx_count;
    }
}

} // namespace xqsip::dialog
