/*
 * Passes on what an INVITE session reports, to the call's own bookkeeping and to the application.
 * on_state_changed records times and status, tells the application and releases the call once the
 * session has disconnected. on_tsx_state_changed goes by role: a new request from the peer is
 * delivered or answered, while the final status of a request of ours goes to the message, re-offer
 * and hang-up handling. The application may hang up inside a callback, so ended is checked again
 * before a transaction is handled further.
 */
#include <xqsua/call/session_events.hpp>

#include <xqsip-session/offer_answer.hpp>
#include <xqsip-session/sdp_body.hpp>
#include <xqsip-session/transfer.hpp>
#include <xqsua/call/follow_up.hpp>
#include <xqsua/call/hangup.hpp>
#include <xqsua/call/media_update.hpp>
#include <xqsua/call/record/table.hpp>
#include <xqsua/call/release.hpp>
#include <xqsua/call/reoffer.hpp>
#include <xqsua/call/requests.hpp>
#include <xqsua/call/transferee.hpp>
#include <xqsua/call/unanswered.hpp>
#include <xqsua/core/options_responder.hpp>
#include <xqsua/presence/instant_message.hpp>

namespace xqsua {
namespace {

constexpr const char *sender = call_sender;

void note_time(call_times &times, xqsip_inv_state state)
{
    // Monotonic time keeps the durations between these moments right when the wall clock is set.
    const xq_time_val now = xq_monotonic_time_get();
    // Later states count too, so a call that fails without having reached Early gets the same
    // moment for first_response and disconnected.
    if (state >= XQSIP_INV_STATE_EARLY && !times.first_response)
        times.first_response = now;
    if (state == XQSIP_INV_STATE_CONFIRMED)
        times.connected = now;
    if (state == XQSIP_INV_STATE_DISCONNECTED)
        times.disconnected = now;
}

/// `tsx` is the transaction that has brought the state, or null.
void note_status(xqsua_call &call, xqsip_inv_state state, const xqsip_transaction *tsx)
{
    const bool ends = state == XQSIP_INV_STATE_DISCONNECTED;
    // Before Confirmed, each transaction sets the last status. At the end it must bring a higher
    // code: 486 after 180 is stored as 486. When a call with last code 200 ends by a BYE that also
    // has 200, the test fails and 487 is stored, as it is for an end without a transaction.
    if (tsx && (state < XQSIP_INV_STATE_CONFIRMED || (ends && tsx->status_code > call.last_code)))
        call.set_last_status(tsx->status_code, tsx->status_text);
    else if (ends)
        call.set_last_status(XQSIP_SC_REQUEST_TERMINATED);
}

bool is_answering_challenge(const xqsip_transaction &tsx)
{
    // A 401 or 407 that is met by sending the request again is not its result, so
    // on_tsx_state_changed passes over it and the application hears nothing.
    return tsx.role == XQSIP_ROLE_UAC && xqsip_code_is_challenge(tsx.status_code) && tsx.last_tx &&
           tsx.last_tx->auth_retry;
}

/// It asks for a video key frame (RFC 5168).
bool is_media_control(const xqsip_msg &request)
{
    return request.request.method.name == "INFO" && request.body &&
           xqsip_media_type_is(request.body->content_type, "application", "media_control+xml") &&
           request.body->length > 0;
}

void on_peer_request(xqsua_call &call, const xqsip_method &method, xqsip_rx_data *request)
{
    // A request that fits none of these branches gets no response from this function.
    if (method == xqsip_get_refer_method())
        on_incoming_refer(call, request);
    else if (method == message_method)
        on_incoming_message(call, request);
    else if (is_media_control(*request->msg_info.msg))
        xqsip_dlg_respond(call.dialog, request, XQSIP_SC_BAD_REQUEST);
    // Some servers ask this way whether a call is still up, and would end it on a failure.
    else if (method.id == XQSIP_OPTIONS_METHOD)
        answer_options_in_dialog(call.dialog, request);
}

/// RFC 3261 9.1: a 2xx may cross our CANCEL.
void end_call_answered_too_late(xqsua_call &call, int code)
{
    // Only a call that we are already hanging up is meant, and bye_sent keeps a BYE that has gone
    // out from being followed by another. The 2xx has made the CANCEL useless, so hang_up is
    // called once more.
    if (!call.hanging_up || call.inv->bye_sent || !xqsip_code_is_success(code))
        return;
    XQ_LOG(3, sender,
           "Unsuccessful in cancelling the original INVITE for call %d due to %d response, sending BYE instead",
           call.index, code);
    hang_up(call, XQSIP_SC_OK);
}

/// Negotiation ignores the 2xx's description once a provisional response has answered, but the peer's media often
/// move at the answer; the transports hear of it, and of that description if there is one.
void on_answer_after_early_media(xqsua_call &call, xqsip_transaction &tsx, xqsip_rx_data *response)
{
    // There is no response when something other than a message has ended the transaction, such as
    // a timeout.
    if (!response || !xqsip_code_is_success(tsx.status_code) || !xqsip_inv_was_answered_early(&tsx))
        return;
    const xqmedia_sdp_session *answer = xqsip_rdata_get_sdp_info(response).sdp;
    XQ_LOG(4, sender, "Call %d: answered after early media, %s", call.index,
           answer ? "with a description" : "without a description");
    xqsua_media_channel_peer_answered(call, answer);
}

void on_own_request_ended(xqsua_call &call, xqsip_transaction &tsx, const xqsip_event &event)
{
    const bool is_invite = tsx.method.id == XQSIP_INVITE_METHOD;
    // The transports hear of the answer before on_reoffer_result cleans up the provisional media.
    // A 2xx that came too late is dealt with last.
    if (is_invite && !call.ended)
        on_answer_after_early_media(call, tsx, event.rdata);
    if (tsx.method == message_method)
        on_message_result(call, event);
    if (is_invite || tsx.method.name == "UPDATE")
        on_reoffer_result(call, tsx);
    if (is_invite && !call.ended)
        end_call_answered_too_late(call, tsx.status_code);
}

} // namespace

void on_state_changed(xqsip_inv_session *inv, xqsip_event *event)
{
    const held_call call = call_of(inv);
    if (!call)
        return;
    const xq::log_indent indent;

    const xqsip_inv_state state = inv->state;
    const bool ends = state == XQSIP_INV_STATE_DISCONNECTED;
    note_time(call->times, state);
    // From here on the call has been answered or is over, so the limit has nothing left to guard
    // against.
    if (state >= XQSIP_INV_STATE_CONNECTING)
        cancel_unanswered_limit(*call);
    // The status is stored before the callbacks run, so an application that asks for it there gets
    // the new one.
    note_status(*call, state, event->tsx);
    // The exchange clears the wish as it reads it, so it is acted on once.
    if (state == XQSIP_INV_STATE_CONFIRMED && std::exchange(call->follow_up.awaits_confirmation, false))
        schedule_follow_up(*call);
    // At the end the session's own cause is reported, because note_status may just have replaced
    // last_code with 487.
    report_progress(*call, state, ends ? inv->cause : call->last_code);

    // The session will report the transaction next, but by then it has no call.
    if (ends && event->tsx)
        tell(*call, callbacks().on_call_tsx_state, event->tsx, event);
    tell(*call, callbacks().on_call_state, event);
    // Releasing comes last, so that the callbacks above still find the call with its slot and
    // media.
    if (ends)
        release_call(*call);
}

void on_tsx_state_changed(xqsip_inv_session *inv, xqsip_transaction *tsx, xqsip_event *event)
{
    const held_call call = call_of(inv);
    if (!call || call->ended || is_answering_challenge(*tsx))
        return;
    const xq::log_indent indent;

    // Only the step that reaches or passes Completed brings the result. Going on from Completed to
    // Terminated does not bring it again, while a jump from Trying straight to Terminated does
    // count.
    const bool brings_result = tsx->state >= XQSIP_TSX_STATE_COMPLETED && event->prev_state < XQSIP_TSX_STATE_COMPLETED;
    tell(*call, callbacks().on_call_tsx_state, tsx, event);
    if (call->ended)
        return;

    // A request that the application has answered is no longer in state Trying.
    if (tsx->role == XQSIP_ROLE_UAS && tsx->state == XQSIP_TSX_STATE_TRYING && event->rdata)
        on_peer_request(*call, tsx->method, event->rdata);
    else if (tsx->role == XQSIP_ROLE_UAC && brings_result)
        on_own_request_ended(*call, *tsx, *event);
}

xqsip_redirect_op on_redirected(xqsip_inv_session *inv, const xqsip_uri *target, const xqsip_event *event)
{
    // With no call there is nobody to ask, so the redirection is not followed.
    const held_call call = call_of(inv);
    if (!call)
        return XQSIP_REDIRECT_STOP;
    if (const auto decide = callbacks().on_call_redirected)
        return decide(call->index, target, event);

    XQ_LOG(4, sender,
           "Unhandled redirection for call %d (callback not implemented by application). Disconnecting call.",
           call->index);
    return XQSIP_REDIRECT_STOP;
}

} // namespace xqsua

xq_status xqsua_call_process_redirect(xqsua_call_id id, xqsip_redirect_op decision)
{
    return xqsua::with_call("xqsua_call_process_redirect()", id, [&](xqsua_call &call) {
        // Without a session there is no redirection to decide on.
        return call.inv ? xqsip_inv_process_redirect(call.inv, decision) : XQ_EINVALIDOP;
    });
}
