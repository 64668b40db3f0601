/*
 * Sends MESSAGE and other requests in a call's dialog and handles the messages and results that
 * come back. send_request does the common work, and its callers add a body through the fill
 * function. An instant message also gets a sent_message record in the request's module data, from
 * which its result is reported to the application. If the sending has ended by the time the send
 * returns, xqsua_call_send_im reports it; otherwise on_message_result does so when the event
 * arrives.
 */
#include <xqsua/call/requests.hpp>

#include <xqsip-simple/is_composing.hpp>
#include <xqsip/message/errors.hpp>
#include <xqsua/call/in_call.hpp>
#include <xqsua/call/record/table.hpp>
#include <xqsua/presence/instant_message.hpp>

#include <optional>

namespace xqsua {
namespace {

constexpr const char *sender = call_sender;

/// `fill` may give the request a body.
template <class Fill>
xq_status send_request(const xqsua_call &call, const xqsip_method &method, const xqsua_msg_data *msg_data, Fill &&fill)
{
    // A call can be without a session. It is turned away here, before its dialog is used.
    if (!call.inv)
        return XQSIP_ESESSIONSTATE;
    const bool is_message = method == message_method;

    xqsip_tx_data *request = nullptr;
    XQ_TRY(logged(sender, is_message ? "Unable to create MESSAGE request" : "Unable to create request",
                  xqsip_dlg_create_request(call.dialog, method, -1, &request)));
    // The body goes in first, so apply_msg_data works on a request that already has its content.
    fill(request);
    apply_msg_data(request, msg_data);
    return logged(sender, is_message ? "Unable to send MESSAGE request" : "Unable to send request",
                  xqsip_dlg_send_request(call.dialog, request));
}

/// It is kept with the request, not with the transaction, so that it outlasts a challenge.
const sent_message &ask_for_report(const xqsua_call &call, xqsip_tx_data *request, xq_str content, void *user_data)
{
    xq_pool *pool = request->pool;
    // The record and its copies of the address and the text lie in the request's pool. They live
    // as long as the request does, and the caller may drop its content once the send has returned.
    auto *message =
        xq::pool_new<sent_message>(pool, call.acc_id, call.index, xq_str_dup(pool, call.dialog->remote.info_str),
                                   xq_str_dup_nul(pool, content), user_data);
    request->mod_data[library().module.id] = message;
    return *message;
}

} // namespace

void on_incoming_message(xqsua_call &call, xqsip_rx_data *request)
{
    // The 200 goes out before the application is told, so a slow callback does not keep the peer
    // waiting, and nothing the application does changes the answer.
    xqsip_dlg_respond(call.dialog, request, XQSIP_SC_OK);
    deliver_message(call.index, call.acc_id, call.dialog->remote.info_str, call.dialog->local.info_str, request);
}

void on_message_result(const xqsua_call &call, const xqsip_event &event)
{
    const xqsip_transaction &tsx = *event.tsx;
    // There is no record for a typing indication, whose result therefore goes unreported. A
    // message that first_sending still holds is left to xqsua_call_send_im.
    const auto *message = xqsip::data_of<sent_message>(library().module, tsx.last_tx->mod_data);
    if (message && !first_sending::holds(*message, tsx))
        tell(call, callbacks().on_im_status, message->to, message->body, message->user_data, tsx.status_code,
             tsx.status_text);
}

} // namespace xqsua

using namespace xqsua;

xq_status xqsua_call_send_im(xqsua_call_id id, xq_str mime_type, xq_str content, const xqsua_msg_data *msg_data,
                             void *user_data)
{
    XQ_LOG(4, sender, "Call %d sending %d bytes MESSAGE..", id, content.len);
    return with_call("xqsua_call_send_im()", id, [&](xqsua_call &call) {
        // The request's pool, where the message lies, is kept until the send has been dealt with.
        xqsip::tdata_ref sent;
        // It needs the record, which exists only once the request has been created, and so it
        // stays empty when creation fails.
        std::optional<first_sending> sending;
        const xq_status status = send_request(call, message_method, msg_data, [&](xqsip_tx_data *request) {
            set_message_content(request, mime_type, content);
            sending.emplace(ask_for_report(call, request, content, user_data));
            sent = xqsip::share(request);
        });
        // After a failed send the return value alone tells the caller here. sent is set in the
        // same step as sending, so it can be read without a check of its own.
        if (status == XQ_SUCCESS && sending && sending->has_ended()) {
            const auto *message = xqsip::data_of<sent_message>(library().module, sent->mod_data);
            tell(call, callbacks().on_im_status, message->to, message->body, message->user_data, sending->code(),
                 sending->reason());
        }
        return status;
    });
}

xq_status xqsua_call_send_typing_ind(xqsua_call_id id, bool is_typing, const xqsua_msg_data *msg_data)
{
    XQ_LOG(4, sender, "Call %d sending typing indication..", id);
    return with_call("xqsua_call_send_typing_ind", id, [&](xqsua_call &call) {
        return send_request(call, message_method, msg_data, [&](xqsip_tx_data *request) {
            request->msg->body = xqsip_iscomposing_create_body(request->pool, is_typing);
        });
    });
}

xq_status xqsua_call_send_request(xqsua_call_id id, xq_str method, const xqsua_msg_data *msg_data)
{
    // Tested before the lookup, so an empty name gives XQ_EINVAL whatever the id is.
    if (method.empty())
        return XQ_EINVAL;
    XQ_LOG(4, sender, "Call %d sending %.*s request..", id, XQ_STR_ARG(method));

    xqsip_method parsed;
    xqsip_method_init_from_name(&parsed, method);
    // Nothing is filled in, not even for a MESSAGE: sent this way it has no sent_message, and
    // on_im_status is not called for it.
    return with_call("xqsua_call_send_request", id,
                     [&](xqsua_call &call) { return send_request(call, parsed, msg_data, [](xqsip_tx_data *) {}); });
}
