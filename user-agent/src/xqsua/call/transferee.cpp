/*
 * Handles a REFER from the peer, from the request to the last report about the call it causes. The
 * application chooses the answer, the REFER is accepted with or without a subscription, and the
 * new call is placed with that subscription in its order. The new call keeps it as its transferor,
 * and report_progress turns the call's states into NOTIFYs until the first state past EARLY. That
 * outcome ends the subscription and makes the call forget it.
 */
#include <xqsua/call/transferee.hpp>

#include <xq/group_lock.hpp>
#include <xqsip-session/transfer.hpp>
#include <xqsua/call/outgoing.hpp>
#include <xqsua/call/record/table.hpp>
#include <xqsua/call/transfer_subscriptions.hpp>

namespace xqsua {
namespace {

constexpr const char *sender = call_sender;
constexpr xq_str refer_sub_name = "Refer-Sub";

using string_hdr = xqsip_generic_string_hdr;

/// What the log says when a NOTIFY fails.
struct notify_failures {
    const char *create;
    const char *send;
};

constexpr notify_failures of_refer{"Unable to create NOTIFY to REFER", "Unable to send NOTIFY to REFER"};
constexpr notify_failures of_new_call{"Unable to create NOTIFY", "Unable to send NOTIFY"};

/// The subscription's dialog is held.
xq_status send_notify(xqsip_evsub *sub, xqsip_evsub_state state, int code, const notify_failures &titles)
{
    // A subscription may have ended before the call it reports on, for instance by expiring. That
    // is no failure, and there is nobody left to tell.
    if (xqsip_evsub_get_state(sub) == XQSIP_EVSUB_STATE_TERMINATED)
        return XQ_SUCCESS;

    // The outcome ends the subscription even when it cannot be told: nothing else would before it expires.
    const xq::scope_exit end{[&] {
        if (state == XQSIP_EVSUB_STATE_TERMINATED)
            xqsip_evsub_terminate(sub, true);
    }};
    xqsip_tx_data *request = nullptr;
    // Either failure returns early, and the guard above still runs. On success it runs after the
    // request has been sent, so the final NOTIFY goes out before the subscription is terminated.
    XQ_TRY(logged(sender, titles.create, xqsip_xfer_notify(sub, state, code, {}, &request)));
    return logged(sender, titles.send, xqsip_evsub_send_request(sub, request));
}

void on_subscription_state(xqsip_evsub *sub, xqsip_event *)
{
    if (xqsip_evsub_get_state(sub) != XQSIP_EVSUB_STATE_TERMINATED)
        return;
    // Undoes the enlisting in accept_refer, whichever side or failure ended the subscription.
    delist_transfer(sub);
    XQ_LOG(4, sender, "Xfer server subscription terminated");
}

/// The code to answer with.
int ask_application(const xqsua_call &call, xq_str target, xqsua_call_setting &setting)
{
    // Preset to 202, so an application that sets nothing accepts. The second callback sees the
    // code that the first one left and has the last word. A provisional code cannot answer a
    // REFER: 180 becomes 202, while 603 stays as it is.
    int code = XQSIP_SC_ACCEPTED;
    tell(call, callbacks().on_call_transfer_request, target, &code);
    tell(call, callbacks().on_call_transfer_request2, target, &code, &setting);
    return code < XQSIP_SC_OK ? XQSIP_SC_ACCEPTED : code;
}

/// Leaves `*sub` null when the transferor wants no subscription (RFC 4488).
xq_status accept_refer(xqsip_dialog *dialog, xqsip_rx_data *refer, int code, xqsip_evsub **sub)
{
    // Without the header a subscription is made. Comparing only the start lets parameters follow
    // the value, so "true;x=1" still subscribes, and "false" does not.
    const auto *wish = xqsip_msg_find_hdr_by_name<string_hdr>(refer->msg_info.msg, refer_sub_name);
    const bool subscribes = !wish || xq::istarts_with(wish->value, "true");

    xqsip_hdr_list headers;
    // The header is returned only to a transferor that sent one, and tells it which way was taken.
    if (wish)
        headers.push_back(
            xqsip_generic_string_hdr_create(refer->tp_info.pool, refer_sub_name, subscribes ? "true" : "false"));
    if (!subscribes)
        return logged(sender, "Unable to create 2xx response to REFER",
                      xqsip_dlg_respond(dialog, refer, code, {}, &headers));

    // No response has gone out yet at this point, so the REFER is answered with 500 here.
    if (const xq_status status = xqsip_xfer_create_uas(dialog, {.on_evsub_state = on_subscription_state}, refer, sub)) {
        xqsip_dlg_respond(dialog, refer, XQSIP_SC_INTERNAL_SERVER_ERROR);
        return xqsua_perror(sender, "Unable to create xfer uas", status);
    }
    enlist_transfer(*sub);
    // From here a failure terminates the subscription, and on_subscription_state then takes it off
    // the list again. The 2xx is sent before the first NOTIFY, which reports 100 to show that the
    // call is being tried.
    xq::scope_exit undo{[&] { xqsip_evsub_terminate(*sub, true); }};
    XQ_TRY(xqsip_evsub_accept(*sub, refer, code, &headers));
    XQ_TRY(send_notify(*sub, XQSIP_EVSUB_STATE_ACTIVE, XQSIP_SC_TRYING, of_refer));
    undo.dismiss();
    return XQ_SUCCESS;
}

void call_target(call_order order, const xqsip_rx_data &refer)
{
    xqsua_msg_data data;
    if (const xqsip_hdr *referrer = xqsip_msg_find_hdr_by_names(refer.msg_info.msg, "Referred-By", "b"))
        data.headers.push_back(xqsip_hdr_clone(refer.tp_info.pool, referrer));
    // The data is a local, so the order may refer to it only until this function returns.
    order.msg_data = &data;

    // A call that could not be placed will report no states, so its failure is told here as a
    // final 500. Without a subscription the transferor learns nothing.
    if (place_call(order, nullptr) != XQ_SUCCESS && order.transferor)
        send_notify(order.transferor, XQSIP_EVSUB_STATE_TERMINATED, XQSIP_SC_INTERNAL_SERVER_ERROR, of_refer);
}

} // namespace

void on_incoming_refer(xqsua_call &call, xqsip_rx_data *refer)
{
    const auto *refer_to = xqsip_msg_find_hdr_by_names<string_hdr>(refer->msg_info.msg, "Refer-To", "r");
    if (!refer_to) {
        XQ_LOG(4, sender, "Received REFER without Refer-To header!");
        xqsip_dlg_respond(call.dialog, refer, XQSIP_SC_BAD_REQUEST);
        return;
    }

    call_order order{call.acc_id, refer_to->value, call.setting, call.user_data};
    // The new call inherits account, settings and user data from this one, but flags meant for a
    // single operation must not be carried over.
    order.setting.flags &= ~XQSUA_CALL_ONE_SHOT_FLAGS;
    // The application may alter the order's settings here, before the call is placed with them.
    const int code = ask_application(call, order.destination, order.setting);
    if (!xqsip_code_is_success(code)) {
        xqsip_dlg_respond(call.dialog, refer, code);
        return;
    }

    XQ_LOG(3, sender, "Call to %.*s is being transferred to %.*s", XQ_STR_ARG(call.dialog->remote.info_str),
           XQ_STR_ARG(order.destination));
    if (accept_refer(call.dialog, refer, code, &order.transferor) == XQ_SUCCESS)
        call_target(order, *refer);
}

void report_progress_to(xqsua_call &call, xqsip_evsub *transferor)
{
    call.transferor = transferor;
    // Holding the group lock keeps the subscription's dialog alive for as long as the new call may
    // report to it. The two are often in different dialogs.
    call.transferor_dialog.hold(transferor ? xqsip_evsub_get_dlg(transferor)->grp_lock : nullptr);
}

void report_progress(xqsua_call &call, xqsip_inv_state state, int code)
{
    // States before EARLY tell the transferor nothing new: it has had its 100 with the acceptance.
    if (!call.transferor || state < XQSIP_INV_STATE_EARLY)
        return;

    const bool is_outcome = state > XQSIP_INV_STATE_EARLY;
    // If the other dialog cannot be locked, this NOTIFY is left out, but an outcome still detaches
    // the transferor below.
    if (const auto dialog = lock_other_dialog("report_progress()", xqsip_evsub_get_dlg(call.transferor)))
        send_notify(call.transferor, is_outcome ? XQSIP_EVSUB_STATE_TERMINATED : XQSIP_EVSUB_STATE_ACTIVE, code,
                    of_new_call);
    // Makes the outcome unique. A call that is answered with 200 reports it once as final, and its
    // later states, the hang-up included, find no transferor.
    if (is_outcome)
        forget_transferor(call);
}

void forget_transferor(xqsua_call &call)
{
    call.transferor = nullptr;
    call.transferor_dialog.drop();
}

} // namespace xqsua
