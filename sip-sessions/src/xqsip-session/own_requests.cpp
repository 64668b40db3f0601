// What becomes of the session's client transactions.
#include <xqsip-session/invite_events_internal.hpp>

#include <xqsip-session/invite_messages_internal.hpp>
#include <xqsip-session/offer_answer_internal.hpp>
#include <xqsip-session/redirection_internal.hpp>
#include <xqsip-session/reliable_provisional.hpp>
#include <xqsip-session/sdp_body.hpp>
#include <xqsip-session/secure_dialog_internal.hpp>
#include <xqsip-session/session_timer.hpp>

namespace xqsip::inv {
namespace {

/// A transaction that its owner terminates has whatever code it was given, and no response.
bool brings(const xqsip_event &event, int code)
{
    return event.rdata && event.tsx->status_code == code;
}

bool brings_success(const xqsip_event &event)
{
    return event.rdata && xqsip_code_is_success(event.tsx->status_code);
}

/// RFC 3261 12.2.1.2. A CANCEL's 481 only says that it came too late.
bool means_dialog_is_gone(const xqsip_transaction &tsx)
{
    return tsx.status_code == XQSIP_SC_REQUEST_TIMEOUT ||
           (tsx.status_code == XQSIP_SC_CALL_TSX_DOES_NOT_EXIST && tsx.method.id != XQSIP_CANCEL_METHOD);
}

/// A subscription in the same dialog answers its own challenges, and a CANCEL cannot be sent twice (RFC 3261 22.1).
bool is_ours_to_retry(const xqsip_inv_session &inv, const xqsip_method &method)
{
    if (method.id == XQSIP_INVITE_METHOD || method == update_method)
        return !is_over(inv) && !inv.bye_sent;
    return method.id != XQSIP_CANCEL_METHOD && method.name != "SUBSCRIBE" && method.name != "REFER" &&
           method.name != "NOTIFY";
}

/// Whether the request was challenged or its session interval refused, and it has been sent again.
bool retry(xqsip_inv_session &inv, const xqsip_event &event)
{
    if (!event.rdata || !is_ours_to_retry(inv, event.tsx->method))
        return false;
    if (brings(event, XQSIP_SC_SESSION_TIMER_TOO_SMALL))
        return xqsip_timer_process_resp(&inv, event.rdata, nullptr) == XQ_SUCCESS;

    tdata_ref request;
    return xqsip_code_is_challenge(event.tsx->status_code) &&
           xqsip_auth_clt_reinit_req(&inv.dlg->auth_sess, event.rdata, event.tsx->last_tx, request.out()) ==
               XQ_SUCCESS &&
           resend(inv, std::move(request)) == XQ_SUCCESS;
}

/// What a failure that is not retried means for the session as a whole.
void react_to_failure(xqsip_inv_session &inv, xqsip_event &event)
{
    if (is_over(inv))
        return;

    const int code = event.tsx->status_code;
    if (inv.state == XQSIP_INV_STATE_CALLING) {
        if (means_dialog_is_gone(*event.tsx) || code == XQSIP_SC_SERVICE_UNAVAILABLE)
            disconnect_by(inv, event);
    } else if (means_dialog_is_gone(*event.tsx)) {
        disconnect_by(inv, event);
        if (!inv.bye_sent)
            send_bye(inv);
    } else if (code == XQSIP_SC_SERVICE_UNAVAILABLE || code == XQSIP_SC_BAD_GATEWAY) {
        xqsip_timer_handle_refresh_error(&inv, &event);
    }
}

void send_pending_cancel(xqsip_inv_session &inv)
{
    if (!inv.pending_cancel)
        return;

    xqsip_tx_data *cancel = nullptr;
    if (inv.state != XQSIP_INV_STATE_CONFIRMED)
        hang_up(inv, XQSIP_SC_REQUEST_TERMINATED);
    else if (xqsip_inv_cancel_reinvite(&inv, &cancel) == XQ_SUCCESS && cancel)
        xqsip_inv_send_msg(&inv, cancel);
}

void send_prack(xqsip_inv_session &inv, const xqsip_rx_data &response)
{
    tdata_ref prack;
    if (xqsip_100rel_create_prack(&inv, &response, prack.out()) != XQ_SUCCESS)
        return;
    add_due_answer(inv, *prack);
    xqsip_100rel_send_prack(&inv, prack.release());
}

void on_invite_progress(xqsip_inv_session &inv, xqsip_event &event)
{
    set_state(inv, XQSIP_INV_STATE_EARLY, &event);
    process_sdp(inv, *event.tsx, *event.rdata);
    if (!is_over(inv) && xqsip_100rel_is_reliable(event.rdata))
        send_prack(inv, *event.rdata);
}

bool check_session_timer(xqsip_inv_session &inv, const xqsip_rx_data &response)
{
    int code = 0;
    if (xqsip_timer_process_resp(&inv, &response, &code) == XQ_SUCCESS)
        return true;
    hang_up(inv, code);
    return false;
}

/// Even a 2xx that makes the session end must be acknowledged (RFC 3261 13.2.2.4).
void on_invite_accepted(xqsip_inv_session &inv, xqsip_event &event)
{
    inv.pending_cancel = false;
    if (!is_over(inv) && !inv.bye_sent && check_secure_dialog(inv, event) && check_session_timer(inv, *event.rdata))
        process_sdp(inv, *event.tsx, *event.rdata);
    acknowledge(inv, *event.rdata);
}

bool redirect(xqsip_inv_session &inv, xqsip_event &event)
{
    const int code = event.tsx->status_code;
    if (!callbacks(inv).on_redirected || code >= XQSIP_SC_BUSY_EVERYWHERE)
        return false;
    if (code < XQSIP_SC_BAD_REQUEST)
        xqsip_target_set_add_from_msg(&inv.dlg->target_set, inv.pool, event.rdata->msg_info.msg);
    return try_next_target(inv, code, event.tsx->status_text, &event);
}

void on_invite_refused(xqsip_inv_session &inv, xqsip_event &event)
{
    // After a hang-up, no other phone must start ringing.
    const bool goes_on = !inv.cancelling && (retry(inv, event) || (!is_over(inv) && redirect(inv, event)));
    if (!goes_on)
        disconnect_by(inv, event);
}

void on_reinvite_accepted(xqsip_inv_session &inv, xqsip_event &event)
{
    on_invite_accepted(inv, event);
    withdraw_unanswered_offer(inv, *event.tsx);
    if (!callbacks(inv).on_send_ack)
        cancel_offer(inv, XQMEDIA_SDP_NEG_STATE_REMOTE_OFFER);
}

void on_reinvite_failed(xqsip_inv_session &inv, xqsip_event &event)
{
    clear_invite_tsx(inv);
    if (retry(inv, event))
        return;
    inv.pending_cancel = false;
    withdraw_unanswered_offer(inv, *event.tsx);
    react_to_failure(inv, event);
}

void on_update_accepted(xqsip_inv_session &inv, xqsip_event &event)
{
    if (!check_secure_dialog(inv, event))
        return;
    xqsip_timer_process_resp(&inv, event.rdata, nullptr);
    if (!event.rdata->msg_info.msg->body)
        return;

    if (neg_state(inv) == XQMEDIA_SDP_NEG_STATE_LOCAL_OFFER && xqsip_msg_get_sdp(event.tsx->last_tx->msg))
        process_sdp(inv, *event.tsx, *event.rdata);
    else
        XQ_LOG(5, log_sender, "Ignored message body in %s as no local offer was sent",
               xqsip_rx_data_get_info(event.rdata));
}

void on_update_ended(xqsip_inv_session &inv, xqsip_event &event)
{
    if (brings_success(event))
        on_update_accepted(inv, event);
    withdraw_unanswered_offer(inv, *event.tsx);
    if (brings_success(event))
        return;

    react_to_failure(inv, event);
    if (event.rdata && !is_over(inv) && !brings(event, XQSIP_SC_SESSION_TIMER_TOO_SMALL))
        xqsip_timer_process_resp(&inv, event.rdata, nullptr);
}

} // namespace

void on_own_invite(xqsip_inv_session &inv, xqsip_event &event)
{
    if (inv.state == XQSIP_INV_STATE_NULL)
        keep(inv.invite_req, event.tsx->last_tx);

    switch (event.tsx->state) {
    case XQSIP_TSX_STATE_CALLING:
        return set_state(inv, XQSIP_INV_STATE_CALLING, &event);
    case XQSIP_TSX_STATE_PROCEEDING:
        send_pending_cancel(inv);
        if (!inv.dlg->remote.info->tag.empty())
            on_invite_progress(inv, event);
        return;
    case XQSIP_TSX_STATE_COMPLETED:
        return on_invite_refused(inv, event);
    default:
        if (!brings_success(event))
            return disconnect_by(inv, event);
        set_state(inv, XQSIP_INV_STATE_CONNECTING, &event);
        return on_invite_accepted(inv, event);
    }
}

void on_own_reinvite(xqsip_inv_session &inv, xqsip_event &event)
{
    if (event.tsx->state == XQSIP_TSX_STATE_PROCEEDING)
        send_pending_cancel(inv);
    else if (brings_success(event))
        on_reinvite_accepted(inv, event);
    else if (is_final(event.tsx->status_code))
        on_reinvite_failed(inv, event);
}

void on_own_request_ended(xqsip_inv_session &inv, xqsip_event &event)
{
    if (retry(inv, event) || is_over(inv))
        return;

    if (event.tsx->method.id == XQSIP_BYE_METHOD)
        disconnect(inv, &event, XQSIP_SC_OK);
    else if (event.tsx->method == update_method)
        on_update_ended(inv, event);
    else
        react_to_failure(inv, event);
}

} // namespace xqsip::inv
