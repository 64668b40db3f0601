// Which subscription a transaction of the dialog belongs to, and how long that keeps it.
#include <xqsip-simple/subscription_internal.hpp>

#include <xqsip/dialog/ua_layer.hpp>

namespace xqsip::evsub {
namespace {

bool is_notify(const xqsip_transaction *tsx)
{
    return tsx->method == xqsip_get_notify_method();
}

const xqsip_msg *message_of(const xqsip_transaction *tsx, const xqsip_event *event)
{
    if (event->rdata)
        return event->rdata->msg_info.msg;
    if (event->tdata)
        return event->tdata->msg;
    return tsx->role == XQSIP_ROLE_UAC && tsx->last_tx ? tsx->last_tx->msg : nullptr;
}

/// Each side of a dialog may have referred the other, with nothing but the direction to tell the two apart.
bool fits_role(const xqsip_evsub &sub, const xqsip_transaction *tsx)
{
    return (tsx->role == sub.role) != is_notify(tsx);
}

bool matches(const xqsip_evsub &sub, const xqsip_transaction *tsx, const xqsip_event_hdr &event)
{
    if (!xq::iequals(sub.event->event_type, event.event_type) || !fits_role(sub, tsx))
        return false;
    const bool without_id = sub.options & XQSIP_EVSUB_NO_EVENT_ID;
    // An ended one without id gives way to its successor in the dialog, whose Event header looks the same.
    if (without_id && sub.ended)
        return false;
    if (sub.event->id_param == event.id_param)
        return true;
    // RFC 3515 2.4.6: the notifier of a REFER picks the id.
    return without_id && sub.role == XQSIP_ROLE_UAC && sub.event->id_param.empty() && is_notify(tsx);
}

void refuse(xqsip_dialog *dlg, xqsip_transaction *tsx, xqsip_event *event, const xqsip_event_hdr &wanted,
            const char *reason)
{
    XQ_LOG(4, "evsub", "%s for %.*s, event=%.*s;id=%.*s", reason, XQ_STR_ARG(tsx->method.name),
           XQ_STR_ARG(wanted.event_type), XQ_STR_ARG(wanted.id_param));
    if (is_notify(tsx) && is_new_request(tsx, event))
        xqsip_dlg_respond(dlg, event->rdata, XQSIP_SC_CALL_TSX_DOES_NOT_EXIST, reason);
}

void take_on(xqsip_evsub *sub, xqsip_transaction *tsx)
{
    bind(sub, tsx);
    if (tsx->state == XQSIP_TSX_STATE_CALLING && is_subscribe(sub, tsx))
        supersede_pending_subscribe(sub, tsx);
}

/// Binds a transaction to the subscription that its Event header names; null when there is none.
xqsip_evsub *match_and_bind(xqsip_transaction *tsx, xqsip_event *event)
{
    xqsip_dialog *dlg = xqsip_tsx_get_dlg(tsx);
    const xqsip_msg *msg = dlg ? message_of(tsx, event) : nullptr;
    const xqsip_event_hdr *wanted = msg ? xqsip_msg_find_event_hdr(msg) : nullptr;
    if (!wanted)
        return nullptr;

    xqsip_evsub *sub =
        xq_list_search(*subscriptions_of(dlg), [&](const xqsip_evsub &each) { return matches(each, tsx, *wanted); });
    if (!sub || sub->ended) {
        refuse(dlg, tsx, event, *wanted, sub ? "Subscription already terminated" : "Subscription Does Not Exist");
        return nullptr;
    }

    keep_text(sub, sub->event->id_param, wanted->id_param);
    take_on(sub, tsx);
    return sub;
}

void unbind(xqsip_evsub *sub, xqsip_transaction *tsx)
{
    tsx->mod_data[module().id] = nullptr;
    for (xqsip_transaction **held : {&sub->creating_tsx, &sub->pending_subscribe, &sub->superseded_subscribe})
        if (*held == tsx)
            *held = nullptr;
    --sub->pending_tsx_count;
    destroy_if_done(sub);
}

} // namespace

xqsip_evsub *bound_subscription(const xqsip_transaction *tsx)
{
    return static_cast<xqsip_evsub *>(tsx->mod_data[module().id]);
}

void bind(xqsip_evsub *sub, xqsip_transaction *tsx)
{
    tsx->mod_data[module().id] = sub;
    ++sub->pending_tsx_count;
}

xq_status send_bound(xqsip_evsub *sub, xqsip_tx_data *request)
{
    return xqsip_dlg_send_request(sub->dlg, request, module().id, sub->ended ? nullptr : sub);
}

void on_tsx_state(xqsip_transaction *tsx, xqsip_event *event)
{
    xqsip_evsub *sub = bound_subscription(tsx);
    if (!sub)
        sub = match_and_bind(tsx, event);
    else if (tsx->role == XQSIP_ROLE_UAC && event->prev_state == XQSIP_TSX_STATE_NULL)
        take_on(sub, tsx);
    if (!sub)
        return;

    if (sub->user.on_tsx_state)
        sub->user.on_tsx_state(sub, tsx, event);
    if (sub->role == XQSIP_ROLE_UAC)
        on_subscriber_tsx_state(sub, tsx, event);
    else
        on_notifier_tsx_state(sub, tsx, event);

    // An answer that could not be sent has brought the transaction here already, in a nested call.
    if (tsx->state >= XQSIP_TSX_STATE_TERMINATED && bound_subscription(tsx))
        unbind(sub, tsx);
}

bool is_subscribe(const xqsip_evsub *sub, const xqsip_transaction *tsx)
{
    return tsx->method == sub->method || tsx->method == xqsip_get_subscribe_method();
}

bool is_new_request(const xqsip_transaction *tsx, const xqsip_event *event)
{
    return tsx->role == XQSIP_ROLE_UAS && tsx->state == XQSIP_TSX_STATE_TRYING && event->rdata;
}

bool is_challenge(const xqsip_transaction *tsx, const xqsip_event *event)
{
    return tsx->state == XQSIP_TSX_STATE_COMPLETED && xqsip_code_is_challenge(tsx->status_code) && event->rdata;
}

xq_status answer_challenge(xqsip_evsub *sub, xqsip_transaction *tsx, const xqsip_rx_data *response)
{
    xqsip_tx_data *retry = nullptr;
    XQ_TRY(xqsip_auth_clt_reinit_req(&sub->dlg->auth_sess, response, tsx->last_tx, &retry));
    return send_bound(sub, retry);
}

void log_unexpected_method(const xqsip_evsub *sub, const xqsip_transaction *tsx)
{
    XQ_LOG(4, sub->obj_name, "Unexpected transaction method %.*s", XQ_STR_ARG(tsx->method.name));
}

} // namespace xqsip::evsub
