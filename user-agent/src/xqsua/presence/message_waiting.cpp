/*
 * Keeps at most one message-summary subscription for an account and passes its state and its
 * NOTIFYs to the application. The record lies in the dialog's pool, while the mailboxes table says
 * whether the account still owns it; only an owned one is reported. Work on an existing
 * subscription is posted as a dialog task, for callers hold the library's lock and may not wait
 * for the dialog. A separate module answers summaries that come without a subscription.
 */
#include <xqsua/presence/message_waiting.hpp>

#include <xq/log.hpp>
#include <xqsip-simple/message_waiting.hpp>
#include <xqsip/transaction/stateful_send.hpp>
#include <xqsua/account/lookup.hpp>
#include <xqsua/account/request.hpp>
#include <xqsua/account/table.hpp>
#include <xqsua/core/lock.hpp>
#include <xqsua/presence/dialog_task.hpp>
#include <xqsua/presence/subscription.hpp>

namespace xqsua {
namespace {

constexpr const char *sender = presence_sender;

constexpr subscribe_failure_titles failure_titles{"Unable to create initial MWI SUBSCRIBE",
                                                  "Unable to send initial MWI SUBSCRIBE"};

/// Lies in its dialog's pool. The library's lock guards it.
struct mailbox {
    xqsua_acc_id account = XQSUA_INVALID_ID;
    xqsip_evsub *subscription = nullptr;
    dialog_task task;
};

/// By account id; null for an account without a subscription.
std::array<mailbox *, XQSUA_MAX_ACC> mailboxes;

mailbox *&mailbox_of(xqsua_acc_id account)
{
    return mailboxes[static_cast<std::size_t>(account)];
}

/// False once the account has let go of it, though its last task may still be waiting.
bool is_current(const mailbox &box)
{
    // After end_mwi and a new subscription the slot holds the newer record, so the older one
    // compares false.
    return mailbox_of(box.account) == &box;
}

void forget(mailbox &box)
{
    // Without the record, later callbacks for this subscription find null and return. The slot is
    // cleared only if it is still this one's, since a newer subscription may hold it.
    set_record(box.subscription, nullptr);
    withdraw(box.task);
    if (is_current(box))
        mailbox_of(box.account) = nullptr;
}

void on_state_changed(xqsip_evsub *subscription, xqsip_event *)
{
    auto *box = record_of<mailbox>(subscription);
    if (!box)
        return;

    library_guard guard;
    // Read before forget clears the slot, so that the final state is reported too. The lock is
    // dropped before the callback.
    const bool is_reported = is_current(*box);
    if (is_reported)
        XQ_LOG(4, sender, "MWI subscription for %.*s is %s", XQ_STR_ARG(account_slot(box->account).cfg().id),
               xqsip_evsub_get_state_name(subscription));
    if (has_ended(subscription))
        forget(*box);
    guard.unlock();

    if (is_reported)
        notify(callbacks().on_mwi_state, box->account, subscription);
}

void on_rx_notify(xqsip_evsub *subscription, xqsip_rx_data *request, xqsip_evsub_answer &)
{
    const auto *box = record_of<mailbox>(subscription);
    // The guard lasts only for this statement, so the application is called without it.
    if (const library_guard guard; !box || !is_current(*box))
        return;

    XQ_LOG(4, sender, "MWI got NOTIFY..");
    const xq::log_indent indent;
    notify(callbacks().on_mwi_info, box->account, xqsua_mwi_info{subscription, request});
}

void end_silently(void *owner)
{
    auto &box = *static_cast<mailbox *>(owner);
    // Comes before the termination, whose state change then finds no record and is not reported.
    // The check below avoids ending a subscription twice, as a failed send may have ended it
    // already.
    forget(box);
    if (!has_ended(box.subscription))
        xqsip_evsub_terminate(box.subscription, false);
}

xq_status send_or_end(mailbox &box, std::chrono::seconds expires)
{
    const xq_status status =
        send_subscribe(box.subscription, static_cast<std::int32_t>(expires.count()), failure_titles);
    if (status != XQ_SUCCESS)
        end_silently(&box);
    return status;
}

void send_refresh(void *owner)
{
    auto &box = *static_cast<mailbox *>(owner);
    send_or_end(box, account_slot(box.account).cfg().mwi_expires);
}

void send_unsubscribe(void *owner)
{
    auto &box = *static_cast<mailbox *>(owner);
    forget(box);
    send_or_end(box, std::chrono::seconds{0});
}

xq_status subscribe(const xqsua_acc &account)
{
    XQ_LOG(4, sender, "Starting MWI subscription..");
    const xq::log_indent indent;

    xqsip::locked_dialog dialog;
    XQ_TRY(create_uac_dialog(account, account.cfg().id, {}, sender, "Unable to create dialog", &dialog));

    auto *box = xq::pool_new<mailbox>(dialog->pool);
    box->account = account.index;
    box->task.dialog = dialog.get();
    box->task.owner = box;
    XQ_TRY(logged(sender, "Error creating MWI subscription",
                  xqsip_mwi_create_uac(dialog.get(), {.on_evsub_state = on_state_changed, .on_rx_notify = on_rx_notify},
                                       XQSIP_EVSUB_NO_EVENT_ID, &box->subscription)));

    // Record and slot are set before the send, so that a state change during it is reported and a
    // failed send can clear both.
    set_record(box->subscription, box);
    mailbox_of(account.index) = box;
    return send_or_end(*box, account.cfg().mwi_expires);
}

bool on_rx_request(xqsip_rx_data *request)
{
    const xqsip_msg *msg = request->msg_info.msg;
    if (msg->request.method != xqsip_get_notify_method())
        return false;
    if (const xqsip_event_hdr *event = xqsip_msg_find_event_hdr(msg);
        !event || !xq::iequals(event->event_type, "message-summary"))
        return false;

    XQ_LOG(4, sender, "Got unsolicited NOTIFY from %s:%d..", request->pkt_info.src_name, request->pkt_info.src_port);
    const xq::log_indent indent;

    // The transaction absorbs repeats, so that a summary is reported once.
    const bool is_repeat = xqsip_endpt_respond_stateful(xqsua_get_endpt(), nullptr, request, XQSIP_SC_OK) == XQ_EEXISTS;
    if (!is_repeat && callbacks().on_mwi_info)
        callbacks().on_mwi_info(xqsua_acc_find_for_incoming(request), {.rdata = request});
    return true;
}

xqsip_module unsolicited_module{.name = "mod-unsolicited-mwi", .on_rx_request = on_rx_request};

} // namespace

xq_status accept_unsolicited_mwi()
{
    return logged(sender, "Error registering unsolicited MWI module",
                  xqsip_endpt_register_module(xqsua_get_endpt(), &unsolicited_module));
}

xq_status update_mwi(xqsua_acc &account, bool refresh)
{
    // An enabled and registered account that has a mailbox is left as it is unless `refresh` is
    // set. A posted refresh may run later, so its failure does not show in the status.
    mailbox *box = mailbox_of(account.index);
    if (!account.cfg().mwi_enabled || !account.registration.client) {
        end_mwi(account, true);
    } else if (!box) {
        return subscribe(account);
    } else if (refresh) {
        post(box->task, send_refresh);
        run_dialog_tasks();
    }
    return XQ_SUCCESS;
}

void end_mwi(const xqsua_acc &account, bool unsubscribe)
{
    // The slot is emptied at once even if the dialog is busy and the task has to wait, so nothing
    // is reported meanwhile and a new subscription can begin. The new task replaces a refresh that
    // is still waiting.
    if (mailbox *box = std::exchange(mailbox_of(account.index), nullptr)) {
        post(box->task, unsubscribe ? send_unsubscribe : end_silently);
        run_dialog_tasks();
    }
}

} // namespace xqsua
