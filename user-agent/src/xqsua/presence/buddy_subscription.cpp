// A buddy's subscription: begun when the buddy is watched, and begun again whenever it ends.
#include <xqsua/presence/buddy_internal.hpp>

#include <xq/log.hpp>
#include <xq/random.hpp>
#include <xqsua/account/lookup.hpp>
#include <xqsua/account/request.hpp>
#include <xqsua/account/table.hpp>
#include <xqsua/core/lock.hpp>
#include <xqsua/core/timer.hpp>
#include <xqsua/core/uri.hpp>
#include <xqsua/presence/subscription.hpp>

using namespace std::chrono_literals;

namespace xqsua {
namespace {

constexpr const char *sender = presence_sender;

constexpr auto prompt_retry = 500ms;
constexpr auto usual_retry = 300s;
constexpr auto usual_retry_spread = 5000ms;
constexpr std::chrono::milliseconds longest_retry{INT32_MAX};

/// By buddy id. They outlive the records, since a callback may be on its way when a buddy is deleted.
std::array<xq_timer_entry, XQSUA_MAX_BUDDIES> retry_timers;

xq_timer_entry &retry_timer_of(const xqsua_buddy &watched)
{
    return retry_timers[static_cast<std::size_t>(watched.info.id)];
}

void forget_subscription(xqsua_buddy &watched)
{
    set_record(watched.subscription, nullptr);
    watched.subscription = nullptr;
    watched.dialog = nullptr;
    clear_status(watched.info);
}

/// Reports nothing, and so leads to no retry.
void end_silently(xqsip_evsub *subscription)
{
    if (auto *watched = record_of<xqsua_buddy>(subscription))
        forget_subscription(*watched);
    if (!has_ended(subscription))
        xqsip_pres_terminate(subscription, false);
}

bool is_our_subscribe(const xqsip_transaction *tsx)
{
    return tsx && tsx->role == XQSIP_ROLE_UAC && tsx->method == xqsip_get_subscribe_method();
}

/// RFC 3265 3.2.4.
std::chrono::milliseconds retry_delay(const xqsua_buddy &watched, const xqsip_event &event)
{
    const xq_str reason = watched.info.sub_term_reason;
    if (is_our_subscribe(event.tsx)) {
        // The server has lost a subscription that it had accepted, so a new one should do.
        if (event.tsx->status_code == XQSIP_SC_CALL_TSX_DOES_NOT_EXIST && watched.dialog->remote.contact)
            return prompt_retry;
    } else if (event.rdata) {
        if (xq::iequals(reason, "deactivated") || xq::iequals(reason, "timeout"))
            return prompt_retry;

        const xqsip_sub_state_hdr *state = xqsip_msg_find_sub_state_hdr(event.rdata->msg_info.msg);
        if ((xq::iequals(reason, "probation") || xq::iequals(reason, "giveup")) && state && state->retry_after > 0)
            return std::min<std::chrono::milliseconds>(std::chrono::seconds{state->retry_after}, longest_retry);
    }
    return usual_retry - usual_retry_spread / 2 + std::chrono::milliseconds{xq_rand()} % usual_retry_spread;
}

void on_retry_timer(xq_timer_heap *, xq_timer_entry *entry)
{
    const library_guard guard;
    xqsua_buddy *watched = find_buddy(static_cast<xqsua_buddy_id>(entry - retry_timers.data()));
    if (xq_timer_entry_claim(entry) && watched && !watched->subscription)
        update_subscription(*watched);
}

void schedule_retry(const xqsua_buddy &watched, std::chrono::milliseconds delay)
{
    XQ_LOG(4, sender, "Resubscribing buddy id %u in %u ms (reason: %.*s)", static_cast<unsigned>(watched.info.id),
           static_cast<unsigned>(delay.count()), XQ_STR_ARG(watched.info.sub_term_reason));
    arm_timer(retry_timer_of(watched), delay, on_retry_timer, nullptr);
}

void note_state(xqsua_buddy &watched, const xqsip_event &event)
{
    const library_guard guard;
    xqsua_buddy_info &info = watched.info;
    info.sub_state = xqsip_evsub_get_state(watched.subscription);
    info.sub_state_name = xqsip_evsub_get_state_name(watched.subscription);
    XQ_LOG(4, sender, "Presence subscription to %.*s is %s", XQ_STR_ARG(watched.uri), info.sub_state_name.c_str());

    if (has_ended(watched.subscription)) {
        info.sub_term_code = is_our_subscribe(event.tsx) ? event.tsx->status_code : XQSIP_SC_OK;
        info.sub_term_reason = xqsip_evsub_get_termination_reason(watched.subscription);
    } else {
        info.sub_term_code = 0;
        info.sub_term_reason = xq_str{};
    }
}

void on_state_changed(xqsip_evsub *subscription, xqsip_event *event)
{
    auto *watched = record_of<xqsua_buddy>(subscription);
    if (!watched)
        return;

    const xqsua_buddy_id id = watched->info.id;
    note_state(*watched, *event);
    const xq::log_indent indent;

    // The application may delete the buddy in either callback.
    notify(callbacks().on_buddy_evsub_state, id, subscription, event);
    if (record_of<xqsua_buddy>(subscription))
        notify(callbacks().on_buddy_state, id);
    if (!record_of<xqsua_buddy>(subscription) || !has_ended(subscription))
        return;

    const library_guard guard;
    if (watched->info.monitor_pres)
        schedule_retry(*watched, retry_delay(*watched, *event));
    forget_subscription(*watched);
}

void on_tsx_state(xqsip_evsub *subscription, xqsip_transaction *tsx, xqsip_event *event)
{
    auto *watched = record_of<xqsua_buddy>(subscription);
    if (!watched || !is_our_subscribe(tsx) || !event->rdata || !xqsip_code_is_success(tsx->status_code))
        return;

    const xqsip_uri *contact = first_contact_uri(event->rdata->msg_info.msg->headers);
    const library_guard guard;
    if (contact && watched->info.contact.empty())
        watched->info.contact = print_uri(event->rdata->tp_info.pool, XQSIP_URI_IN_CONTACT_HDR, contact);
}

void on_rx_notify(xqsip_evsub *subscription, xqsip_rx_data *, xqsip_evsub_answer &)
{
    auto *watched = record_of<xqsua_buddy>(subscription);
    xqsip_pres_status status;
    if (!watched || xqsip_pres_get_status(subscription, &status) != XQ_SUCCESS)
        return;

    const library_guard guard;
    set_status(watched->info, status);
}

constexpr xqsip_evsub_user subscription_callbacks{
    .on_evsub_state = on_state_changed,
    .on_tsx_state = on_tsx_state,
    .on_rx_notify = on_rx_notify,
};

void subscribe(xqsua_buddy &watched)
{
    const xqsua_acc_id account_id = xqsua_acc_find_for_outgoing(watched.uri);
    XQ_LOG(4, sender, "Buddy %d: subscribing presence,using account %d..", watched.info.id, account_id);
    const xq::log_indent indent;
    if (logged(sender, "Unable to create dialog", check_account(account_id)) != XQ_SUCCESS)
        return;

    xqsip::locked_dialog dialog;
    xqsip_evsub *subscription = nullptr;
    if (create_uac_dialog(account_slot(account_id), watched.uri, {}, sender, "Unable to create dialog", &dialog) !=
            XQ_SUCCESS ||
        logged(sender, "Unable to create presence client",
               xqsip_pres_create_uac(dialog.get(), subscription_callbacks, XQSIP_EVSUB_NO_EVENT_ID, &subscription)) !=
            XQ_SUCCESS)
        return;

    cancel_timer(retry_timer_of(watched));
    watched.dialog = dialog.get();
    watched.subscription = subscription;
    set_record(subscription, &watched);
    if (send_subscribe(subscription, XQSIP_EVSUB_KEEP_INTERVAL,
                       {"Unable to create initial SUBSCRIBE", "Unable to send initial SUBSCRIBE"}) != XQ_SUCCESS)
        end_silently(subscription);
}

void send_unsubscribe(xqsua_buddy_id id, xqsip_evsub *subscription)
{
    if (has_ended(subscription)) {
        end_silently(subscription);
        return;
    }

    XQ_LOG(5, sender, "Buddy %d: unsubscribing..", id);
    constexpr const char *title = "Unable to unsubscribe presence";
    if (send_subscribe(subscription, 0, {title, title}) != XQ_SUCCESS)
        end_silently(subscription);
}

} // namespace

void update_subscription(xqsua_buddy &watched)
{
    XQ_LOG(4, sender, "Buddy %d: updating presence..", watched.info.id);
    const xq::log_indent indent;

    if (watched.info.monitor_pres && !watched.subscription)
        subscribe(watched);
    else if (!watched.info.monitor_pres && watched.subscription)
        send_unsubscribe(watched.info.id, watched.subscription);
}

void abandon_subscription(xqsua_buddy &watched, bool unsubscribe)
{
    cancel_timer(retry_timer_of(watched));
    xqsip_evsub *subscription = watched.subscription;
    if (!subscription)
        return;

    forget_subscription(watched);
    if (unsubscribe)
        send_unsubscribe(watched.info.id, subscription);
    else
        end_silently(subscription);
}

} // namespace xqsua
