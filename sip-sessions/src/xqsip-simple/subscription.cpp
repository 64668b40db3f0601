// A subscription's life in either role: its state, its timer and its end.
#include <xqsip-simple/subscription_internal.hpp>

#include <xq/pool.hpp>

#include <algorithm>

namespace xqsip::evsub {
namespace {

/// Indexed by xqsip_evsub_state.
constexpr xq_str state_names[] = {"NULL", "SENT", "ACCEPTED", "PENDING", "ACTIVE", "TERMINATED", "UNKNOWN"};

struct timer_kind {
    const char *name;
    void (*expire)(xqsip_evsub *sub);
};

/// Indexed by timer_id.
constexpr timer_kind timer_kinds[] = {
    {"None", [](xqsip_evsub *) {}},
    {"UAC_REFRESH", on_refresh_timer},
    {"UAS_TIMEOUT", on_expiry_timer},
    {"UAC_TERMINATE", on_final_notify_timer},
    {"UAC_WAIT_NOTIFY", on_next_notify_timer},
};

void on_timer(xq_timer_heap *, xq_timer_entry *entry)
{
    auto *sub = static_cast<xqsip_evsub *>(entry->user_data);
    const locked_dialog guard{sub->dlg};
    timer_kinds[xq_timer_entry_claim(entry)].expire(sub);
}

void add_to_dialog(xqsip_evsub *sub)
{
    subscription_list *list = subscriptions_of(sub->dlg);
    if (!list) {
        list = xq::pool_new<subscription_list>(sub->dlg->pool);
        // There is room for as many usages as there can be modules.
        static_cast<void>(xqsip_dlg_add_usage(sub->dlg, &module(), list));
    }
    list->push_back(sub);
    xqsip_dlg_inc_session(sub->dlg, &module());
}

bool is_module_id(int id)
{
    return id >= 0 && static_cast<std::size_t>(id) < XQSIP_MAX_MODULE;
}

} // namespace

subscription_list *subscriptions_of(const xqsip_dialog *dlg)
{
    return static_cast<subscription_list *>(dlg->mod_data[module().id]);
}

xqsip_evsub *create(xqsip_dialog *dlg, const xqsip_evsub_pkg &pkg, xqsip_role role, const xqsip_evsub_user &user,
                    unsigned options)
{
    auto *sub = xq::pool_new<xqsip_evsub>(dlg->pool);
    sub->obj_name = {"evsub%p", sub};
    sub->dlg = dlg;
    sub->pkg = &pkg;
    sub->role = role;
    sub->options = options;
    sub->user = user;
    sub->state_text = state_name(sub->state);
    sub->method = xqsip_get_subscribe_method();
    sub->event = xqsip_event_hdr_create(dlg->pool);
    sub->event->event_type = pkg.name;
    sub->accept = pkg.accept;
    set_interval(sub, pkg.default_expires);
    xq_timer_entry_init(&sub->timer, no_timer, sub, on_timer);
    add_to_dialog(sub);

    XQ_LOG(5, sub->obj_name, "%s subscription created, using dialog %s", xqsip_role_name(role), dlg->obj_name.c_str());
    return sub;
}

void destroy_if_done(xqsip_evsub *sub)
{
    if (!sub->ended || sub->pending_tsx_count > 0 || !sub->linked())
        return;
    XQ_LOG(4, sub->obj_name, "Subscription destroyed");
    xqsip_endpt_cancel_timer(sub->dlg->endpt, &sub->supersede_timer);
    xq_list_erase(sub);
    xqsip_dlg_dec_session(sub->dlg, &module());
}

xq_str state_name(xqsip_evsub_state state)
{
    return state_names[state];
}

void keep_text(xqsip_evsub *sub, xq_str &kept, xq_str text)
{
    if (kept != text)
        kept = xq_str_dup_nul(sub->dlg->pool, text);
}

void set_state(xqsip_evsub *sub, xqsip_evsub_state state, xqsip_event *event, xq_str reason, xq_str text)
{
    if (sub->ended)
        return;

    const xq_str previous_text = sub->state_text;
    sub->state = state;
    if (text.empty())
        sub->state_text = state_name(state);
    else
        keep_text(sub, sub->state_text, text);
    if (sub->termination_reason.empty())
        keep_text(sub, sub->termination_reason, reason);
    XQ_LOG(4, sub->obj_name, "Subscription state changed %.*s --> %.*s", XQ_STR_ARG(previous_text),
           XQ_STR_ARG(sub->state_text));

    // Settled before the user hears of it, so that nothing that the callback does can end it a second time.
    const bool ends = state == XQSIP_EVSUB_STATE_TERMINATED;
    sub->ended = ends;

    xqsip_event user_event{.type = XQSIP_EVENT_USER};
    if (sub->user.on_evsub_state)
        sub->user.on_evsub_state(sub, event ? event : &user_event);

    if (ends) {
        arm_timer(sub, no_timer, 0);
        if (sub->release_package)
            sub->release_package(sub);
        destroy_if_done(sub);
    }
}

void set_interval(xqsip_evsub *sub, std::int32_t seconds)
{
    sub->interval = seconds;
    sub->refresh_time = xq_monotonic_time_get() + std::chrono::seconds{seconds};
}

std::int32_t seconds_left(const xqsip_evsub *sub)
{
    const xq_time_val left = sub->refresh_time - xq_monotonic_time_get();
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(left.sec, 0, INT32_MAX));
}

void arm_timer(xqsip_evsub *sub, timer_id id, std::int32_t seconds)
{
    if (sub->timer.id != no_timer) {
        XQ_LOG(5, sub->obj_name, "%s %s timer", sub->timer.id == id ? "Updating" : "Cancelling",
               timer_kinds[sub->timer.id].name);
        xqsip_endpt_cancel_timer(sub->dlg->endpt, &sub->timer);
    }
    if (id == no_timer || seconds <= 0 || sub->ended)
        return;
    xqsip_endpt_schedule_timer(sub->dlg->endpt, &sub->timer, std::chrono::seconds{seconds}, id, sub->dlg->grp_lock);
    XQ_LOG(5, sub->obj_name, "Timer %s scheduled in %d seconds", timer_kinds[id].name, seconds);
}

void consult_user(xqsip_evsub *sub, decltype(xqsip_evsub_user::on_rx_notify) callback, xqsip_rx_data *request,
                  xqsip_evsub_answer &answer)
{
    if (callback)
        callback(sub, request, answer);
    if (answer.code < XQSIP_SC_OK)
        answer.code = XQSIP_SC_OK;
    else if (!xqsip_code_is_valid(answer.code))
        answer.code = XQSIP_SC_INTERNAL_SERVER_ERROR;
}

} // namespace xqsip::evsub

using namespace xqsip::evsub;

void xqsip::release_on_end(xqsip_evsub *sub, void (*release)(xqsip_evsub *sub))
{
    sub->release_package = release;
}

xq_status xqsip_evsub_send_request(xqsip_evsub *sub, xqsip_tx_data *request)
{
    xqsip::tdata_ref reference{request};
    if (!sub || !request)
        return XQ_EINVAL;
    if (request->msg->type != XQSIP_REQUEST_MSG)
        return XQSIP_ENOTREQUESTMSG;

    const xqsip::locked_dialog guard{sub->dlg};
    const bool is_notify = request->msg->request.method == xqsip_get_notify_method();
    const auto announced = is_notify ? std::exchange(sub->announced_state, {}) : XQSIP_EVSUB_STATE_NULL;
    XQ_TRY(send_bound(sub, reference.release()));
    if (announced != XQSIP_EVSUB_STATE_NULL)
        set_state(sub, announced, nullptr, {}, sub->announced_text);
    return XQ_SUCCESS;
}

xq_status xqsip_evsub_terminate(xqsip_evsub *sub, bool notify)
{
    if (!sub)
        return XQ_EINVAL;
    const xqsip::locked_dialog guard{sub->dlg};
    if (!notify)
        sub->user = {};
    set_state(sub, XQSIP_EVSUB_STATE_TERMINATED, nullptr);
    return XQ_SUCCESS;
}

xqsip_dialog *xqsip_evsub_get_dlg(const xqsip_evsub *sub)
{
    return sub ? sub->dlg : nullptr;
}

xqsip_evsub_state xqsip_evsub_get_state(const xqsip_evsub *sub)
{
    return sub->state;
}

const char *xqsip_evsub_get_state_name(const xqsip_evsub *sub)
{
    return sub->state_text.data();
}

xq_str xqsip_evsub_get_termination_reason(const xqsip_evsub *sub)
{
    return sub->termination_reason;
}

void *xqsip_evsub_get_mod_data(const xqsip_evsub *sub, int module_id)
{
    return is_module_id(module_id) ? sub->mod_data[module_id] : nullptr;
}

void xqsip_evsub_set_mod_data(xqsip_evsub *sub, int module_id, void *data)
{
    if (is_module_id(module_id))
        sub->mod_data[module_id] = data;
}
