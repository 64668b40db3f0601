// This side's connectivity checks (RFC 5245, 5.8 and 7.1): pacing them, sending them, and judging their responses.
#include <xqnath/ice/session_internal.hpp>

#include <xq/log.hpp>
#include <xqnath/common/packet_sender.hpp>

#include <algorithm>

using namespace std::chrono_literals;
using namespace xqnath::ice;

namespace {

constexpr auto pacing_interval = 20ms;
constexpr int pacing_timer_id = 1;

xq_status add_check_attrs(xq_ice_session *ice, xq_ice_sess_check *check, xq_stun_tx_data *request)
{
    // RFC 5245, 7.1.2.1: the priority of the peer-reflexive candidate that the peer may learn from this check.
    const std::uint32_t priority =
        xq_ice_calc_cand_prio(ice->prefs, XQ_ICE_CAND_TYPE_PRFLX, XQ_ICE_MAX_LOCAL_PREF, check->lcand->comp_id);
    XQ_TRY(xq_stun_msg_add_uint_attr(request->pool, request->msg, XQ_STUN_ATTR_PRIORITY, priority));

    if (ice->is_controlling() && (ice->nominating || check->nominated)) {
        XQ_TRY(xq_stun_msg_add_empty_attr(request->pool, request->msg, XQ_STUN_ATTR_USE_CANDIDATE));
        check->nominated = true;
    }
    const auto role = ice->is_controlling() ? XQ_STUN_ATTR_ICE_CONTROLLING : XQ_STUN_ATTR_ICE_CONTROLLED;
    return xq_stun_msg_add_uint64_attr(request->pool, request->msg, role, ice->tie_breaker);
}

xq_status build_request(xq_ice_session *ice, xq_ice_sess_check *check, xqnath::unsent_tx_data *request)
{
    xq_stun_session *stun = ice->component(check->lcand->comp_id).stun;
    XQ_TRY(xq_stun_session_create_req(stun, XQ_STUN_BINDING_METHOD, XQ_STUN_MAGIC, nullptr, request->out()));
    return add_check_attrs(ice, check, request->get());
}

xq_status send_request(xq_ice_session *ice, xq_ice_sess_check *check)
{
    xqnath::unsent_tx_data request;
    if (const xq_status status = build_request(ice, check, &request); status != XQ_SUCCESS) {
        xqnath_perror(ice->name(), "Error creating STUN request", status);
        return status;
    }

    xq_stun_tx_data *tdata = request.release();
    const xq_status status = xq_stun_session_send_msg(tdata->session, &ice->transports[check->lcand->transport_id],
                                                      false, true, check->rcand->addr, tdata);
    if (!xqnath::is_sent(status)) {
        xqnath_perror(ice->name(), "Error sending STUN request", status);
        return status;
    }
    check->tdata = tdata;
    return XQ_SUCCESS;
}

void end_check(xq_ice_session *ice, xq_ice_sess_check *check, xq_status status)
{
    const auto state = status == XQ_SUCCESS ? XQ_ICE_SESS_CHECK_STATE_SUCCEEDED : XQ_ICE_SESS_CHECK_STATE_FAILED;
    set_check_state(ice, check, state, status);
    on_check_ended(ice, *check);
}

xq_ice_sess_check *best_check_in(xq_ice_session *ice, xq_ice_sess_check_state state)
{
    xq_ice_sess_check *best = nullptr;
    for (xq_ice_sess_check &check : ice->checks)
        if (check.state == state && (!best || check.prio > best->prio))
            best = &check;
    return best;
}

/// RFC 5245, 5.7.4: one check of the first component for each foundation. The rest wait to see how those fare.
xq_status unfreeze_first_checks(xq_ice_session *ice)
{
    xq::fixed_vector<xq_str, XQ_ICE_MAX_CHECKS> foundations;
    for (xq_ice_sess_check &check : ice->checks) {
        const xq_str foundation = check.lcand->foundation;
        if (check.lcand->comp_id != 1 || std::ranges::find(foundations, foundation) != foundations.end())
            continue;
        foundations.push_back(foundation);
        if (check.state == XQ_ICE_SESS_CHECK_STATE_FROZEN)
            set_check_state(ice, &check, XQ_ICE_SESS_CHECK_STATE_WAITING);
    }
    return foundations.empty() ? XQNATH_EICEINCOMPID : XQ_SUCCESS;
}

/// RFC 5245, 7.1.3.1. It is the role in the request that counts, since the peer's own check may have changed it
/// already.
void on_role_conflict(xq_ice_session *ice, xq_ice_sess_check *check, const xq_stun_msg &request)
{
    const bool was_controlled = xq_stun_msg_find_attr(request, XQ_STUN_ATTR_ICE_CONTROLLED);
    const xq_ice_sess_role role = was_controlled ? XQ_ICE_SESS_ROLE_CONTROLLING : XQ_ICE_SESS_ROLE_CONTROLLED;
    if (role != ice->role) {
        XQ_LOG(4, ice->name(), "Changing role because of role conflict response");
        xq_ice_sess_change_role(ice, role);
    }

    XQ_LOG(4, ice->name(), "Resending check because of role conflict");
    set_check_state(ice, check, XQ_ICE_SESS_CHECK_STATE_WAITING);
    perform_check(ice, check);
}

/// The local candidate that the peer saw the check come from: a new, peer-reflexive one if need be.
xq_status find_seen_candidate(xq_ice_session *ice, const xq_ice_sess_cand &sender, const xq_sockaddr &seen,
                              const xq_ice_sess_cand **out)
{
    *out = find_candidate(ice->local_cands, sender.comp_id, seen);
    if (*out)
        return XQ_SUCCESS;
    if (ice->local_cands.full())
        return XQ_ETOOMANY;

    const xq_ice_sess_cand reflexive{
        .type = XQ_ICE_CAND_TYPE_PRFLX,
        .comp_id = sender.comp_id,
        .transport_id = sender.transport_id,
        .local_pref = XQ_ICE_MAX_LOCAL_PREF,
        .foundation = xq_ice_calc_foundation(ice->pool, XQ_ICE_CAND_TYPE_PRFLX, sender.base_addr),
        .addr = seen,
        .base_addr = sender.base_addr,
    };
    XQ_TRY(xq_ice_sess_add_cand(ice, reflexive, nullptr));
    *out = &ice->local_cands.back();
    return XQ_SUCCESS;
}

/// RFC 5245, 7.1.3.2.2.
xq_status add_valid_pair(xq_ice_session *ice, const xq_ice_sess_check &check, const xq_stun_msg &response)
{
    const auto *mapped = xqnath::find_attr<xq_stun_sockaddr_attr>(response, XQ_STUN_ATTR_XOR_MAPPED_ADDRESS);
    if (!mapped)
        return XQNATH_ESTUNNOMAPPEDADDR;
    const xq_ice_sess_cand *lcand = nullptr;
    XQ_TRY(find_seen_candidate(ice, *check.lcand, mapped->address, &lcand));

    xq_ice_sess_check *valid = find_pair(ice->valid_list, lcand, check.rcand);
    if (!valid) {
        if (!ice->valid_list.push_back(make_pair(ice, lcand, check.rcand)))
            return XQ_ETOOMANY;
        valid = &ice->valid_list.back();
        valid->state = XQ_ICE_SESS_CHECK_STATE_SUCCEEDED;
    }
    valid->nominated = check.nominated;
    consider_valid_pair(ice, valid);
    return XQ_SUCCESS;
}

void log_result(const xq_ice_session *ice, const xq_ice_sess_check &check, const char *result, const char *detail = "")
{
    XQ_LOG(4, ice->name(), "Check %s%s: connectivity check %s%s", check_text(ice->checks, check).c_str(),
           check.nominated ? " (nominated)" : " (not nominated)", result, detail);
}

} // namespace

void xqnath::ice::restart_pacing(xq_ice_session *ice)
{
    arm(ice, &ice->pacing_timer, pacing_timer_id, 0ms);
}

void xqnath::ice::on_pacing_timer(xq_timer_heap *, xq_timer_entry *timer)
{
    auto *ice = static_cast<xq_ice_session *>(timer->user_data);
    xq::lock_guard guard{ice->group_lock};
    if (!xq_timer_entry_claim(timer))
        return;

    if (!std::exchange(ice->checks_running, true))
        XQ_LOG(4, ice->name(), "Checklist: state changed from %s to %s", "Idle", "Running");
    XQ_LOG(4, ice->name(), "Starting checklist periodic check");

    xq_ice_sess_check *next = best_check_in(ice, XQ_ICE_SESS_CHECK_STATE_WAITING);
    if (!next)
        next = best_check_in(ice, XQ_ICE_SESS_CHECK_STATE_FROZEN);
    if (next) {
        arm(ice, timer, pacing_timer_id, pacing_interval);
        perform_check(ice, next);
    }
}

void xqnath::ice::perform_check(xq_ice_session *ice, xq_ice_sess_check *check)
{
    XQ_LOG(4, ice->name(), "Sending connectivity check for check %s", check_text(ice->checks, *check).c_str());
    const xq::log_indent indent;
    if (const xq_status status = send_request(ice, check); status == XQ_SUCCESS)
        set_check_state(ice, check, XQ_ICE_SESS_CHECK_STATE_IN_PROGRESS);
    else
        end_check(ice, check, status);
}

void xqnath::ice::cancel_request(xq_ice_session *ice, xq_ice_sess_check *check)
{
    if (xq_stun_tx_data *request = std::exchange(check->tdata, nullptr))
        xq_stun_session_cancel_req(ice->component(check->lcand->comp_id).stun, request, false, XQ_SUCCESS);
}

void xqnath::ice::on_check_result(xq_stun_session *stun, xq_status status, void *, xq_stun_tx_data *request,
                                  const xq_stun_msg *response, const xq_sockaddr *source)
{
    xq_ice_session *ice = component_of(stun).session;
    xq_ice_sess_check *check = std::ranges::find(ice->checks, request, &xq_ice_sess_check::tdata);
    if (check == ice->checks.end())
        return;
    check->tdata = nullptr;

    if (status == xq_status_from_stun_code(XQ_STUN_SC_ROLE_CONFLICT))
        return on_role_conflict(ice, check, *request->msg);

    if (status != XQ_SUCCESS) {
        log_result(ice, *check, "FAILED: ", xq::status_text{status}.c_str());
    } else if (*source != check->rcand->addr) {
        log_result(ice, *check, "FAILED: ", "source address mismatch");
        status = XQNATH_EICEINSRCADDR;
    } else {
        log_result(ice, *check, "SUCCESS");
        status = add_valid_pair(ice, *check, *response);
    }
    end_check(ice, check, status);
}

xq_status xq_ice_sess_start_check(xq_ice_session *ice)
{
    if (!ice)
        return XQ_EINVAL;
    xq::lock_guard guard{ice->group_lock};
    if (ice->destroying || ice->checks.empty())
        return XQ_EINVALIDOP;

    XQ_LOG(4, ice->name(), "Starting ICE check..");
    const xq::log_indent indent;
    if (ice->options.aggressive)
        ice->nominating = true;
    XQ_TRY(unfreeze_first_checks(ice));
    handle_early_checks(ice);
    restart_pacing(ice);
    return XQ_SUCCESS;
}
