/*
 * Keeps one STUN request going until a response, a time-out or a failed send ends it. Sending arms
 * the retransmit timer, whose firings send again until the transmissions are used up; the firing
 * after that is the time-out. A response handed in by the owner stops the timer and reaches
 * on_complete through finish, which lets only the first outcome pass. A timer may already be
 * firing on another thread when it is cancelled, so disarm and claim keep a count of such firings,
 * and a scheduled destruction waits until it is zero.
 */
#include <xqnath/stun/transaction.hpp>

#include <xq/lock_guard.hpp>
#include <xq/log.hpp>
#include <xq/timer.hpp>
#include <xqnath/common/packet_sender.hpp>

using namespace std::chrono_literals;

struct xq_stun_client_tsx {
    xq::object_name name;
    xq_stun_tsx_cb callbacks;
    void *user_data = nullptr;
    xq_group_lock *group_lock = nullptr;
    xq_timer_heap *timer_heap = nullptr;
    std::chrono::milliseconds rto{};

    // A view of the caller's bytes that is read again for each transmission, so they must stay in
    // place while the transaction runs.
    xq::bytes packet;
    bool retransmits = false;
    unsigned transmit_count = 0;
    bool complete = false;

    xq_timer_entry retransmit_timer;
    xq_timer_entry destroy_timer;
    /// Timers that were cancelled after another thread had begun to fire them. Unlike its owner, a transaction is freed
    /// before the group lock goes, so it has to wait for these.
    unsigned late_firings = 0;
};

namespace {

// The first sending counts too. With the count at seven, the next firing of the timer is the
// time-out and not another transmission.
constexpr unsigned max_transmissions = 7;
constexpr auto last_wait = 1600ms;
/// RFC 5389 7.2.2: Ti. A reliable transport carries the request itself, so the wait is for a slow server, not for
/// loss, and must not be shorter than the whole retransmission schedule of an unreliable one.
constexpr auto reliable_wait = 39500ms;
constexpr int highest_provisional_code = 200;

enum timer_id { inactive, active };

xq_status arm(xq_stun_client_tsx *tsx, xq_timer_entry *timer, std::chrono::milliseconds delay)
{
    return xq_timer_heap_schedule_with_group_lock(tsx->timer_heap, timer, delay, active, tsx->group_lock);
}

// A cancel that removes nothing means that the firing has begun and is waiting for the group lock.
// It is counted here, and claim takes it off again when it gets its turn.
void disarm(xq_stun_client_tsx *tsx, xq_timer_entry *timer)
{
    if (timer->id == active && xq_timer_heap_cancel_if_active(tsx->timer_heap, timer, inactive) == 0)
        ++tsx->late_firings;
}

// Must be the first step of each timer callback, under the lock. False means the timer was
// cancelled in the meantime, and the callback must then leave.
bool claim(xq_stun_client_tsx *tsx, xq_timer_entry *timer)
{
    if (xq_timer_entry_claim(timer) == active)
        return true;
    --tsx->late_firings;
    return false;
}

bool means_owner_is_gone(xq_status status)
{
    return status == XQNATH_ESTUNDESTROYED || status == XQ_EGONE;
}

void finish(xq_stun_client_tsx *tsx, xq_status status, const xq_stun_msg *response = nullptr,
            const xq_sockaddr *source = nullptr)
{
    // The flag is set before the callback runs, so a call back into the transaction from there
    // cannot report a second outcome.
    if (!std::exchange(tsx->complete, true) && tsx->callbacks.on_complete)
        tsx->callbacks.on_complete(tsx, status, response, source);
}

std::chrono::milliseconds wait_after_next_transmission(const xq_stun_client_tsx *tsx)
{
    if (tsx->transmit_count + 1 >= max_transmissions)
        return last_wait;
    // Doubles with each transmission: with an rto of 500 ms the waits are 500, 1000, 2000, 4000,
    // 8000 and 16000 ms for counts 0 to 5, and the seventh sending is followed by `last_wait`.
    return tsx->rto * (1 << tsx->transmit_count);
}

xq_status transmit(xq_stun_client_tsx *tsx, bool counted)
{
    // Armed first, since the response may arrive, and cancel the timer, before on_send_msg returns.
    if (counted && tsx->retransmits)
        XQ_TRY(arm(tsx, &tsx->retransmit_timer, wait_after_next_transmission(tsx)));
    if (counted)
        ++tsx->transmit_count;

    XQ_LOG(5, tsx->name, "STUN sending message (transmit count=%u)", tsx->transmit_count);
    const xq::log_indent indent;
    const xq_status status = tsx->callbacks.on_send_msg(tsx, tsx->packet);
    // When the owner is gone the transaction may be too, so this returns without touching it, not
    // even to disarm the timer.
    if (xqnath::is_sent(status) || means_owner_is_gone(status))
        return status;
    // The dropped packet is made up for by the next firing of the timer, so this is no failure.
    if (status == XQ_EBUSY && tsx->retransmits)
        return XQ_EPENDING;

    // Undoes the arming, so that a failed start is not followed by a time-out. An uncounted
    // sending did not arm the timer and leaves it running.
    if (counted)
        disarm(tsx, &tsx->retransmit_timer);
    XQ_PERROR(4, tsx->name, status, "STUN error sending message");
    return status;
}

void on_retransmit_timer(xq_timer_heap *, xq_timer_entry *timer)
{
    auto *tsx = static_cast<xq_stun_client_tsx *>(timer->user_data);
    xq::lock_guard guard{tsx->group_lock};
    if (!claim(tsx, timer))
        return;

    if (tsx->transmit_count >= max_transmissions) {
        XQ_LOG(4, tsx->name, "STUN timeout waiting for response");
        finish(tsx, XQNATH_ESTUNTIMEDOUT);
    } else if (const xq_status status = transmit(tsx, true); !xqnath::is_sent(status) && !means_owner_is_gone(status)) {
        finish(tsx, status);
    }
}

void on_destroy_timer(xq_timer_heap *, xq_timer_entry *timer)
{
    auto *tsx = static_cast<xq_stun_client_tsx *>(timer->user_data);
    xq::lock_guard guard{tsx->group_lock};
    if (!claim(tsx, timer))
        return;

    // A cancelled firing still has to read this object in claim, so freeing it now would leave
    // that thread with dead memory. The check is repeated after another rto.
    if (tsx->late_firings > 0)
        arm(tsx, timer, tsx->rto);
    else
        tsx->callbacks.on_destroy(tsx);
}

} // namespace

xq_status xq_stun_client_tsx_create(const xq_stun_config &cfg, xq_pool *pool, xq_group_lock *group_lock,
                                    const xq_stun_tsx_cb &callbacks, xq_stun_client_tsx **out)
{
    if (!pool || !group_lock || !cfg.timer_heap || !callbacks.on_send_msg || !out)
        return XQ_EINVAL;

    auto *tsx = xq::pool_new<xq_stun_client_tsx>(pool);
    tsx->name = {"utsx%p", tsx};
    tsx->callbacks = callbacks;
    tsx->group_lock = group_lock;
    tsx->timer_heap = cfg.timer_heap;
    tsx->rto = cfg.rto;
    xq_timer_entry_init(&tsx->retransmit_timer, inactive, tsx, on_retransmit_timer);
    xq_timer_entry_init(&tsx->destroy_timer, inactive, tsx, on_destroy_timer);

    XQ_LOG(5, tsx->name, "STUN client transaction created");
    *out = tsx;
    return XQ_SUCCESS;
}

xq_status xq_stun_client_tsx_send_msg(xq_stun_client_tsx *tsx, bool retransmit, xq::bytes packet)
{
    if (!tsx || packet.empty())
        return XQ_EINVAL;
    xq::lock_guard guard{tsx->group_lock};
    // An armed timer means that the request is already under way.
    if (tsx->retransmit_timer.id == active)
        return XQ_EBUSY;

    tsx->packet = packet;
    tsx->retransmits = retransmit;
    if (!retransmit) {
        // Makes the first firing the time-out. transmit then raises the count to eight, which the
        // `>=` in on_retransmit_timer still catches.
        tsx->transmit_count = max_transmissions;
        XQ_TRY(arm(tsx, &tsx->retransmit_timer, reliable_wait));
    }
    return transmit(tsx, true);
}

xq_status xq_stun_client_tsx_on_rx_msg(xq_stun_client_tsx *tsx, const xq_stun_msg &response, const xq_sockaddr &source)
{
    if (!tsx)
        return XQ_EINVAL;
    xq::lock_guard guard{tsx->group_lock};
    if (!response.is_response()) {
        XQ_LOG(4, tsx->name, "STUN rx_msg() error: not response message");
        return XQNATH_EINSTUNMSGTYPE;
    }

    xq_status outcome = response.is_error_response() ? XQNATH_EINSTUNMSG : XQ_SUCCESS;
    if (const xq_stun_errcode_attr *error = xqnath::find_error_code(response)) {
        // A provisional answer leaves the timer and the transaction as they are, and the final
        // response is still awaited.
        if (error->code <= highest_provisional_code) {
            XQ_LOG(4, tsx->name, "STUN rx_msg() error: received provisional %d code (%.*s)", error->code,
                   XQ_STR_ARG(error->reason));
            return XQ_SUCCESS;
        }
        outcome = xq_status_from_stun_code(error->code);
    }

    disarm(tsx, &tsx->retransmit_timer);
    // Reports nothing when the transaction is already complete, so a repeated response is harmless
    // and still gives XQ_SUCCESS.
    finish(tsx, outcome, &response, &source);
    return XQ_SUCCESS;
}

xq_status xq_stun_client_tsx_retransmit(xq_stun_client_tsx *tsx, bool counted)
{
    if (!tsx)
        return XQ_EINVAL;
    xq::lock_guard guard{tsx->group_lock};
    if (tsx->complete)
        return XQ_SUCCESS;

    // Without retransmission the timer is the time-out, which a repetition does not move.
    if (counted && tsx->retransmits)
        disarm(tsx, &tsx->retransmit_timer);
    return transmit(tsx, counted);
}

xq_status xq_stun_client_tsx_schedule_destroy(xq_stun_client_tsx *tsx, std::chrono::milliseconds delay)
{
    if (!tsx || !tsx->callbacks.on_destroy)
        return XQ_EINVAL;
    xq::lock_guard guard{tsx->group_lock};

    disarm(tsx, &tsx->retransmit_timer);
    disarm(tsx, &tsx->destroy_timer);
    // Marks the transaction complete without a report, so a response that arrives during the delay
    // does not reach on_complete.
    tsx->complete = true;
    XQ_TRY(arm(tsx, &tsx->destroy_timer, delay));
    XQ_LOG(5, tsx->name, "STUN transaction %p schedule destroy", static_cast<void *>(tsx));
    return XQ_SUCCESS;
}

// Does not wait for a firing that has already begun. That one still reads the transaction in
// claim, so the memory must outlast it.
xq_status xq_stun_client_tsx_stop(xq_stun_client_tsx *tsx)
{
    if (!tsx)
        return XQ_EINVAL;
    xq::lock_guard guard{tsx->group_lock};

    disarm(tsx, &tsx->retransmit_timer);
    disarm(tsx, &tsx->destroy_timer);
    XQ_LOG(5, tsx->name, "STUN client transaction %p stopped, ref_cnt=%d", static_cast<void *>(tsx),
           xq_group_lock_get_ref(tsx->group_lock));
    return XQ_SUCCESS;
}

void *xq_stun_client_tsx_get_data(const xq_stun_client_tsx *tsx)
{
    return tsx ? tsx->user_data : nullptr;
}

xq_status xq_stun_client_tsx_set_data(xq_stun_client_tsx *tsx, void *user_data)
{
    if (!tsx)
        return XQ_EINVAL;
    tsx->user_data = user_data;
    return XQ_SUCCESS;
}
