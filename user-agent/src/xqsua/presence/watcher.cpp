/*
 * Serves those who subscribe to an account's presence. on_rx_request turns a SUBSCRIBE into a
 * dialog, a subscription and a record in the account's list, then lets the application accept or
 * refuse it. Later changes of state come in through on_state_changed, which refreshes the copies
 * in the record and unlinks it at the end. Updates for a whole account touch no subscription
 * directly: they post one task per watcher and then run the tasks.
 */
#include <xqsua/presence/watcher.hpp>

#include <xq/log.hpp>
#include <xqsip/dialog/ua_layer.hpp>
#include <xqsip/transaction/stateful_send.hpp>
#include <xqsip/transaction/transaction_layer.hpp>
#include <xqsua/account/contact.hpp>
#include <xqsua/account/lookup.hpp>
#include <xqsua/account/request.hpp>
#include <xqsua/account/table.hpp>
#include <xqsua/core/lock.hpp>
#include <xqsua/core/uri.hpp>
#include <xqsua/presence/buddy_internal.hpp>
#include <xqsua/presence/dialog_task.hpp>
#include <xqsua/presence/status_document.hpp>
#include <xqsua/presence/subscription.hpp>

/// Lies in its dialog's pool, and in its account's list until either ends. The library's lock guards it.
struct xqsua_srv_pres : xq_list_node {
    // An id and not a pointer, since the record can outlast the account.
    xqsua_acc_id account = XQSUA_INVALID_ID;
    xqsip_evsub *subscription = nullptr;
    // Its owner points back to this record, which is how the task functions get from their `void
    // *` to the watcher.
    xqsua::dialog_task task;
    /// NUL-terminated.
    xq_str remote_uri;
    /// It has asked with Expires 0: for the present status and no more.
    bool is_fetch = false;

    // Copies of what the subscription holds, to be read without the dialog.
    bool is_active = false;
    xq::fixed_string<32> state_name;
    // What the last NOTIFY was built from. update_watchers compares it with the account to find
    // the watchers that need another one.
    bool shown_online = false;
};

namespace xqsua {
namespace {

constexpr const char *sender = presence_sender;

/// By account id.
std::array<xq_list<xqsua_srv_pres>, XQSUA_MAX_ACC> watcher_lists;

// The id is used as an index unchecked, so it must come from an account or have passed
// find_account.
xq_list<xqsua_srv_pres> &watchers_of(xqsua_acc_id account)
{
    return watcher_lists[static_cast<std::size_t>(account)];
}

// Cuts the ties between record, subscription and list, and takes back a task that has yet to run.
// The memory stays until the dialog's pool goes, so refuse can still read `subscription`
// afterwards.
void forget(xqsua_srv_pres &watcher)
{
    set_record(watcher.subscription, nullptr);
    withdraw(watcher.task);
    xq_list_erase(&watcher);
}

void on_state_changed(xqsip_evsub *subscription, xqsip_event *event)
{
    // After forget there is no record, and the application hears nothing more about this
    // subscription. refuse depends on that.
    auto *watcher = record_of<xqsua_srv_pres>(subscription);
    if (!watcher)
        return;

    const library_guard guard;
    const xqsip_evsub_state state = xqsip_evsub_get_state(subscription);
    watcher->is_active = state == XQSIP_EVSUB_STATE_ACTIVE;
    watcher->state_name = xqsip_evsub_get_state_name(subscription);
    XQ_LOG(4, sender, "Server subscription to %s is %s", watcher->remote_uri.data(), watcher->state_name.c_str());

    // Unlinked before the application is told, so that xqsua_pres_notify called for this watcher
    // from now on finds nothing and does nothing. The record itself can still be read for the
    // callback.
    if (state == XQSIP_EVSUB_STATE_TERMINATED)
        forget(*watcher);
    notify(callbacks().on_srv_subscribe_state, watcher->account, watcher, watcher->task.dialog->remote.info_str, state,
           event);
}

// Notifying

xq_status take_account_status(xqsua_srv_pres &watcher)
{
    // The slot is read without a check, so the account must still exist; notify_end, which cannot
    // count on that, sets the status itself.
    const xqsua_acc &account = account_slot(watcher.account);
    watcher.shown_online = account.online;
    return xqsip_pres_set_status(watcher.subscription, presence_status_of(account));
}

xq_status send_notify(xqsua_srv_pres &watcher, xqsip_tx_data *request, const xqsua_msg_data *msg_data)
{
    apply_msg_data(request, msg_data);
    return xqsip_pres_send_request(watcher.subscription, request);
}

void end_locally(void *owner)
{
    xqsip_evsub *subscription = static_cast<xqsua_srv_pres *>(owner)->subscription;
    // The subscription may have ended between posting and running, or through the last NOTIFY that
    // notify_end has just sent.
    if (!has_ended(subscription))
        xqsip_pres_terminate(subscription, true);
}

void notify_status(void *owner)
{
    auto &watcher = *static_cast<xqsua_srv_pres *>(owner);
    xqsip_tx_data *request = nullptr;
    // The state is tested again although update_watchers has done so, since it may have changed
    // before the task ran. The first step that fails ends the chain: no NOTIFY goes out, and the
    // subscription is left as it is.
    if (watcher.is_active && take_account_status(watcher) == XQ_SUCCESS &&
        xqsip_pres_current_notify(watcher.subscription, &request) == XQ_SUCCESS)
        send_notify(watcher, request, nullptr);
}

/// The account may be gone by now, so the status is the one that was noted when it left.
void notify_end(void *owner)
{
    auto &watcher = *static_cast<xqsua_srv_pres *>(owner);
    xqsip_tx_data *request = nullptr;
    // The reason "noresource" tells the subscriber that subscribing again is of no use.
    if (xqsip_pres_set_status(watcher.subscription, {.info = {{.basic_open = watcher.shown_online}}}) == XQ_SUCCESS &&
        xqsip_pres_notify(watcher.subscription, XQSIP_EVSUB_STATE_TERMINATED, {}, "noresource", &request) == XQ_SUCCESS)
        send_notify(watcher, request, nullptr);
    // Reached even when no NOTIFY could be built, so that the subscription ends either way.
    end_locally(owner);
}

// The defaults are those of the first NOTIFY after acceptance: active, with a body.
// xqsua_pres_notify fills the fields by position, so their order matters.
struct notice {
    xqsip_evsub_state state = XQSIP_EVSUB_STATE_ACTIVE;
    xq_str state_text;
    xq_str reason;
    bool with_body = true;
    const xqsua_msg_data *msg_data = nullptr;
};

xq_status send_notice(xqsua_srv_pres &watcher, const notice &what)
{
    XQ_TRY(take_account_status(watcher));
    xqsip_tx_data *request = nullptr;
    // A fetch overrides the state asked for: with Expires 0 even a notice with the state ACTIVE
    // goes out as TERMINATED, which closes the subscription after this one answer.
    XQ_TRY(xqsip_pres_notify(watcher.subscription, watcher.is_fetch ? XQSIP_EVSUB_STATE_TERMINATED : what.state,
                             what.state_text, what.reason, &request));
    // The body can only be dropped once the request has been built from the status.
    if (!what.with_body)
        request->msg->body = nullptr;
    return send_notify(watcher, request, what.msg_data);
}

/// A buddy who subscribes has come back, so there is no need to wait for the next retry.
void watch_in_return(const xqsua_srv_pres &watcher)
{
    xqsua_buddy *watched = find_buddy(find_buddy_by_uri(watcher.task.dialog->remote.info->uri));
    // Only a buddy that is to be monitored and has no subscription at present is acted on; one
    // that is running is left alone.
    if (watched && watched->info.monitor_pres && !watched->subscription) {
        XQ_LOG(4, sender, "Received SUBSCRIBE from buddy %d, activating outgoing subscription", watched->info.id);
        update_subscription(*watched);
    }
}

// Both callers hold the watcher's dialog. If the NOTIFY cannot be built or sent, the subscription
// is ended here, and the caller gets the status of the failure.
xq_status notify_watcher(xqsua_srv_pres &watcher, const notice &what)
{
    XQ_LOG(4, sender, "Acc %d: sending NOTIFY for srv_pres=0x%p..", watcher.account, static_cast<void *>(&watcher));
    const xq::log_indent indent;

    const xq_status status = logged(sender, "Unable to create/send NOTIFY", send_notice(watcher, what));
    if (status == XQ_SUCCESS)
        watch_in_return(watcher);
    else
        end_locally(&watcher);
    return status;
}

// A new SUBSCRIBE

xq_status create_dialog(const xqsua_acc &account, xqsip_rx_data *request, xqsip::locked_dialog &dialog)
{
    xq_str contact;
    XQ_TRY(logged(sender, "Unable to generate Contact header",
                  create_uas_contact(request->tp_info.pool, account, request, &contact)));
    XQ_TRY(logged(sender, "Unable to create UAS dialog for subscription",
                  xqsip_dlg_create_uas(xqsip_ua_instance(), request, contact, &dialog)));
    configure_dialog(account, dialog.get());
    return XQ_SUCCESS;
}

// Picks the answer when the subscription could not be created. A status that carries a final SIP
// code other than a success keeps it. One that carries 200 lies below 300 and becomes 400, as does
// an error that is no SIP code at all.
int refusal_code(xq_status status)
{
    const int code = xqsip_status_to_code(status);
    const bool is_fit =
        xqsip_status_is_code(status) && code >= XQSIP_SC_MULTIPLE_CHOICES && code < XQSIP_SC_NO_RESPONSE;
    return is_fit ? code : XQSIP_SC_BAD_REQUEST;
}

xqsua_srv_pres &enlist(const xqsua_acc &account, xqsip_evsub *subscription, const xqsip_rx_data *request)
{
    xqsip_dialog *dialog = xqsip_evsub_get_dlg(subscription);
    const auto *expires = xqsip_msg_find_hdr<xqsip_generic_int_hdr>(request->msg_info.msg, XQSIP_H_EXPIRES);

    // From the dialog's pool, so nothing has to free it.
    auto *watcher = xq::pool_new<xqsua_srv_pres>(dialog->pool);
    watcher->account = account.index;
    watcher->subscription = subscription;
    watcher->task.dialog = dialog;
    watcher->task.owner = watcher;
    watcher->remote_uri =
        print_uri(dialog->pool, XQSIP_URI_IN_REQ_URI, dialog->remote.info->uri, "<-- url is too long-->");
    // A SUBSCRIBE without an Expires header gives a null pointer and counts as an ordinary
    // subscription; only an explicit 0 makes it a fetch.
    watcher->is_fetch = expires && expires->value == 0;
    watcher->state_name = xqsip_evsub_get_state_name(subscription);

    xqsip_evsub_add_header(subscription, account.cfg().sub_headers);
    // Done before the application is asked, so that the handle it gets in on_incoming_subscribe is
    // already in the list.
    set_record(subscription, watcher);
    watchers_of(account.index).push_back(watcher);
    return *watcher;
}

void refuse(xqsua_srv_pres &watcher, xqsip_rx_data *request, int code, xq_str reason, const xqsua_msg_data *msg_data)
{
    xqsip_dialog *dialog = watcher.task.dialog;
    xqsip_transaction *tsx = xqsip_rdata_get_tsx(request);
    // Comes before the termination below, so that on_state_changed finds no record and does not
    // report the end of a subscription that was never accepted.
    forget(watcher);

    xqsip_tx_data *response = nullptr;
    if (logged(sender, "Error creating response",
               xqsip_dlg_create_response(dialog, request, code, reason, &response)) == XQ_SUCCESS) {
        apply_msg_data(response, msg_data);
        logged(sender, "Error sending response", xqsip_dlg_send_response(dialog, tsx, response));
    } else {
        xqsip_dlg_respond(dialog, request, XQSIP_SC_INTERNAL_SERVER_ERROR);
    }
    // Last, since the answer still has to go out through the dialog.
    xqsip_pres_terminate(watcher.subscription, false);
}

void answer_as_application_decides(xqsua_srv_pres &watcher, xqsip_rx_data *request)
{
    constexpr xq_str preset_reason = "OK";
    int code = XQSIP_SC_OK;
    xq_str reason = preset_reason;
    xqsua_msg_data msg_data;
    notify(callbacks().on_incoming_subscribe, watcher.account, &watcher, find_buddy_by_uri(request->msg_info.from->uri),
           watcher.task.dialog->remote.info_str, request, &code, &reason, &msg_data);

    // With 200 the subscription is accepted and a NOTIFY follows at once; with 202 it is accepted,
    // and the NOTIFY is left to the application; with 403 it is refused. A reason the application
    // has not touched is emptied for a refusal, or the answer would read "403 OK".
    if (code >= XQSIP_SC_MULTIPLE_CHOICES)
        refuse(watcher, request, code, reason == preset_reason ? xq_str{} : reason, &msg_data);
    else if (logged(sender, "Unable to accept presence subscription",
                    xqsip_pres_accept(watcher.subscription, request, code, &msg_data.headers)) != XQ_SUCCESS)
        refuse(watcher, request, XQSIP_SC_INTERNAL_SERVER_ERROR, {}, nullptr);
    else if (code == XQSIP_SC_OK && watcher.linked())
        notify_watcher(watcher, {.msg_data = &msg_data});
}

bool on_rx_request(xqsip_rx_data *request)
{
    // False leaves the request to other modules. Past this point the result is true, even where
    // the answer is an error.
    if (request->msg_info.msg->request.method != xqsip_get_subscribe_method())
        return false;

    const xqsua_acc_id account_id = xqsua_acc_find_for_incoming(request);
    const library_guard guard;
    // The id was found before the lock was taken, so the account may have gone in between and is
    // looked up again.
    const xqsua_acc *account = find_account(account_id);
    if (is_closing() || !account) {
        xqsip_endpt_respond_stateless(xqsua_get_endpt(), request, XQSIP_SC_TEMPORARILY_UNAVAILABLE);
        return true;
    }

    XQ_LOG(4, sender, "Creating server subscription, using account %d", account_id);
    const xq::log_indent indent;

    // Declared after the guard, so the dialog is let go before the library's lock.
    xqsip::locked_dialog dialog;
    if (const xq_status status = create_dialog(*account, request, dialog); status != XQ_SUCCESS) {
        // A copy of the request that another worker has taken first is no fault of the peer's.
        if (status != XQ_EEXISTS)
            xqsip_endpt_respond_stateless(xqsua_get_endpt(), request, XQSIP_SC_BAD_REQUEST);
        return true;
    }

    xqsip_evsub *subscription = nullptr;
    const xq_status status =
        logged(sender, "Unable to create server subscription",
               xqsip_pres_create_uas(dialog.get(), {.on_evsub_state = on_state_changed}, request, &subscription));
    // Once the dialog exists, a refusal is answered through it and no longer statelessly.
    if (status == XQ_SUCCESS)
        answer_as_application_decides(enlist(*account, subscription, request), request);
    else
        xqsip_dlg_respond(dialog.get(), request, refusal_code(status));
    return true;
}

xqsip_module watcher_module{.name = "mod-xqsua-pres", .on_rx_request = on_rx_request};

void dump_watchers_of(const xqsua_acc &account)
{
    XQ_LOG(3, sender, "  %.*s", XQ_STR_ARG(account.cfg().id));
    if (watchers_of(account.index).empty())
        XQ_LOG(3, sender, "  - none - ");
    for (const xqsua_srv_pres &watcher : watchers_of(account.index))
        XQ_LOG(3, sender, "    %10s %s", watcher.state_name.c_str(), watcher.remote_uri.data());
}

} // namespace

xq_status init_watchers()
{
    return logged(sender, "Unable to register xqsua presence module",
                  xqsip_endpt_register_module(xqsua_get_endpt(), &watcher_module));
}

void update_watchers(const xqsua_acc &account, bool force)
{
    for (xqsua_srv_pres &watcher : watchers_of(account.index))
        if (watcher.is_active && (force || watcher.shown_online != account.online))
            post(watcher.task, notify_status);
    // Only after the walk, as a task may end a subscription and so take its record out of the list
    // being walked.
    run_dialog_tasks();
}

void dismiss_watchers(const xqsua_acc &account, bool tell_them)
{
    // Each record leaves the list before its task runs, so the loop ends whatever the tasks do
    // later.
    while (xqsua_srv_pres *watcher = watchers_of(account.index).pop_front()) {
        // Noted while the account is still there, for notify_end to use.
        watcher->shown_online = account.online;
        post(watcher->task, tell_them ? notify_end : end_locally);
    }
    run_dialog_tasks();
}

void dump_watchers(bool detail)
{
    if (detail) {
        XQ_LOG(3, sender, "Dumping xqsua server subscriptions:");
        for_each_account(dump_watchers_of);
        return;
    }

    std::size_t count = 0;
    for (const auto &watchers : watcher_lists)
        count += watchers.size();
    XQ_LOG(3, sender, "Number of server/UAS subscriptions: %d", static_cast<int>(count));
}

} // namespace xqsua

xq_status xqsua_pres_notify(xqsua_acc_id account, xqsua_srv_pres *watcher, xqsip_evsub_state state, xq_str state_text,
                            xq_str reason, bool with_body, const xqsua_msg_data *msg_data)
{
    using namespace xqsua;
    const auto find = [&](xqsip_dialog *&dialog) {
        if (!watcher || !find_account(account))
            return XQ_EINVAL;
        // The pointer is compared with the list's nodes and read only when found, since the record
        // of a watcher that has gone may lie in released memory. If it is not found, `dialog`
        // stays null, `held` is empty, and the call succeeds without sending.
        if (xq_list_find_node(watchers_of(account), watcher))
            dialog = watcher->task.dialog;
        return XQ_SUCCESS;
    };
    return with_dialog({"xqsua_pres_notify()", lock_attempts::for_subscription}, find, [&](xqsip::locked_dialog &held) {
        return held ? notify_watcher(*watcher, {state, state_text, reason, with_body, msg_data}) : XQ_SUCCESS;
    });
}
