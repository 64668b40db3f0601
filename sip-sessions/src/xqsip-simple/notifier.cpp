// The notifier's side (RFC 3265 3.1.6, 3.2.2): answers SUBSCRIBE, sends NOTIFY and waits for refreshes.
#include <xqsip-simple/subscription_internal.hpp>

#include <xqsip/transaction/transaction_layer.hpp>

#include <algorithm>
#include <tuple>

namespace xqsip::evsub {
namespace {

const xqsip_generic_int_hdr *find_expires(const xqsip_rx_data *request)
{
    return xqsip_msg_find_hdr<xqsip_generic_int_hdr>(request->msg_info.msg, XQSIP_H_EXPIRES);
}

// Starts the wait for the next SUBSCRIBE, once one has been accepted. An interval of 3600 arms the
// timer for 3600 seconds, and one of 0 for 1 second.
void await_refresh(xqsip_evsub *sub)
{
    if (sub->ended)
        return;
    XQ_LOG(5, sub->obj_name, "UAS timeout in %d seconds", sub->interval);
    // A fetch (RFC 3265 3.3.6) has an interval of 0, and must end too when its user sends no last NOTIFY.
    arm_timer(sub, expiry_timer, std::max(sub->interval, 1));
}

xq_status answer_subscribe(xqsip_evsub *sub, xqsip_rx_data *request, xqsip_evsub_answer &answer)
{
    // The Expires header tells the subscriber which interval was granted, so the interval must be
    // settled before this is called. The header is added to the caller's answer, which is changed
    // by it.
    answer.headers.push_front(xqsip_expires_hdr_create(request->tp_info.pool, sub->interval));
    return xqsip_dlg_respond(sub->dlg, request, answer.code, answer.reason, &answer.headers, answer.body);
}

/// Shows the user what a refresh would lead to, without reporting it, since the user may yet refuse.
void try_refresh(xqsip_evsub *sub, const xqsip_rx_data *request)
{
    const xqsip_generic_int_hdr *expires = find_expires(request);
    // The subscriber may shorten the package's default but not exceed it: with a default of 3600,
    // a request for 7200 gives 3600 and one for 600 gives 600. Without an Expires header the
    // current interval is used again.
    set_interval(sub, expires ? std::min(expires->value, sub->pkg->default_expires) : sub->interval);
    // An interval of 0 is a request to end the subscription. Otherwise only a subscription that
    // has no state yet moves to accepted; one that is active or pending stays so.
    if (sub->interval == 0 || sub->state == XQSIP_EVSUB_STATE_NULL) {
        sub->state = sub->interval == 0 ? XQSIP_EVSUB_STATE_TERMINATED : XQSIP_EVSUB_STATE_ACCEPTED;
        sub->state_text = state_name(sub->state);
    }
}

void on_refresh(xqsip_evsub *sub, xqsip_event *event)
{
    // Saved before try_refresh overwrites these fields, so that a refusal can put all four back
    // together.
    const auto before = std::tuple{sub->state, sub->state_text, sub->interval, sub->refresh_time};
    try_refresh(sub, event->rdata);

    xqsip_evsub_answer answer;
    consult_user(sub, sub->user.on_rx_refresh, event->rdata, answer);
    // An answer that cannot be sent is as good as lost: the subscriber sends again or lets the interval run out.
    static_cast<void>(answer_subscribe(sub, event->rdata, answer));

    // The user's callback may have ended the subscription. Restoring the old state or arming the
    // timer would then bring it back to life.
    if (sub->ended)
        return;
    // A refused refresh leaves the subscription as it was, and the timer is not armed anew, so the
    // earlier interval goes on running.
    if (!xqsip_code_is_success(answer.code))
        std::tie(sub->state, sub->state_text, sub->interval, sub->refresh_time) = before;
    else if (sub->interval == 0)
        set_state(sub, XQSIP_EVSUB_STATE_TERMINATED, event);
    else
        await_refresh(sub);
}

// True for 481, 408 and the whole range from 700 to 799, since 701 / 100 is 7. Another failure,
// such as 500, leaves the subscription alone.
bool means_subscriber_is_gone(int code)
{
    return code == XQSIP_SC_CALL_TSX_DOES_NOT_EXIST || code == XQSIP_SC_REQUEST_TIMEOUT || code / 100 == 7;
}

void on_notify_state(xqsip_evsub *sub, xqsip_transaction *tsx, xqsip_event *event)
{
    // Must be tested first: a challenge only asks for the NOTIFY to be sent again with
    // credentials. The subscription ends when that cannot be done.
    if (is_challenge(tsx, event)) {
        if (answer_challenge(sub, tsx, event->rdata) != XQ_SUCCESS)
            set_state(sub, XQSIP_EVSUB_STATE_TERMINATED, nullptr, tsx->status_text);
    } else if (means_subscriber_is_gone(tsx->status_code)) {
        set_state(sub, XQSIP_EVSUB_STATE_TERMINATED, event, tsx->status_text);
    }
}

// Builds the header from the state passed in, which may differ from the subscription's own, as in
// the last NOTIFY. The texts are copied into the request's pool, so the header does not depend on
// the caller's memory.
xqsip_sub_state_hdr *create_state_header(xq_pool *pool, const xqsip_evsub *sub, xqsip_evsub_state state, xq_str text,
                                         xq_str reason)
{
    xqsip_sub_state_hdr *hdr = xqsip_sub_state_hdr_create(pool);
    if (state == XQSIP_EVSUB_STATE_TERMINATED) {
        hdr->sub_state = "terminated";
        hdr->reason_param = xq_str_dup(pool, reason);
    } else if (state == XQSIP_EVSUB_STATE_UNKNOWN) {
        hdr->sub_state = xq_str_dup(pool, text);
    } else {
        // States other than active that get here, such as accepted, are reported as pending. These
        // two are also the only ones with an expiry.
        hdr->sub_state = state == XQSIP_EVSUB_STATE_ACTIVE ? "active" : "pending";
        hdr->expires_param = seconds_left(sub);
    }
    return hdr;
}

} // namespace

void on_notifier_tsx_state(xqsip_evsub *sub, xqsip_transaction *tsx, xqsip_event *event)
{
    // The notifier sends NOTIFY and receives the subscribing method, so the method decides which
    // side of the exchange this is. The transaction that created the subscription is no refresh:
    // its request is answered through xqsip_evsub_accept.
    if (tsx->method == xqsip_get_notify_method())
        on_notify_state(sub, tsx, event);
    else if (!is_subscribe(sub, tsx))
        log_unexpected_method(sub, tsx);
    else if (is_new_request(tsx, event) && tsx != sub->creating_tsx && !sub->ended)
        on_refresh(sub, event);
}

void on_expiry_timer(xqsip_evsub *sub)
{
    // A user with this callback takes over the last NOTIFY; otherwise one is sent here. The
    // subscription ends in both cases.
    if (sub->user.on_server_timeout) {
        sub->user.on_server_timeout(sub);
    } else {
        XQ_LOG(5, sub->obj_name, "Timeout waiting for refresh. Sending NOTIFY to terminate.");
        build_and_send(sub, [sub](xqsip_tx_data **out) {
            return xqsip_evsub_notify(sub, XQSIP_EVSUB_STATE_TERMINATED, {}, "timeout", out);
        });
    }
    // When that NOTIFY has not left, nothing else would ever end the subscription.
    set_state(sub, XQSIP_EVSUB_STATE_TERMINATED, nullptr, "timeout");
}

} // namespace xqsip::evsub

using namespace xqsip::evsub;

xq_status xqsip_evsub_create_uas(xqsip_dialog *dlg, const xqsip_evsub_user &user, xqsip_rx_data *request,
                                 unsigned options, xqsip_evsub **out)
{
    if (!dlg || !request || !out)
        return XQ_EINVAL;
    // The callback is required because on_refresh leaves the decision about each later SUBSCRIBE
    // to it.
    if (!user.on_rx_refresh || !xqsip_evsub_instance())
        return XQ_EINVALIDOP;
    const xqsip_msg *msg = request->msg_info.msg;
    if (msg->type != XQSIP_REQUEST_MSG)
        return XQSIP_ENOTREQUESTMSG;

    const xqsip::locked_dialog guard{dlg};
    xqsip_transaction *tsx = xqsip_rdata_get_tsx(request);
    if (!tsx)
        return XQSIP_ENOTSX;
    // A transaction can carry one subscription only, so a second call for the same request fails
    // here.
    if (bound_subscription(tsx))
        return XQSIP_ETYPEEXISTS;
    const xqsip_event_hdr *event = xqsip_msg_find_event_hdr(msg);
    if (!event)
        return xqsip_status_from_code(XQSIP_SC_BAD_REQUEST);
    const xqsip_evsub_pkg *pkg = find_package(event->event_type);
    if (!pkg)
        return XQSIP_SIMPLE_ENO_EVENT_PKG;

    // Follows all the checks, so that a refused request leaves no subscription behind in the
    // dialog.
    xqsip_evsub *sub = create(dlg, *pkg, XQSIP_ROLE_UAS, user, options);
    // Cloned into the dialog's pool because every later NOTIFY repeats this header, including its
    // id, long after the request is gone.
    sub->event = xqsip_hdr_clone(dlg->pool, event);
    // Taken from the request rather than assumed to be SUBSCRIBE, since a REFER creates a
    // subscription too.
    xqsip_method_copy(dlg->pool, &sub->method, msg->request.method);
    if (const xqsip_generic_int_hdr *expires = find_expires(request))
        set_interval(sub, expires->value);
    if (const auto *accept = xqsip_msg_find_hdr<xqsip_generic_array_hdr>(msg, XQSIP_H_ACCEPT))
        sub->accept = xqsip_hdr_clone(dlg->pool, accept);
    // Lets on_notifier_tsx_state tell this request from a refresh.
    sub->creating_tsx = tsx;
    xqsip::evsub::bind(sub, tsx);
    *out = sub;
    return XQ_SUCCESS;
}

xq_status xqsip_evsub_accept(xqsip_evsub *sub, xqsip_rx_data *request, int code, const xqsip_hdr_list *headers)
{
    if (!sub || !request)
        return XQ_EINVAL;
    const xqsip::locked_dialog guard{sub->dlg};
    const xqsip_transaction *tsx = xqsip_rdata_get_tsx(request);
    // Only a notifier can accept, only with a 2xx code, and only a request whose transaction is
    // bound to a subscription.
    if (sub->role != XQSIP_ROLE_UAS || !xqsip_code_is_success(code) || !tsx || !bound_subscription(tsx))
        return XQ_EINVALIDOP;

    xqsip_evsub_answer answer{.code = code};
    // Cloned because answer_subscribe puts an Expires header in front, which must not end up in
    // the caller's list.
    if (headers)
        xqsip_hdr_list_shallow_clone(request->tp_info.pool, answer.headers, *headers);
    // The timer is armed only once the response has been sent; on failure the caller gets the
    // status and no wait begins.
    XQ_TRY(answer_subscribe(sub, request, answer));
    await_refresh(sub);
    return XQ_SUCCESS;
}

xq_status xqsip_evsub_notify(xqsip_evsub *sub, xqsip_evsub_state state, xq_str state_text, xq_str reason,
                             xqsip_tx_data **out)
{
    if (!sub || !out || (state == XQSIP_EVSUB_STATE_UNKNOWN && state_text.empty()))
        return XQ_EINVAL;

    const xqsip::locked_dialog guard{sub->dlg};
    // Holds the request until it is handed over below, so that an early return does not leak it.
    xqsip::tdata_ref request;
    XQ_TRY(xqsip_dlg_create_request(sub->dlg, xqsip_get_notify_method(), -1, request.out()));
    xqsip_hdr_list &headers = request->msg->headers;
    headers.push_back(xqsip_hdr_clone(request->pool, sub->event));
    headers.push_back(create_state_header(request->pool, sub, state, state_text, reason));
    headers.push_back(xqsip_hdr_clone(request->pool, xqsip_evsub_get_allow_events_hdr()));
    XQ_TRY(xqsip_auth_clt_init_req(&sub->dlg->auth_sess, request.get()));

    // An empty reason keeps the one stored before. This and the fields below are written only when
    // nothing can fail any more.
    if (!reason.empty())
        keep_text(sub, sub->termination_reason, reason);
    // Building a NOTIFY does not change the subscription's state; what it announces is kept
    // separately from sub->state.
    sub->announced_state = state;
    keep_text(sub, sub->announced_text, state == XQSIP_EVSUB_STATE_UNKNOWN ? state_text : xq_str{});
    *out = request.release();
    return XQ_SUCCESS;
}

xq_status xqsip_evsub_current_notify(xqsip_evsub *sub, xqsip_tx_data **out)
{
    if (!sub)
        return XQ_EINVAL;
    // xqsip_evsub_notify takes the same lock again, so the dialog's lock has to be recursive.
    // Holding it here keeps the state and its text consistent.
    const xqsip::locked_dialog guard{sub->dlg};
    return xqsip_evsub_notify(sub, sub->state, sub->state_text, {}, out);
}
