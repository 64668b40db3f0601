// The subscriber's side (RFC 3265 3.1.4, 3.2.4): sends SUBSCRIBE, follows NOTIFY and refreshes.
#include <xqsip-simple/subscription_internal.hpp>

#include <xq/random.hpp>

#include <algorithm>

namespace xqsip::evsub {
namespace {

// In seconds.
constexpr std::int32_t refresh_margin = 5;
constexpr std::int32_t refresh_spread = 10;
constexpr std::int32_t notify_patience = 5;

constexpr int supersede_timer_id = 1;

std::int32_t with_margin(std::int32_t interval)
{
    return interval > refresh_margin ? interval - refresh_margin : interval;
}

/// Keeps subscriptions that began together from refreshing together.
std::int32_t with_spread(std::int32_t delay)
{
    return delay > refresh_spread ? delay - refresh_spread + xq_rand() % refresh_spread : delay;
}

/// Waits for what comes next: the time to refresh or, when the interval is over, the last NOTIFY.
void await_refresh(xqsip_evsub *sub, std::int32_t delay)
{
    if (sub->interval == 0) {
        arm_timer(sub, final_notify_timer, notify_patience);
        return;
    }
    XQ_LOG(5, sub->obj_name, "Will refresh in %d seconds", delay);
    arm_timer(sub, refresh_timer, delay);
}

/// What a 2xx or a NOTIFY grants is at most what was asked.
std::int32_t granted(const xqsip_evsub *sub, std::int32_t seconds)
{
    return std::min(seconds, sub->requested_interval);
}

void end_superseded_subscribe(xqsip_evsub *sub)
{
    xqsip_transaction *tsx = std::exchange(sub->superseded_subscribe, nullptr);
    if (tsx && tsx->state < XQSIP_TSX_STATE_COMPLETED)
        xqsip_tsx_terminate(tsx, XQSIP_SC_REQUEST_UPDATED);
}

void on_supersede_timer(xq_timer_heap *, xq_timer_entry *entry)
{
    auto *sub = static_cast<xqsip_evsub *>(entry->user_data);
    const locked_dialog guard{sub->dlg};
    if (xq_timer_entry_claim(entry))
        end_superseded_subscribe(sub);
}

void on_subscribe_accepted(xqsip_evsub *sub, xqsip_event *event)
{
    const auto *expires = xqsip_msg_find_hdr<xqsip_generic_int_hdr>(event->rdata->msg_info.msg, XQSIP_H_EXPIRES);
    set_interval(sub, expires && sub->interval != 0 ? granted(sub, expires->value) : sub->interval);
    await_refresh(sub, with_spread(with_margin(sub->interval)));
    if (sub->state == XQSIP_EVSUB_STATE_SENT)
        set_state(sub, XQSIP_EVSUB_STATE_ACCEPTED, event);
}

void on_subscribe_outcome(xqsip_evsub *sub, xqsip_transaction *tsx, xqsip_event *event)
{
    if (sub->pending_subscribe == tsx)
        sub->pending_subscribe = nullptr;
    if (sub->pending_subscribe || sub->ended)
        return;

    // An answer is acted on in Completed; Terminated follows with the same code.
    if (xqsip_code_is_success(tsx->status_code)) {
        if (tsx->state == XQSIP_TSX_STATE_COMPLETED && event->rdata)
            on_subscribe_accepted(sub, event);
    } else if (xqsip_code_is_challenge(tsx->status_code)) {
        if (is_challenge(tsx, event) && answer_challenge(sub, tsx, event->rdata) != XQ_SUCCESS)
            set_state(sub, XQSIP_EVSUB_STATE_TERMINATED, event, tsx->status_text);
    } else if (tsx->status_code != XQSIP_SC_REQUEST_UPDATED) {
        set_state(sub, XQSIP_EVSUB_STATE_TERMINATED, event, tsx->status_text);
    }
}

void on_subscribe_state(xqsip_evsub *sub, xqsip_transaction *tsx, xqsip_event *event)
{
    if (tsx->state == XQSIP_TSX_STATE_CALLING && sub->state == XQSIP_EVSUB_STATE_NULL)
        set_state(sub, XQSIP_EVSUB_STATE_SENT, event);
    else if (tsx->state == XQSIP_TSX_STATE_COMPLETED || tsx->state == XQSIP_TSX_STATE_TERMINATED)
        on_subscribe_outcome(sub, tsx, event);
}

xqsip_evsub_state state_from_word(xq_str word)
{
    for (const auto state : {XQSIP_EVSUB_STATE_TERMINATED, XQSIP_EVSUB_STATE_ACTIVE, XQSIP_EVSUB_STATE_PENDING})
        if (xq::iequals(word, state_name(state)))
            return state;
    return XQSIP_EVSUB_STATE_UNKNOWN;
}

/// False, and the subscription ends, when the answer cannot be sent.
bool answer_notify(xqsip_evsub *sub, xqsip_event *event, const xqsip_evsub_answer &answer)
{
    const xq_status status =
        xqsip_dlg_respond(sub->dlg, event->rdata, answer.code, answer.reason, &answer.headers, answer.body);
    if (status != XQ_SUCCESS)
        set_state(sub, XQSIP_EVSUB_STATE_TERMINATED, event, xq::status_text{status}.c_str());
    return status == XQ_SUCCESS;
}

void follow_notify(xqsip_evsub *sub, xqsip_event *event, const xqsip_sub_state_hdr &announced)
{
    const xqsip_evsub_state state = state_from_word(announced.sub_state);
    const bool lasts = state == XQSIP_EVSUB_STATE_ACTIVE || state == XQSIP_EVSUB_STATE_PENDING;
    if (lasts && sub->interval != 0 && announced.expires_param >= 0) {
        set_interval(sub, granted(sub, announced.expires_param));
        await_refresh(sub, with_margin(sub->interval));
    } else if (sub->timer.id == next_notify_timer) {
        await_refresh(sub, std::max(1, with_margin(seconds_left(sub))));
    }
    set_state(sub, state, event, announced.reason_param,
              state == XQSIP_EVSUB_STATE_UNKNOWN ? announced.sub_state : xq_str{});
}

void on_notify(xqsip_evsub *sub, xqsip_event *event)
{
    xqsip_rx_data *request = event->rdata;
    const xqsip_sub_state_hdr *announced = xqsip_msg_find_sub_state_hdr(request->msg_info.msg);

    xqsip_evsub_answer answer;
    if (announced) {
        consult_user(sub, sub->user.on_rx_notify, request, answer);
    } else {
        answer.code = XQSIP_SC_BAD_REQUEST;
        answer.headers.push_back(xqsip_warning_hdr_create(request->tp_info.pool, XQSIP_WARNING_MISCELLANEOUS,
                                                          xqsip_endpt_name(sub->dlg->endpt),
                                                          "Missing Subscription-State header"));
    }

    if (!answer_notify(sub, event, answer))
        return;
    if (xqsip_code_is_success(answer.code))
        follow_notify(sub, event, *announced);
    else
        arm_timer(sub, next_notify_timer, notify_patience);
}

void add_subscribe_headers(xqsip_evsub *sub, xqsip_tx_data *request)
{
    const auto add_copy = [request](const xqsip_hdr *hdr) {
        if (hdr)
            request->msg->headers.push_back(xqsip_hdr_clone(request->pool, hdr));
    };
    add_copy(sub->event);
    sub->requested_interval = sub->interval;
    request->msg->headers.push_back(xqsip_expires_hdr_create(request->pool, sub->interval));
    add_copy(xqsip_endpt_get_capability(sub->dlg->endpt, XQSIP_H_SUPPORTED));
    add_copy(sub->accept);
    add_copy(xqsip_evsub_get_allow_events_hdr());
    xqsip_hdr_list_clone(request->pool, request->msg->headers, sub->extra_headers);
}

} // namespace

void supersede_pending_subscribe(xqsip_evsub *sub, xqsip_transaction *tsx)
{
    xqsip_transaction *earlier = std::exchange(sub->pending_subscribe, tsx);
    if (!earlier || earlier->state >= XQSIP_TSX_STATE_COMPLETED)
        return;

    XQ_LOG(4, sub->obj_name, "Cancelling pending subscription request");
    // The timer serves one at a time, so a still earlier one cannot wait for it.
    end_superseded_subscribe(sub);
    sub->superseded_subscribe = earlier;
    xqsip_endpt_schedule_timer(sub->dlg->endpt, &sub->supersede_timer, {}, supersede_timer_id, sub->dlg->grp_lock);
}

void on_subscriber_tsx_state(xqsip_evsub *sub, xqsip_transaction *tsx, xqsip_event *event)
{
    if (is_subscribe(sub, tsx))
        on_subscribe_state(sub, tsx, event);
    else if (tsx->method != xqsip_get_notify_method())
        log_unexpected_method(sub, tsx);
    else if (is_new_request(tsx, event))
        on_notify(sub, event);
}

void on_refresh_timer(xqsip_evsub *sub)
{
    if (sub->user.on_client_refresh) {
        sub->user.on_client_refresh(sub);
        return;
    }
    XQ_LOG(5, sub->obj_name, "Refreshing subscription.");
    resubscribe(sub, XQSIP_EVSUB_KEEP_INTERVAL);
}

void on_final_notify_timer(xqsip_evsub *sub)
{
    XQ_LOG(5, sub->obj_name, "Timeout waiting for final NOTIFY. Terminating..");
    set_state(sub, XQSIP_EVSUB_STATE_TERMINATED, nullptr, "timeout");
}

void on_next_notify_timer(xqsip_evsub *sub)
{
    XQ_LOG(5, sub->obj_name,
           "Timeout waiting for subsequent NOTIFY (we did send non-2xx response for previous NOTIFY). Unsubscribing..");
    resubscribe(sub, 0);
}

} // namespace xqsip::evsub

using namespace xqsip::evsub;

void xqsip::resubscribe(xqsip_evsub *sub, std::int32_t expires)
{
    const auto build = [=](xqsip_tx_data **out) { return xqsip_evsub_initiate(sub, nullptr, expires, out); };
    if (build_and_send(sub, build) != XQ_SUCCESS)
        set_state(sub, XQSIP_EVSUB_STATE_TERMINATED, nullptr, "timeout");
}

xq_status xqsip_evsub_create_uac(xqsip_dialog *dlg, const xqsip_evsub_user &user, xq_str event_name, unsigned options,
                                 xqsip_evsub **out)
{
    if (!dlg || !out)
        return XQ_EINVAL;
    const xqsip_evsub_pkg *pkg = find_package(event_name);
    if (!pkg)
        return XQSIP_SIMPLE_ENO_EVENT_PKG;

    const xqsip::locked_dialog guard{dlg};
    xqsip_evsub *sub = create(dlg, *pkg, XQSIP_ROLE_UAC, user, options);
    if (!(options & XQSIP_EVSUB_NO_EVENT_ID))
        sub->event->id_param = xq_guid_string_create(dlg->pool);
    xq_timer_entry_init(&sub->supersede_timer, 0, sub, on_supersede_timer);
    *out = sub;
    return XQ_SUCCESS;
}

xq_status xqsip_evsub_initiate(xqsip_evsub *sub, const xqsip_method *method, std::int32_t expires, xqsip_tx_data **out)
{
    if (!sub || !out)
        return XQ_EINVAL;
    if (!method)
        method = &xqsip_get_subscribe_method();

    const xqsip::locked_dialog guard{sub->dlg};
    XQ_TRY(xqsip_dlg_create_request(sub->dlg, *method, -1, out));
    if (sub->state == XQSIP_EVSUB_STATE_NULL && sub->method != *method)
        xqsip_method_copy(sub->dlg->pool, &sub->method, *method);
    if (expires >= 0)
        set_interval(sub, expires);
    add_subscribe_headers(sub, *out);
    return XQ_SUCCESS;
}

xq_status xqsip_evsub_add_header(xqsip_evsub *sub, const xqsip_hdr_list &headers)
{
    if (!sub)
        return XQ_EINVAL;
    const xqsip::locked_dialog guard{sub->dlg};
    xqsip_hdr_list_clone(sub->dlg->pool, sub->extra_headers, headers);
    return XQ_SUCCESS;
}
