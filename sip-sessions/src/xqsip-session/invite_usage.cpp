// "mod-invite": hands each message and transaction event of a dialog to the right handler of its session.
#include <xqsip-session/invite_internal.hpp>

#include <xqsip-session/invite_events_internal.hpp>
#include <xqsip-session/invite_messages_internal.hpp>
#include <xqsip/dialog/ua_layer.hpp>

namespace xqsip::inv {
namespace {

// One set serves the whole process. It is read through callbacks(), which withholds it from
// sessions whose notify is not set.
xqsip_inv_callback owner_callbacks;

xq_status load(xqsip_endpoint *endpoint)
{
    static constexpr xq_str methods[]{"INVITE", "ACK", "BYE", "CANCEL", "UPDATE"};
    static constexpr xq_str body_types[]{"application/sdp"};

    XQ_TRY(xqsip_endpt_add_capability(endpoint, XQSIP_H_ALLOW, methods));
    return xqsip_endpt_add_capability(endpoint, XQSIP_H_ACCEPT, body_types);
}

/// Taking a request only keeps the dialog from refusing it: the work is done when its transaction starts.
bool on_rx_request(xqsip_rx_data *rdata)
{
    xqsip_inv_session *inv = xqsip_dlg_get_inv_session(xqsip_rdata_get_dlg(rdata));
    if (!inv)
        return false;

    switch (rdata->msg_info.msg->request.method.id) {
    case XQSIP_INVITE_METHOD:
    case XQSIP_BYE_METHOD:
    case XQSIP_CANCEL_METHOD:
        return true;
    // An ACK for a 2xx starts no server transaction, so no later event would bring it to a
    // handler.
    case XQSIP_ACK_METHOD:
        return on_rx_ack(*inv, *rdata);
    default:
        return false;
    }
}

/// A client INVITE transaction ends with its first 2xx, so repetitions come here alone (RFC 3261 13.2.2.4).
bool on_rx_response(xqsip_rx_data *rdata)
{
    xqsip_inv_session *inv = xqsip_dlg_get_inv_session(xqsip_rdata_get_dlg(rdata));
    const xqsip_cseq_hdr &cseq = *rdata->msg_info.cseq;
    if (!inv || cseq.method.id != XQSIP_INVITE_METHOD || !xqsip_code_is_success(rdata->msg_info.msg->status.code))
        return false;

    // With a last ACK of CSeq 7, another 2xx for 7 is acknowledged again even while a re-INVITE
    // with CSeq 8 is in progress. The first 2xx for 8 gives false here and reaches the session
    // through its transaction.
    const bool repeated = inv->last_ack && inv->last_ack_cseq == cseq.number;
    if (inv->invite_tsx && !is_over(*inv) && !repeated)
        return false;
    acknowledge(*inv, *rdata);
    return true;
}

// Picks out the first event of a new INVITE transaction. It is adopted only before the call begins
// or once it is confirmed, and never over another INVITE in progress.
bool starts_invite(const xqsip_inv_session &inv, const xqsip_event &event)
{
    return event.tsx->method.id == XQSIP_INVITE_METHOD && event.prev_state == XQSIP_TSX_STATE_NULL && !inv.invite_tsx &&
           (inv.state == XQSIP_INV_STATE_NULL || inv.state == XQSIP_INV_STATE_CONFIRMED);
}

void on_client_tsx(xqsip_inv_session &inv, xqsip_event &event)
{
    // Its final response has been dealt with, perhaps by a retry that must not be disturbed.
    if (event.prev_state >= XQSIP_TSX_STATE_COMPLETED)
        return;

    // Adoption has to come before the comparison below, or the INVITE's first event would count as
    // that of some other request.
    if (starts_invite(inv, event))
        inv.invite_tsx = event.tsx;

    // The first provisional response stops the transaction's time-out, and with it the one set when the session ended.
    if (is_over(inv) && event.tsx->method.id == XQSIP_INVITE_METHOD && event.prev_state == XQSIP_TSX_STATE_CALLING)
        limit_wait(*event.tsx);

    // Requests other than the INVITE in progress, and whatever is still running once the session
    // is over, matter only through their final response.
    if (event.tsx != inv.invite_tsx || is_over(inv)) {
        if (is_final(event.tsx->status_code))
            on_own_request_ended(inv, event);
    } else if (inv.state == XQSIP_INV_STATE_CONFIRMED) {
        on_own_reinvite(inv, event);
    } else {
        on_own_invite(inv, event);
    }
}

void on_server_tsx(xqsip_inv_session &inv, xqsip_event &event)
{
    // A request that is not the INVITE in progress is handled once, when its transaction enters
    // TRYING with the message at hand. Its later states need nothing more from the session.
    if (event.tsx != inv.invite_tsx) {
        if (event.tsx->state == XQSIP_TSX_STATE_TRYING && event.rdata)
            on_peer_request(inv, event);
    } else if (inv.state == XQSIP_INV_STATE_CONFIRMED) {
        on_peer_reinvite(inv, event);
    } else if (!is_over(inv)) {
        on_peer_invite(inv, event);
    }
}

void on_tsx_state(xqsip_transaction *tsx, xqsip_event *event)
{
    xqsip_inv_session *inv = xqsip_dlg_get_inv_session(xqsip_tsx_get_dlg(tsx));
    if (!inv)
        return;

    if (tsx->role == XQSIP_ROLE_UAC)
        on_client_tsx(*inv, *event);
    else
        on_server_tsx(*inv, *event);

    // Cleared ahead of the callback, so that an owner told of the termination finds no INVITE in
    // progress.
    if (tsx == inv->invite_tsx && tsx->state >= XQSIP_TSX_STATE_TERMINATED)
        clear_invite_tsx(*inv);

    // A CANCEL's event is kept from the owner when a received message caused it. Events of that
    // transaction with another cause are still passed on.
    const bool told_already = tsx->method.id == XQSIP_CANCEL_METHOD && event->cause == XQSIP_EVENT_RX_MSG;
    if (const auto tell = callbacks(*inv).on_tsx_state_changed; tell && !told_already)
        tell(inv, tsx, event);

    // A state past COMPLETED but short of TERMINATED ends the INVITE only here, so during the
    // callback it could still be found as the one in progress.
    if (tsx == inv->invite_tsx && tsx->state > XQSIP_TSX_STATE_COMPLETED)
        clear_invite_tsx(*inv);
}

} // namespace

constinit xqsip_module usage_module{
    .name = "mod-invite",
    .priority = XQSIP_MOD_PRIORITY_DIALOG_USAGE,
    .load = load,
    .on_rx_request = on_rx_request,
    .on_rx_response = on_rx_response,
    .on_tsx_state = on_tsx_state,
};

// The result is never null, but single callbacks in it may be: initialization insists on two of
// them only, and the empty set has none. Test each one before calling it.
const xqsip_inv_callback &callbacks(const xqsip_inv_session &inv)
{
    static constexpr xqsip_inv_callback none;
    return inv.notify ? owner_callbacks : none;
}

// The record is made at first use in the transaction's own pool and lives as long as that. Later
// calls give the same one, so what one handler notes there is seen by the next.
tsx_record &record_of(xqsip_transaction &tsx)
{
    void *&slot = tsx.mod_data[usage_module.id];
    if (!slot)
        slot = xq::pool_new<tsx_record>(tsx.pool);
    return *static_cast<tsx_record *>(slot);
}

} // namespace xqsip::inv

xq_status xqsip_inv_usage_init(xqsip_endpoint *endpoint, const xqsip_inv_callback &callbacks)
{
    if (!endpoint || !callbacks.on_state_changed || !callbacks.on_new_session)
        return XQ_EINVAL;
    if (xqsip::inv::usage_module.id >= 0)
        return XQ_EINVALIDOP;

    // Stored before registration, so that the module never runs without its owner's callbacks.
    xqsip::inv::owner_callbacks = callbacks;
    return xqsip_endpt_register_module(endpoint, &xqsip::inv::usage_module);
}

xqsip_inv_session *xqsip_dlg_get_inv_session(const xqsip_dialog *dlg)
{
    return dlg ? xqsip::data_of<xqsip_inv_session>(xqsip::inv::usage_module, dlg->mod_data) : nullptr;
}
