// The running session timer: refreshing in time, and ending a session that has not been refreshed (RFC 4028 section
// 10).
#include <xqsip-session/session_timer_internal.hpp>

#include <xqsip-session/invite_messages_internal.hpp>
#include <xqsip-session/offer_answer_internal.hpp>

#include <algorithm>

namespace xqsip::inv {
namespace {

using std::chrono::seconds;

constexpr int refresh_timer_id = 1;
constexpr int expiry_timer_id = 2;

/// While another exchange is in the way of a refresh.
constexpr seconds retry_delay{1};
/// The side that does not refresh hangs up this much before the interval ends, or a third of it if that is less.
constexpr seconds expiry_margin{32};

// The id given here is what on_timer compares to tell the two timers apart.
void schedule(xqsip_session_timer &timer, xq_timer_entry &entry, seconds delay, int id)
{
    xqsip_endpt_schedule_timer(timer.inv->dlg->endpt, &entry, delay, id, timer.inv->dlg->grp_lock);
}

// Whole seconds, with the fraction dropped; used for log lines only.
int seconds_since_refresh(const xqsip_session_timer &timer)
{
    return static_cast<int>((xq_monotonic_time_get() - timer.last_refresh).sec);
}

bool can_refresh(const xqsip_session_timer &timer)
{
    // An offer may go out only when the negotiator is done with the last one. An UPDATE without
    // SDP can therefore go at any time, while a re-INVITE also has to wait for a running INVITE
    // transaction to finish.
    const bool can_offer = neg_state(*timer.inv) == XQMEDIA_SDP_NEG_STATE_DONE;
    return timer.use_update ? can_offer || !timer.with_sdp : can_offer && !timer.inv->invite_tsx;
}

// An UPDATE repeats the active local description, or goes with a null offer when with_sdp is
// unset. A re-INVITE first opens the offer in the negotiator.
xq_status create_refresh(const xqsip_session_timer &timer, tdata_ref &request)
{
    xqsip_inv_session &inv = *timer.inv;
    const xqmedia_sdp_session *offer = nullptr;
    if (timer.use_update) {
        if (timer.with_sdp)
            XQ_TRY(xqmedia_sdp_neg_get_active_local(inv.neg, &offer));
        return xqsip_inv_update(&inv, {}, offer, request.out());
    }

    XQ_TRY(xqmedia_sdp_neg_send_local_offer(inv.pool_prov, inv.neg, &offer));
    const xq_status status = xqsip_inv_invite(&inv, request.out());
    // The offer is already open at this point. Left there, the negotiator would not return to its
    // done state, and can_refresh would put off every later refresh.
    if (status != XQ_SUCCESS)
        cancel_offer(inv, XQMEDIA_SDP_NEG_STATE_LOCAL_OFFER);
    return status;
}

xq_status send_refresh(xqsip_session_timer &timer)
{
    tdata_ref request;
    XQ_TRY(create_refresh(timer, request));
    XQ_LOG(4, timer.inv->obj_name, "Refreshing session after %ds (expiration period=%ds)", seconds_since_refresh(timer),
           static_cast<int>(timer.setting.sess_expires));
    // The record takes its own reference before release() gives ours away. is_refresh later
    // recognises the transaction by this pointer.
    keep(timer.refresh_request, request.get());
    return xqsip_inv_send_msg(timer.inv, request.release());
}

void log_failure(const xqsip_session_timer &timer, xq_status status, const char *activity)
{
    if (status != XQ_SUCCESS)
        XQ_PERROR(2, timer.inv->obj_name, status, "Error in %s session timer", activity);
}

// Tries again each second while another exchange is in the way. The expiry timer is not touched
// meanwhile, so the waiting cannot outlast the interval. A failed send is only logged, and the
// expiry timer goes on running.
void refresh(xqsip_session_timer &timer)
{
    if (can_refresh(timer))
        log_failure(timer, send_refresh(timer), "refreshing");
    else
        schedule(timer, timer.refresh_timer, retry_delay, refresh_timer_id);
}

void expire(xqsip_session_timer &timer)
{
    XQ_LOG(3, timer.inv->obj_name, "No session %s received after %ds (expiration period=%ds), stopping session now!",
           timer.refreshes_locally() ? "refresh response" : "refresh", seconds_since_refresh(timer),
           static_cast<int>(timer.setting.sess_expires));
    log_failure(timer, hang_up(*timer.inv, XQSIP_SC_REQUEST_TIMEOUT), "terminating");
}

void on_timer(xq_timer_heap *, xq_timer_entry *entry)
{
    // The dialog is locked before the entry is claimed, because whoever held the lock may just
    // have stopped or rescheduled the timer. An id other than the two does nothing.
    auto &timer = *static_cast<xqsip_session_timer *>(entry->user_data);
    const locked_dialog guard{timer.inv->dlg};
    const int id = xq_timer_entry_claim(entry);
    if (id == refresh_timer_id)
        refresh(timer);
    else if (id == expiry_timer_id)
        expire(timer);
}

bool is_refresh(const xqsip_session_timer &timer, const xqsip_transaction &tsx)
{
    // Compares the message itself, not its contents. The null test keeps a transaction without a
    // last message from matching when no refresh is under way.
    return timer.refresh_request && timer.refresh_request == tsx.last_tx;
}

} // namespace

xqsip_session_timer &timer_of(xqsip_inv_session &inv)
{
    // Made on first use from the session's pool. Both entries carry the record as user data, which
    // on_timer casts back, and id 0 stands for neither timer.
    if (!inv.timer) {
        inv.timer = xq::pool_new<xqsip_session_timer>(inv.pool, &inv);
        xq_timer_entry_init(&inv.timer->refresh_timer, 0, inv.timer, on_timer);
        xq_timer_entry_init(&inv.timer->expiry_timer, 0, inv.timer, on_timer);
    }
    return *inv.timer;
}

void start_timers(xqsip_session_timer &timer)
{
    // Stopping first makes this a restart: each agreed exchange drops the earlier timers and the
    // kept refresh request before the count begins anew.
    stop_timers(timer);
    if (is_over(*timer.inv))
        return;

    timer.use_update =
        xqsip_dlg_remote_has_cap(timer.inv->dlg, XQSIP_H_ALLOW, {}, update_method.name) == XQSIP_DIALOG_CAP_SUPPORTED;
    // Only ever switched on here, so a need for SDP learnt from a refused UPDATE survives later
    // restarts. xqsip_timer_init_session clears it.
    timer.with_sdp |= !timer.use_update;
    timer.last_refresh = xq_monotonic_time_get();

    const seconds interval{timer.setting.sess_expires};
    if (timer.refreshes_locally()) {
        // With an interval of 1800 s the refresh goes out after 900 s, and the session ends at
        // 1800 s unless a restart comes first.
        schedule(timer, timer.refresh_timer, interval / 2, refresh_timer_id);
        schedule(timer, timer.expiry_timer, interval, expiry_timer_id);
    } else {
        // For 1800 s a third is 600, so the margin of 32 applies and the session ends at 1768 s.
        // For 90 s a third is 30, which is less, so it ends at 60 s.
        schedule(timer, timer.expiry_timer, interval - std::min(interval / 3, expiry_margin), expiry_timer_id);
    }
}

void stop_timers(xqsip_session_timer &timer)
{
    xqsip_endpt_cancel_timer(timer.inv->dlg->endpt, &timer.refresh_timer);
    xqsip_endpt_cancel_timer(timer.inv->dlg->endpt, &timer.expiry_timer);
    // Drops the reference, so that a late response to the old refresh no longer counts as one.
    keep(timer.refresh_request, nullptr);
}

void on_update_refused(xqsip_session_timer &timer, const xqsip_transaction &update)
{
    // The exchange tests and sets in one step: the first refusal turns SDP on and sends again, and
    // a second one finds it on and stops, so this cannot loop.
    if (is_refresh(timer, update) && !std::exchange(timer.with_sdp, true))
        refresh(timer);
}

} // namespace xqsip::inv

xq_status xqsip_timer_handle_refresh_error(xqsip_inv_session *inv, const xqsip_event *event)
{
    if (!inv || !event)
        return XQ_EINVAL;
    // A failure of any other request is not the timer's concern and counts as success.
    if (!inv->timer || !event->tsx || !xqsip::inv::is_refresh(*inv->timer, *event->tsx))
        return XQ_SUCCESS;

    const xqsip_transaction &tsx = *event->tsx;
    XQ_LOG(3, inv->obj_name, "Receive error %d for refresh request %.*s/cseq=%d, stopping session now", tsx.status_code,
           XQ_STR_ARG(tsx.method.name), static_cast<int>(tsx.cseq));
    return xqsip::inv::hang_up(*inv, tsx.status_code);
}
