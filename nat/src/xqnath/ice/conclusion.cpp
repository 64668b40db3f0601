// Concluding ICE (RFC 5245, section 8): nomination, the final result, and the keep-alives that follow a success.
#include <xqnath/ice/session_internal.hpp>

#include <xq/log.hpp>
#include <xq/random.hpp>

#include <algorithm>

using namespace std::chrono_literals;
using namespace xqnath::ice;

namespace {

/// For each component.
constexpr auto shortest_keep_alive_interval = 20s;
constexpr int keep_alive_spread_seconds = 5;

bool is_unfinished(const xq_ice_sess_check &check)
{
    return check.state < XQ_ICE_SESS_CHECK_STATE_SUCCEEDED;
}

bool every_component_has(const xq_ice_session *ice, const xq_ice_sess_check *component::*pair)
{
    return std::ranges::all_of(ice->components, [pair](const component &comp) { return comp.*pair != nullptr; });
}

bool timer_is_idle(const xq_ice_session *ice)
{
    return ice->timer.id == no_action;
}

void finish(xq_ice_session *ice, xq_status status)
{
    ice->complete = true;
    ice->final_status = status;
    XQ_LOG(4, ice->name(), "ICE process complete, status=%s", xq::status_text{status}.c_str());
    log_by_priority(ice, "Valid list", ice->valid_list);
    arm(ice, &ice->timer, report_completion, 0ms);
}

/// RFC 5245, 7.1.3.2.3: what worked for one pair is likely to work for its kin.
void unfreeze_same_foundation(xq_ice_session *ice, const xq_ice_sess_check &succeeded)
{
    for (xq_ice_sess_check &check : ice->checks)
        if (check.state == XQ_ICE_SESS_CHECK_STATE_FROZEN && check.lcand->foundation == succeeded.lcand->foundation)
            set_check_state(ice, &check, XQ_ICE_SESS_CHECK_STATE_WAITING);
}

void cancel_unfinished_checks(xq_ice_session *ice, unsigned comp_id)
{
    for (xq_ice_sess_check &check : ice->checks) {
        if (check.lcand->comp_id != comp_id || !is_unfinished(check))
            continue;
        if (check.state == XQ_ICE_SESS_CHECK_STATE_IN_PROGRESS)
            XQ_LOG(4, ice->name(), "Cancelling check %s (In Progress)", check_text(ice->checks, check).c_str());
        else
            XQ_LOG(4, ice->name(), "Check %s to be failed because state is %s", check_text(ice->checks, check).c_str(),
                   state_name(check.state));
        cancel_request(ice, &check);
        set_check_state(ice, &check, XQ_ICE_SESS_CHECK_STATE_FAILED, XQ_ECANCELLED);
    }
}

/// Regular nomination (RFC 5245, 8.1.1.1): the check behind each component's best pair is repeated with USE-CANDIDATE.
void start_nominated_checks(xq_ice_session *ice)
{
    XQ_LOG(4, ice->name(), "Starting nominated check..");
    if (ice->timer.id == start_nomination)
        xq_timer_heap_cancel_if_active(ice->timer_heap, &ice->timer, no_action);

    for (const component &comp : ice->components) {
        auto *check = std::ranges::find_if(ice->checks, [&](const auto &each) { return same_path(each, *comp.valid); });
        if (check == ice->checks.end())
            continue;
        cancel_request(ice, check);
        set_check_state(ice, check, XQ_ICE_SESS_CHECK_STATE_FROZEN);
        set_check_state(ice, check, XQ_ICE_SESS_CHECK_STATE_WAITING);
    }

    ice->nominating = true;
    restart_pacing(ice);
    XQ_LOG(4, ice->name(), "Periodic timer rescheduled..");
}

void schedule_nomination_when_ready(xq_ice_session *ice)
{
    if (!ice->is_controlling() || ice->nominating || !timer_is_idle(ice) ||
        !every_component_has(ice, &component::valid))
        return;
    const std::chrono::milliseconds delay = ice->options.nominated_check_delay;
    XQ_LOG(4, ice->name(), "Scheduling nominated check in %d ms", static_cast<int>(delay.count()));
    arm(ice, &ice->timer, start_nomination, delay);
}

void await_nomination(xq_ice_session *ice)
{
    const std::chrono::milliseconds limit = ice->options.controlled_agent_nomination_timeout;
    if (!timer_is_idle(ice) || limit < 0ms)
        return;
    XQ_LOG(4, ice->name(),
           "All checks have completed. Controlled agent now waits for nomination from controlling agent "
           "(timeout=%d msec)",
           static_cast<int>(limit.count()));
    arm(ice, &ice->timer, give_up_on_nomination, limit);
}

/// Some component is still without a nominated pair.
void on_all_checks_ended(xq_ice_session *ice)
{
    const bool nomination_failed = ice->is_controlling() && ice->nominating;
    if (nomination_failed || !every_component_has(ice, &component::valid)) {
        finish(ice, XQNATH_EICEFAILED);
    } else if (ice->is_controlling()) {
        XQ_LOG(4, ice->name(), "All checks have completed, starting nominated checks now");
        start_nominated_checks(ice);
    } else {
        await_nomination(ice);
    }
}

void schedule_keep_alive(xq_ice_session *ice)
{
    const std::chrono::milliseconds round =
        shortest_keep_alive_interval + std::chrono::seconds{xq_rand() % keep_alive_spread_seconds};
    arm(ice, &ice->timer, send_keep_alive, round / static_cast<int>(ice->components.size()));
}

/// The components take turns.
void send_next_keep_alive(xq_ice_session *ice)
{
    const component &comp = ice->components[ice->keep_alive_count++ % ice->components.size()];
    xq_stun_tx_data *indication = nullptr;
    if (xq_stun_session_create_ind(comp.stun, XQ_STUN_BINDING_METHOD, &indication) != XQ_SUCCESS)
        return;

    const bool used_fingerprint = xq_stun_session_use_fingerprint(comp.stun, false);
    xq_stun_session_send_msg(comp.stun, &ice->transports[comp.valid->lcand->transport_id], false, false,
                             comp.valid->rcand->addr, indication);
    xq_stun_session_use_fingerprint(comp.stun, used_fingerprint);
}

void report(xq_ice_session *ice)
{
    if (ice->final_status == XQ_SUCCESS)
        schedule_keep_alive(ice);
    if (ice->callbacks.on_ice_complete)
        ice->callbacks.on_ice_complete(ice, ice->final_status);
}

} // namespace

void xqnath::ice::consider_valid_pair(xq_ice_session *ice, const xq_ice_sess_check *valid)
{
    component &comp = ice->component(valid->lcand->comp_id);
    if (!comp.valid || comp.valid->prio < valid->prio)
        comp.valid = valid;
    if (valid->nominated && (!comp.nominated || comp.nominated->prio < valid->prio))
        comp.nominated = valid;
}

void xqnath::ice::on_check_ended(xq_ice_session *ice, const xq_ice_sess_check &check)
{
    const bool succeeded = check.state == XQ_ICE_SESS_CHECK_STATE_SUCCEEDED;
    if (succeeded) {
        unfreeze_same_foundation(ice, check);
        XQ_LOG(4, ice->name(), "Check %d is successful%s", index_of(ice->checks, check),
               check.nominated ? "  and nominated" : "");
        if (check.nominated)
            cancel_unfinished_checks(ice, check.lcand->comp_id);
    }

    if (ice->complete)
        return;
    if (every_component_has(ice, &component::nominated))
        finish(ice, XQ_SUCCESS);
    else if (std::ranges::none_of(ice->checks, is_unfinished))
        on_all_checks_ended(ice);
    else if (succeeded)
        schedule_nomination_when_ready(ice);
}

void xqnath::ice::on_session_timer(xq_timer_heap *, xq_timer_entry *timer)
{
    auto *ice = static_cast<xq_ice_session *>(timer->user_data);
    xq::lock_guard guard{ice->group_lock};

    switch (xq_timer_entry_claim(timer)) {
    case report_completion:
        report(ice);
        break;
    case give_up_on_nomination:
        XQ_LOG(4, ice->name(),
               "Controlled agent timed-out in waiting for the controlling agent to send nominated check. "
               "Setting state to fail now..");
        finish(ice, XQNATH_EICENOMTIMEOUT);
        break;
    case start_nomination:
        start_nominated_checks(ice);
        break;
    case send_keep_alive:
        send_next_keep_alive(ice);
        schedule_keep_alive(ice);
        break;
    default:
        break;
    }
}
