#include <app/phone/callbacks.hpp>

#include <app/options/config.hpp>
#include <app/phone/call_audio.hpp>
#include <app/phone/call_duration.hpp>
#include <app/phone/current_call.hpp>
#include <app/phone/log_sender.hpp>
#include <app/phone/tones.hpp>
#include <xqsip/endpoint/message_builder.hpp>
#include <xqsip/transaction/transaction.hpp>

using app::phone_sender;

namespace {

/// In the order of xqsua_call_media_status.
constexpr const char *media_status_names[] = {"None", "Active", "Local hold", "Remote hold", "Error"};

/// The message, received or sent, that caused the event; null when none did.
const xqsip_msg *message_of(const xqsip_event *event)
{
    if (event && event->rdata)
        return event->rdata->msg_info.msg;
    return event && event->tdata ? event->tdata->msg : nullptr;
}

void on_disconnected(const xqsua_call_info &call)
{
    app_ring_stop(call.id);
    app::stop_duration_timer(call.id);
    app::rewind_player();

    XQ_LOG(3, phone_sender, "Call %d is DISCONNECTED [reason=%d (%s)]", call.id, call.last_status,
           call.last_status_text.c_str());
    if (call.id == app::current_call())
        app_find_next_call();

    XQ_LOG(5, phone_sender, "Call %d disconnected, dumping media stats..", call.id);
    app_log_call_dump(call.id);
}

void on_early(const xqsua_call_info &call, const xqsip_msg &response)
{
    // A body, or media that is up already, means that the far end makes the sound.
    if (call.role == XQSIP_ROLE_UAC && response.status.code == XQSIP_SC_RINGING && !response.body &&
        call.audio.status == XQSUA_CALL_MEDIA_NONE)
        app_ringback_start(call.id);

    XQ_LOG(3, phone_sender, "Call %d state changed to %.*s (%d %.*s)", call.id, XQ_STR_ARG(call.state_text),
           response.status.code, XQ_STR_ARG(response.status.reason));
}

void app_on_call_state(xqsua_call_id id, xqsip_event *event)
{
    xqsua_call_info call;
    if (xqsua_call_get_info(id, &call) != XQ_SUCCESS)
        return;
    if (call.state == XQSIP_INV_STATE_DISCONNECTED)
        return on_disconnected(call);

    // Before the line in the log, which is the user's cue to act on the call.
    app::adopt_call(id);
    if (call.state == XQSIP_INV_STATE_CONFIRMED)
        app::start_duration_timer(id);

    if (const xqsip_msg *response = message_of(event); response && call.state == XQSIP_INV_STATE_EARLY)
        on_early(call, *response);
    else
        XQ_LOG(3, phone_sender, "Call %d state changed to %.*s", id, XQ_STR_ARG(call.state_text));
}

void app_on_incoming_call(xqsua_acc_id account, xqsua_call_id id, xqsip_rx_data *)
{
    xqsua_call_info call;
    if (xqsua_call_get_info(id, &call) != XQ_SUCCESS)
        return;
    app::adopt_call(id);
    app_ring_start(id);

    const xqsua_app_config &config = app_config();
    if (config.auto_answer != 0) {
        const xqsua_call_setting setting = app::call_setting();
        xqsua_call_answer(id, config.auto_answer, &setting, {}, nullptr);
    }
    if (config.auto_answer < XQSIP_SC_OK) {
        XQ_LOG(3, phone_sender,
               "Incoming call for account %d!\n"
               "Media count: %u audio & %u video\n"
               "From: %s\n"
               "To: %s\n"
               "Press %s to answer or %s to reject call",
               account, call.remote_audio_count, call.remote_video_count, call.remote_info.c_str(),
               call.local_info.c_str(), config.cli.use_cli ? "ca a" : "a", config.cli.use_cli ? "g" : "h");
    }
}

/// Empty for any other message.
xq_str dtmf_relay_body(const xqsip_msg *msg)
{
    const bool is_dtmf = msg && msg->body && xqsip_media_type_is(msg->body->content_type, "application", "dtmf-relay");
    return is_dtmf ? xqsip_msg_body_get_text(msg->body) : xq_str{};
}

void report_sent_dtmf(xqsua_call_id call, const xqsip_transaction &tsx, const xqsip_event &event)
{
    const xqsip_tx_data *request = event.tdata ? event.tdata : tsx.last_tx;
    const bool just_ended = tsx.state == XQSIP_TSX_STATE_COMPLETED ||
                            (tsx.state == XQSIP_TSX_STATE_TERMINATED && event.prev_state != XQSIP_TSX_STATE_COMPLETED);
    if (!just_ended || !request || dtmf_relay_body(request->msg).empty())
        return;

    if (xqsip_code_is_success(tsx.status_code))
        XQ_LOG(4, phone_sender, "Call %d: DTMF sent successfully with INFO", call);
    else if (!xqsip_code_is_provisional(tsx.status_code))
        XQ_LOG(4, phone_sender, "Call %d: Failed to send DTMF with INFO: %d/%.*s", call, tsx.status_code,
               XQ_STR_ARG(tsx.status_text));
}

void accept_dtmf(xqsua_call_id call, xqsip_transaction *tsx, const xqsip_rx_data *request)
{
    const xq_str body = dtmf_relay_body(request->msg_info.msg);
    if (body.empty())
        return;

    xqsip::tdata_ref response;
    if (xqsip_endpt_create_response(tsx->endpt, request, XQSIP_SC_OK, {}, response.out()) == XQ_SUCCESS &&
        xqsip_tsx_send_msg(tsx, response.get()) == XQ_SUCCESS)
        response.release();
    XQ_LOG(3, phone_sender, "Call %d: incoming INFO:\n%.*s", call, XQ_STR_ARG(body));
}

void app_on_call_tsx_state(xqsua_call_id call, xqsip_transaction *tsx, xqsip_event *event)
{
    if (tsx->method != xqsip_method{XQSIP_OTHER_METHOD, "INFO"})
        return;
    if (tsx->role == XQSIP_ROLE_UAC)
        report_sent_dtmf(call, *tsx, *event);
    else if (event->rdata && tsx->state == XQSIP_TSX_STATE_TRYING)
        accept_dtmf(call, tsx, event->rdata);
}

void app_on_call_media_state(xqsua_call_id id)
{
    xqsua_call_info call;
    if (xqsua_call_get_info(id, &call) != XQ_SUCCESS)
        return;

    for (std::size_t i = 0; i < call.media.size(); ++i) {
        const xqsua_call_media_info &line = call.media[i];
        XQ_LOG(4, phone_sender, "Call %d media %zu [type=%s], status is %s", id, i, xqmedia_type_name(line.type),
               media_status_names[line.status]);
        if (line.type == XQMEDIA_TYPE_AUDIO)
            app_on_call_audio_state(id, line);
    }
}

void app_on_dtmf_digit(xqsua_call_id call, int digit)
{
    XQ_LOG(3, phone_sender, "Incoming DTMF on call %d: %c", call, digit);
}

xqsip_redirect_op app_on_call_redirected(xqsua_call_id call, const xqsip_uri *target, const xqsip_event *)
{
    if (app_config().redirect_answer == XQSIP_REDIRECT_PENDING) {
        xq::text_buffer<XQSIP_MAX_URL_SIZE> uri;
        xqsip_uri_print(XQSIP_URI_IN_FROMTO_HDR, target, uri);
        XQ_LOG(3, phone_sender,
               "Call %d is being redirected to %.*s. Press 'Ra' to accept+replace To header, 'RA' to accept, "
               "'Rr' to reject, or 'Rd' to disconnect.",
               call, XQ_STR_ARG(uri.ok() ? uri.str() : "--URI too long--"));
    }
    return app_config().redirect_answer;
}

void app_on_call_transfer_status(xqsua_call_id call, int code, xq_str reason, bool final, bool *go_on)
{
    XQ_LOG(3, phone_sender, "Call %d: transfer status=%d (%.*s) %s", call, code, XQ_STR_ARG(reason),
           final ? "[final]" : "");
    if (xqsip_code_is_success(code)) {
        XQ_LOG(3, phone_sender, "Call %d: call transferred successfully, disconnecting call", call);
        xqsua_call_hangup(call, XQSIP_SC_GONE, {}, nullptr);
        *go_on = false;
    }
}

void app_on_call_replaced(xqsua_call_id old_id, xqsua_call_id new_id)
{
    xqsua_call_info old_call;
    xqsua_call_info new_call;
    xqsua_call_get_info(old_id, &old_call);
    xqsua_call_get_info(new_id, &new_call);
    XQ_LOG(3, phone_sender, "Call %d with %s is being replaced by call %d with %s", old_id,
           old_call.remote_info.c_str(), new_id, new_call.remote_info.c_str());
}

} // namespace

void app::install_call_callbacks(xqsua_callback &callbacks)
{
    callbacks.on_call_state = app_on_call_state;
    callbacks.on_incoming_call = app_on_incoming_call;
    callbacks.on_call_tsx_state = app_on_call_tsx_state;
    callbacks.on_call_media_state = app_on_call_media_state;
    callbacks.on_dtmf_digit = app_on_dtmf_digit;
    callbacks.on_call_transfer_status = app_on_call_transfer_status;
    callbacks.on_call_replaced = app_on_call_replaced;
    callbacks.on_call_redirected = app_on_call_redirected;
}
