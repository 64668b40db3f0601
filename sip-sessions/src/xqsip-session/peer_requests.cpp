// The session's server transactions: the peer's INVITE, and its requests within the dialog.
#include <xqsip-session/invite_events_internal.hpp>

#include <xq/random.hpp>
#include <xqmedia/errors.hpp>
#include <xqsip-session/invite_messages_internal.hpp>
#include <xqsip-session/offer_answer_internal.hpp>
#include <xqsip-session/reliable_provisional.hpp>
#include <xqsip-session/sdp_body.hpp>
#include <xqsip-session/secure_dialog_internal.hpp>
#include <xqsip-session/session_timer.hpp>
#include <xqsip/transaction/transaction_layer.hpp>

namespace xqsip::inv {
namespace {

/// RFC 3261 14.2: from 0 to 10 seconds.
constexpr int retry_after_range = 10;

/// Answers the event's request through the dialog; `complete` may add to the response.
template <class Complete>
xq_status respond(xqsip_inv_session &inv, const xqsip_event &event, int code, xq_str reason, Complete &&complete)
{
    tdata_ref response;
    XQ_TRY(xqsip_dlg_create_response(inv.dlg, event.rdata, code, reason, response.out()));
    complete(response->pool, *response->msg);
    XQ_TRY(xqsip_timer_update_resp(&inv, response.get()));
    return xqsip_dlg_send_response(inv.dlg, event.tsx, response.release());
}

void respond(xqsip_inv_session &inv, const xqsip_event &event, int code, xq_str reason = {})
{
    respond(inv, event, code, reason, [](xq_pool *, xqsip_msg &) {});
}

void ask_to_retry_later(xqsip_inv_session &inv, const xqsip_event &event, xq_str reason = {})
{
    respond(inv, event, XQSIP_SC_INTERNAL_SERVER_ERROR, reason, [](xq_pool *pool, xqsip_msg &response) {
        response.headers.push_back(xqsip_retry_after_hdr_create(pool, xq_rand() % retry_after_range));
    });
}

/// False when the request has been refused for its Contact or its session interval.
bool check_headers(xqsip_inv_session &inv, xqsip_event &event)
{
    if (!check_secure_dialog(inv, event))
        return false;

    int refusal = 0;
    if (xqsip_timer_process_req(&inv, event.rdata, &refusal) == XQ_SUCCESS)
        return true;
    respond(inv, event, refusal);
    return false;
}

void on_bye(xqsip_inv_session &inv, xqsip_event &event)
{
    if (inv.role == XQSIP_ROLE_UAC && inv.state <= XQSIP_INV_STATE_CALLING)
        return respond(inv, event, XQSIP_SC_CALL_TSX_DOES_NOT_EXIST);

    // The peer has left, whether or not our answer reaches it.
    xqsip_dlg_respond(inv.dlg, event.rdata, XQSIP_SC_OK);
    disconnect(inv, &event, XQSIP_SC_OK);
}

void on_cancel(xqsip_inv_session &inv, xqsip_event &event)
{
    if (const auto tell = callbacks(inv).on_tsx_state_changed; tell && !is_over(inv))
        tell(&inv, event.tsx, &event);

    const locked_tsx invite = xqsip_tsx_layer_find_cancelled(event.rdata);
    xqsip_dlg_respond(inv.dlg, event.rdata, invite || is_over(inv) ? XQSIP_SC_OK : XQSIP_SC_CALL_TSX_DOES_NOT_EXIST);
    if (invite && invite.get() == inv.invite_tsx && !is_final(invite->status_code))
        refuse_pending_invite(inv, XQSIP_SC_REQUEST_TERMINATED);
}

void refuse_overlapping_invite(xqsip_inv_session &inv, const xqsip_event &event)
{
    constexpr xq_str reason = "Another INVITE transaction in progress";

    if (inv.state == XQSIP_INV_STATE_CONNECTING)
        respond(inv, event, XQSIP_SC_REQUEST_PENDING);
    else if (inv.invite_tsx && inv.invite_tsx->role == XQSIP_ROLE_UAC)
        respond(inv, event, XQSIP_SC_REQUEST_PENDING, reason);
    else
        ask_to_retry_later(inv, event, reason);
}

/// With `explained`, a Warning tells why (RFC 3261 21.4.26).
void refuse_reinvite_offer(xqsip_inv_session &inv, const xqsip_event &event, xq_status failure, bool explained = false)
{
    const int code = failure == XQMEDIA_SDP_EINSDP ? XQSIP_SC_UNSUPPORTED_MEDIA_TYPE : XQSIP_SC_NOT_ACCEPTABLE_HERE;
    respond(inv, event, code, {}, [&](xq_pool *pool, xqsip_msg &response) {
        if (explained)
            response.headers.push_back(
                xqsip_warning_hdr_create_from_status(pool, xqsip_endpt_name(inv.dlg->endpt), failure));
        if (const auto *accept = xqsip_endpt_get_capability(inv.dlg->endpt, XQSIP_H_ACCEPT))
            response.headers.push_back(xqsip_hdr_clone(pool, accept));
    });
}

/// The SDP layer's validation and negotiation errors, unlike one of memory or of building the response.
bool is_sdp_failure(xq_status status)
{
    return status >= XQMEDIA_SDP_EINSDP && status <= XQMEDIA_SDPNEG_NOANSUNKNOWN;
}

/// For the 2xx of a re-INVITE that has none.
xq_status make_offer(xqsip_inv_session &inv)
{
    xqmedia_sdp_session *fresh = nullptr;
    if (const auto ask = callbacks(inv).on_create_offer)
        ask(&inv, &fresh);

    const xqmedia_sdp_session *repeated = nullptr;
    return fresh ? start_offer(inv, *fresh) : xqmedia_sdp_neg_send_local_offer(inv.pool_prov, inv.neg, &repeated);
}

void accept_reinvite(xqsip_inv_session &inv, const xqsip_event &event, bool has_offer)
{
    xqsip_tx_data *accepted = nullptr;
    xq_status status = has_offer ? XQ_SUCCESS : make_offer(inv);
    if (status == XQ_SUCCESS)
        status = xqsip_inv_answer(&inv, XQSIP_SC_OK, {}, nullptr, &accepted);

    // An offer that cannot be answered is refused as that of an initial INVITE is (RFC 3264 section 6).
    if (status == XQ_SUCCESS)
        xqsip_inv_send_msg(&inv, accepted);
    else if (is_final(event.tsx->status_code))
        return;
    else if (has_offer && is_sdp_failure(status))
        refuse_reinvite_offer(inv, event, status, true);
    else
        respond(inv, event, XQSIP_SC_INTERNAL_SERVER_ERROR, "SDP negotiation failed",
                [&](xq_pool *pool, xqsip_msg &response) {
                    const xq_str host = xqsip_endpt_name(inv.dlg->endpt);
                    response.headers.push_back(xqsip_warning_hdr_create_from_status(pool, host, status));
                });
}

bool owner_takes_over(xqsip_inv_session &inv, xqsip_rx_data &reinvite, const xqmedia_sdp_session *offer)
{
    const auto ask = callbacks(inv).on_rx_reinvite;
    if (!ask || ask(&inv, offer, &reinvite) != XQ_SUCCESS)
        return false;
    XQ_LOG(5, inv.obj_name, "on_rx_reinvite() returns %d", XQ_SUCCESS);
    return true;
}

void on_reinvite(xqsip_inv_session &inv, xqsip_event &event)
{
    // This response is never sent as it is. Later answers are made of it, also when the request is gone.
    inv.invite_tsx = event.tsx;
    if (xqsip_dlg_create_response(inv.dlg, event.rdata, XQSIP_SC_TRYING, {}, &inv.last_answer) != XQ_SUCCESS)
        return respond(inv, event, XQSIP_SC_INTERNAL_SERVER_ERROR);

    if (!check_headers(inv, event))
        return;
    if (neg_state(inv) != XQMEDIA_SDP_NEG_STATE_DONE)
        return respond(inv, event, XQSIP_SC_REQUEST_PENDING);

    const xq_status status = process_sdp(inv, *event.tsx, *event.rdata);
    const xqmedia_sdp_session *offer = xqsip_rdata_get_sdp_info(event.rdata).sdp;
    if (is_final(event.tsx->status_code))
        return;
    if (status != XQ_SUCCESS)
        return refuse_reinvite_offer(inv, event, status);
    if (owner_takes_over(inv, *event.rdata, offer))
        return;
    if (offer && !has_answer_due(inv))
        return refuse_reinvite_offer(inv, event, XQ_EINVALIDOP);
    accept_reinvite(inv, event, offer != nullptr);
}

void on_invite(xqsip_inv_session &inv, xqsip_event &event)
{
    if (is_over(inv))
        respond(inv, event, XQSIP_SC_CALL_TSX_DOES_NOT_EXIST);
    else if (inv.state != XQSIP_INV_STATE_CONFIRMED || inv.invite_tsx)
        refuse_overlapping_invite(inv, event);
    else
        on_reinvite(inv, event);
}

void answer_update_offer(xqsip_inv_session &inv, const xqsip_event &event)
{
    const xqmedia_sdp_session *answer = nullptr;
    if (process_sdp(inv, *event.tsx, *event.rdata) != XQ_SUCCESS || negotiate(inv) != XQ_SUCCESS ||
        xqmedia_sdp_neg_get_active_local(inv.neg, &answer) != XQ_SUCCESS) {
        cancel_offer(inv, XQMEDIA_SDP_NEG_STATE_REMOTE_OFFER);
        return respond(inv, event, XQSIP_SC_NOT_ACCEPTABLE_HERE);
    }
    respond(inv, event, XQSIP_SC_OK, {},
            [&](xq_pool *pool, xqsip_msg &response) { response.body = xqsip_sdp_body_create(pool, answer); });
}

/// RFC 3311 5.2.
void on_update(xqsip_inv_session &inv, xqsip_event &event)
{
    if (!check_headers(inv, event))
        return;
    if (!event.rdata->msg_info.msg->body)
        return respond(inv, event, XQSIP_SC_OK);

    switch (neg_state(inv)) {
    case XQMEDIA_SDP_NEG_STATE_LOCAL_OFFER:
        return respond(inv, event, XQSIP_SC_REQUEST_PENDING);
    case XQMEDIA_SDP_NEG_STATE_REMOTE_OFFER:
    case XQMEDIA_SDP_NEG_STATE_WAIT_NEGO:
        return ask_to_retry_later(inv, event);
    default:
        return answer_update_offer(inv, event);
    }
}

/// Its 200 has left before its body is looked at, so the answer to a new offer goes into the INVITE's next response.
void on_prack(xqsip_inv_session &inv, const xqsip_event &event)
{
    if (xqsip_100rel_on_rx_prack(&inv, event.rdata) != XQ_SUCCESS || !event.rdata->msg_info.msg->body ||
        !inv.invite_tsx)
        return;

    tsx_record &invite = record_of(*inv.invite_tsx);
    if (!invite.sdp_done) {
        if (neg_state(inv) == XQMEDIA_SDP_NEG_STATE_LOCAL_OFFER)
            invite.sdp_done = process_sdp(inv, *event.tsx, *event.rdata) == XQ_SUCCESS;
    } else if (neg_state(inv) == XQMEDIA_SDP_NEG_STATE_DONE && !is_final(inv.invite_tsx->status_code)) {
        if (process_sdp(inv, *event.tsx, *event.rdata) != XQ_SUCCESS)
            cancel_offer(inv, XQMEDIA_SDP_NEG_STATE_REMOTE_OFFER);
    }
}

/// The transaction has ended while its 2xx was being repeated.
void on_2xx_ended(xqsip_inv_session &inv, xqsip_event &event)
{
    const int code = event.tsx->status_code;
    if (event.cause == XQSIP_EVENT_USER) {
        // With its own code, it has been terminated on the ACK's arrival.
        if (is_failure(code))
            disconnect_by(inv, event);
        return;
    }

    // RFC 3261 13.3.1.4: without an ACK, the dialog is confirmed and the session is ended with a BYE.
    set_cause(inv, is_failure(code) ? code : XQSIP_SC_SERVICE_UNAVAILABLE);
    send_bye(inv);
}

void on_invite_answered(xqsip_inv_session &inv, xqsip_event &event)
{
    if (xqsip_code_is_success(event.tsx->status_code))
        set_state(inv, XQSIP_INV_STATE_CONNECTING, &event);
    else
        disconnect_by(inv, event);
}

} // namespace

void on_peer_invite(xqsip_inv_session &inv, xqsip_event &event)
{
    switch (event.tsx->state) {
    case XQSIP_TSX_STATE_TRYING:
    case XQSIP_TSX_STATE_PROCEEDING:
        if (inv.state == XQSIP_INV_STATE_NULL)
            set_state(inv, XQSIP_INV_STATE_INCOMING, &event);
        // The owner may have answered in that callback.
        if (xqsip_code_is_provisional(event.tsx->status_code) && event.tsx->status_code > XQSIP_SC_TRYING)
            set_state(inv, XQSIP_INV_STATE_EARLY, &event);
        return;
    case XQSIP_TSX_STATE_COMPLETED:
        return on_invite_answered(inv, event);
    case XQSIP_TSX_STATE_CONFIRMED:
        process_sdp(inv, *event.tsx, *event.rdata);
        return on_acknowledged(inv, *event.tsx, event);
    default:
        return inv.state == XQSIP_INV_STATE_CONNECTING ? on_2xx_ended(inv, event) : disconnect_by(inv, event);
    }
}

void on_peer_reinvite(xqsip_inv_session &inv, xqsip_event &event)
{
    xqsip_transaction &tsx = *event.tsx;
    const bool refused = tsx.state == XQSIP_TSX_STATE_COMPLETED && is_failure(tsx.status_code);
    if (tsx.state == XQSIP_TSX_STATE_CONFIRMED && xqsip_code_is_success(tsx.status_code))
        process_sdp(inv, tsx, *event.rdata);

    // An exchange that it leaves open would have every later offer refused.
    if ((refused || tsx.state > XQSIP_TSX_STATE_COMPLETED) && !std::exchange(record_of(tsx).sdp_done, true)) {
        cancel_offer(inv, XQMEDIA_SDP_NEG_STATE_REMOTE_OFFER);
        if (!refused)
            cancel_offer(inv, XQMEDIA_SDP_NEG_STATE_LOCAL_OFFER);
    }
}

void on_peer_request(xqsip_inv_session &inv, xqsip_event &event)
{
    const xqsip_method &method = event.tsx->method;
    if (method.id == XQSIP_BYE_METHOD)
        on_bye(inv, event);
    else if (method.id == XQSIP_CANCEL_METHOD)
        on_cancel(inv, event);
    else if (method.id == XQSIP_INVITE_METHOD)
        on_invite(inv, event);
    else if (method == update_method && !is_over(inv))
        on_update(inv, event);
    else if (method == prack_method && !is_over(inv))
        on_prack(inv, event);
}

} // namespace xqsip::inv
