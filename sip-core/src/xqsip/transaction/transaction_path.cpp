// A transaction's way to the network. Its first message goes through the stateless send, which finds a server and a
// transport; later ones use that transport directly. One send is in progress at a time.
#include <xqlib-util/errors.hpp>
#include <xqsip/endpoint/stateless_send.hpp>
#include <xqsip/transaction/transaction_internal.hpp>

using namespace std::chrono_literals;

namespace xqsip::tsx {
namespace {

constexpr int transport_error_timer_id = 3;
constexpr xqsip_event transport_error{.type = XQSIP_EVENT_TRANSPORT_ERROR};

/// Takes over the reference that a send in progress holds.
locked_tsx resume(void *token)
{
    // Lock before dropping: until the new hold has a reference of its own, that of the send is
    // what keeps the memory during the wait.
    locked_tsx tsx{static_cast<xqsip_transaction *>(token)};
    xq_group_lock_dec_ref(tsx->lifetime);
    return tsx;
}

/// Needs no lock. A timer that is armed already will report this failure just as well.
void report_later(xqsip_transaction *tsx, xq_status error)
{
    // Stored before the timer is armed, which may fire on another thread at once.
    tsx->path.error = error;
    xq_timer_heap_schedule_with_group_lock(xqsip_endpt_get_timer_heap(tsx->endpt), &tsx->transport_error_timer, 0ms,
                                           transport_error_timer_id, tsx->lifetime);
}

void on_transport_state(xqsip_transport *, xqsip_transport_state state, const xqsip_transport_state_info &info)
{
    if (state == XQSIP_TP_STATE_DISCONNECTED)
        report_later(static_cast<xqsip_transaction *>(info.user_data), info.status);
}

void give_up_transport(xqsip_transaction *tsx)
{
    // The pointer is cleared first, so a second call does nothing. The reference moves into
    // `transport` and lasts until the listener has been removed.
    if (const transport_ref transport{std::exchange(tsx->transport, nullptr)})
        xqsip_transport_remove_state_listener(transport.get(), tsx->path.listener, tsx);
}

void on_transport_error_timer(xq_timer_heap *, xq_timer_entry *entry)
{
    const locked_tsx tsx{static_cast<xqsip_transaction *>(entry->user_data)};
    if (tsx->state == XQSIP_TSX_STATE_TERMINATED) {
        set_state(tsx.get(), XQSIP_TSX_STATE_DESTROYED, transport_error);
    } else if (!has_ended(tsx.get())) {
        give_up_transport(tsx.get());
        // A final code stays: a connection lost after a 200 ends the transaction with 200, one
        // lost after a 180 with 503. terminate() would overwrite either.
        if (tsx->status_code < XQSIP_SC_OK)
            set_status(tsx.get(), XQSIP_SC_SERVICE_UNAVAILABLE, xq::status_text{tsx->path.error}.c_str());
        set_state(tsx.get(), XQSIP_TSX_STATE_TERMINATED, transport_error);
    }
}

void fail(xqsip_transaction *tsx, xq_status error)
{
    const bool unresolved = error == XQ_ERESOLVE || error == XQLIB_UTIL_EDNS_NXDOMAIN;
    tsx->path.error = error;
    terminate(tsx, unresolved ? XQSIP_SC_BAD_GATEWAY : XQSIP_SC_SERVICE_UNAVAILABLE, xq::status_text{error}.c_str(),
              transport_error);
}

/// Does what was put off during a send that has now succeeded.
void catch_up(xqsip_transaction *tsx)
{
    xqsip_tsx_path &path = tsx->path;
    // Cleared first, for otherwise send() would put the repeat off again. `resend_after` is
    // likewise cleared before the call, since the repeat may itself stay pending and have another
    // one wait for it.
    path.sending = false;
    if (std::exchange(path.resend_after, false))
        send(tsx, tsx->last_tx);

    if (std::exchange(path.destroy_after, false))
        set_state(tsx, XQSIP_TSX_STATE_DESTROYED, {});
    else if (path.rearm_after)
        arm_retransmission(tsx);
}

void on_sent(void *token, xqsip_tx_data *tdata, xq_ssize sent)
{
    const locked_tsx tsx = resume(token);
    if (sent > 0) {
        catch_up(tsx.get());
        return;
    }

    const auto error = static_cast<xq_status>(-sent);
    XQ_LOG(2, tsx->obj_name, "Transport failed to send %s! Err=%d (%s)", xqsip_tx_data_get_info(tdata), error,
           xq::status_text{error}.c_str());
    tsx->path.sending = false;
    // The timer does the rest, outside the transport's call stack. Once the transaction is
    // destroyed, close_path() has cancelled that timer, and it must not be armed again.
    if (tsx->state != XQSIP_TSX_STATE_DESTROYED)
        report_later(tsx.get(), error);
}

xq_status send_on_transport(xqsip_transaction *tsx, xqsip_tx_data *tdata)
{
    const xq_status status = xqsip_transport_send(tsx->transport, tdata, tsx->addr, tsx, on_sent);
    if (status != XQ_EPENDING)
        return status;

    // In time, since the completion waits for the lock.
    xq_group_lock_add_ref(tsx->lifetime);
    tsx->path.sending = true;
    return XQ_SUCCESS;
}

/// The next server gets as much time as the first.
void start_over(xqsip_transaction *tsx, xqsip_tx_data *tdata, xq_status error)
{
    XQ_PERROR(2, tsx->obj_name, error, "Temporary failure in sending %s, will try next server",
              xqsip_tx_data_get_info(tdata));
    tsx->retransmit_count = 0;
    if (tsx->timeout_timer.id != 0)
        arm_timeout(tsx, xqsip_cfg().td);
}

void on_stateless_attempt(xqsip_send_state *state, xq_ssize sent, bool *cont)
{
    const locked_tsx tsx = resume(state->observer.token);
    xqsip_tsx_path &path = tsx->path;
    // The send has been abandoned, so no further server is to be tried. resume() has already
    // dropped its reference.
    if (path.pending_tx != state->tdata) {
        *cont = false;
        return;
    }

    const auto error = static_cast<xq_status>(-sent);
    if (*cont) {
        // Another attempt follows and will call back again, and resume() has just used up the
        // reference that this call had.
        xq_group_lock_add_ref(tsx->lifetime);
        start_over(tsx.get(), state->tdata, error);
        return;
    }

    path.resolved = true;
    if (sent > 0) {
        path.pending_tx = nullptr;
        use_transport(tsx.get(), state->transport, state->addr);
        catch_up(tsx.get());
    } else {
        XQ_LOG(2, tsx->obj_name, "Failed to send %s! err=%d (%s)", xqsip_tx_data_get_info(state->tdata), error,
               xq::status_text{error}.c_str());
        // `pending_tx` and `sending` are still set here. terminate() clears both through
        // abandon_stateless_send(), together with a repeat that was waiting.
        fail(tsx.get(), error);
    }
}

xq_status send_statelessly(xqsip_transaction *tsx, xqsip_tx_data *tdata)
{
    tdata_ref message = share(tdata);
    xq::group_ref until_reported{tsx->lifetime};
    // Set before the call, because the callback may run inside it and compares `pending_tx`. The
    // two references above pass to the send when it starts; if it is refused, they are dropped on
    // return.
    tsx->path.pending_tx = tdata;
    tsx->path.sending = true;

    const xqsip_send_observer observer{.token = tsx, .callback = on_stateless_attempt, .lock = tsx->grp_lock};
    const xq_status status = tsx->role == XQSIP_ROLE_UAC
                                 ? xqsip_endpt_send_request_stateless(tsx->endpt, tdata, observer)
                                 : xqsip_endpt_send_response(tsx->endpt, tsx->path.res_addr, tdata, observer);
    if (status != XQ_SUCCESS) {
        abandon_stateless_send(tsx);
        return status;
    }

    message.release();
    until_reported.release();
    return XQ_SUCCESS;
}

// A client's first send has no transport and goes out statelessly, which sets `resolved` once its
// outcome is final. If the transport fails after that, the transaction ends. A server that answers
// over the request's own transport is not resolved yet, so a failure there still leaves it the
// stateless way.
xq_status send_now(xqsip_transaction *tsx, xqsip_tx_data *tdata)
{
    xq_status status = XQ_EUNKNOWN;
    if (tsx->transport) {
        status = send_on_transport(tsx, tdata);
        if (status == XQ_SUCCESS)
            return status;
        XQ_PERROR(2, tsx->obj_name, status, "Error sending %s", xqsip_tx_data_get_info(tdata));
        give_up_transport(tsx);
    }

    // RFC 3261 18.2.2: a response whose connection has failed goes to the address in the Via.
    if (!tsx->path.resolved && !has_ended(tsx))
        return send_statelessly(tsx, tdata);

    XQ_LOG(2, tsx->obj_name, "Transport error, terminating transaction. Err=%d (%s)", status,
           xq::status_text{status}.c_str());
    fail(tsx, status);
    return status;
}

} // namespace

void init_path(xqsip_transaction *tsx)
{
    xq_timer_entry_init(&tsx->transport_error_timer, 0, tsx, on_transport_error_timer);
}

xq_status send(xqsip_transaction *tsx, xqsip_tx_data *tdata)
{
    if (tsx->path.sending) {
        // However many repeats fall due during one send, catch_up() makes a single one, of
        // `last_tx`.
        tsx->path.resend_after = true;
        return XQ_SUCCESS;
    }
    // The message is still on its way from an earlier send. Reporting success lets the transaction
    // go on, so that a later repeat can try again.
    if (tdata->is_pending) {
        XQ_LOG(2, tsx->obj_name, "Unable to send %s: message is pending", xqsip_tx_data_get_info(tdata));
        return XQ_SUCCESS;
    }

    XQ_TRY(send_now(tsx, tdata));
    if (!has_ended(tsx))
        return XQ_SUCCESS;
    // Without an error, it was a transmit hook or a transport's observer that ended it.
    const xq_status error = tsx->path.error;
    return error != XQ_SUCCESS ? error : XQSIP_ETSXDESTROYED;
}

void use_transport(xqsip_transaction *tsx, xqsip_transport *transport, const xq_sockaddr &address)
{
    give_up_transport(tsx);
    tsx->transport = share(transport).release();
    tsx->addr = address;
    tsx->is_reliable = transport->is_reliable();

    // In this order, so that a disconnect is either heard or seen.
    xqsip_transport_add_state_listener(transport, on_transport_state, tsx, &tsx->path.listener);
    if (!transport->takes_new_users())
        report_later(tsx, xqsip_status_from_code(XQSIP_SC_SERVICE_UNAVAILABLE));
}

void abandon_stateless_send(xqsip_transaction *tsx)
{
    // A send on a known transport has no `pending_tx`, so its flags stay until on_sent(). The
    // reference of an abandoned send is not dropped here: its callback still comes, and resume()
    // does it.
    if (std::exchange(tsx->path.pending_tx, nullptr))
        tsx->path.sending = tsx->path.resend_after = false;
}

void close_path(xqsip_transaction *tsx)
{
    give_up_transport(tsx);
    xqsip_tpselector_assign(&tsx->path.tp_sel, {});
    tsx->path.resend_after = tsx->path.destroy_after = false;
    // After the listener is gone, since a disconnect heard later would arm the timer anew.
    xq_timer_heap_cancel(xqsip_endpt_get_timer_heap(tsx->endpt), &tsx->transport_error_timer);
}

} // namespace xqsip::tsx
