/*
 * Creates client and server transactions, passes messages into them and brings them to their end.
 * Both creators go through create(), which gives a locked object in a pool of its own, and then
 * file it in the table. Messages pass through dispatch(), which decides on the state, while
 * set_state() records a change and tells the user. An end has two steps: Terminated arms a timer,
 * and Destroyed lets go of transport, timers and table. The memory itself goes with the last
 * reference to `lifetime`.
 */
#include <xqsip/transaction/transaction.hpp>

#include <xqsip/endpoint/message_builder.hpp>
#include <xqsip/transaction/transaction_internal.hpp>

using namespace std::chrono_literals;
using namespace xqsip::tsx;

namespace {

// Runs when the last reference to `lifetime` is dropped. The transaction lies in the pool itself,
// so the dialog's reference must go first, and nothing may touch `tsx` after the release.
void release_memory(void *member)
{
    auto *tsx = static_cast<xqsip_transaction *>(member);
    XQ_LOG(5, tsx->obj_name, "Transaction destroyed!");
    tsx->dialog_reference.drop();
    xq_pool_release(tsx->pool);
}

xq_status check_request(const xqsip_msg *msg)
{
    if (!msg)
        return XQ_EINVAL;
    if (msg->type != XQSIP_REQUEST_MSG)
        return XQSIP_ENOTREQUESTMSG;
    return msg->request.method.id == XQSIP_ACK_METHOD ? XQ_EINVALIDOP : XQ_SUCCESS;
}

/// Until it enters the table, the hold on its lock is all that keeps the new transaction.
xq_status create(xqsip_module *user, xqsip_role role, const xqsip_method &method, std::int32_t cseq,
                 xq_group_lock *dialog_lock, xqsip::locked_tsx *out)
{
    xqsip_endpoint *endpoint = layer_endpoint();
    if (!endpoint)
        return XQ_EINVALIDOP;
    // The pool is listed by the factory as it is made, and the factory's dump reads its name from any thread: it is
    // named once, there, and the transaction takes that name.
    xq::owned_pool pool{xqsip_endpt_create_pool(endpoint, "tsx%p", 1536, 256)};
    if (!pool)
        return XQ_ENOMEM;

    auto *tsx = xq::pool_new<xqsip_transaction>(pool.get());
    tsx->pool = pool.get();
    tsx->obj_name = pool->name;
    tsx->endpt = endpoint;
    tsx->tsx_user = user;
    tsx->role = role;
    xqsip_method_copy(tsx->pool, &tsx->method, method);
    tsx->cseq = cseq;
    init_timers(tsx);
    init_path(tsx);

    // Up to here an early return frees the pool through its owner. From here the lock's handler
    // does that, so the owner must let go at once, or the pool would be released twice.
    XQ_TRY(xq_group_lock_create_with_handler(tsx->pool, tsx, release_memory, &tsx->lifetime));
    pool.release();
    tsx->dialog_reference.hold(dialog_lock);
    tsx->grp_lock = dialog_lock ? dialog_lock : tsx->lifetime;

    // Keeps the count above zero while the lock is tried. If that fails, dropping it frees the
    // transaction and its pool.
    const xq::group_ref creation{tsx->lifetime};
    *out = try_lock(tsx);
    // No other thread knows the new transaction yet, so a failure means that one holds the
    // dialog's lock, which the caller had to hold.
    return *out ? XQ_SUCCESS : XQ_EBUG;
}

void tell_user(xqsip_transaction *tsx, xqsip_tsx_state previous, const xqsip_event &cause)
{
    const xqsip_module *user = tsx->tsx_user;
    if (!user)
        return;

    // Remembered because on_rx_response may end the transaction. The nested set_state() has then
    // reported Terminated by the time control is back here, and the older state must not be
    // reported after it.
    const xqsip_tsx_state state = tsx->state;
    if (cause.rdata && tsx->role == XQSIP_ROLE_UAC && user->on_rx_response)
        user->on_rx_response(cause.rdata);
    // A user that has just ended the transaction has been told so, and must hear nothing after that.
    if (!user->on_tsx_state || (tsx->state != state && has_ended(tsx)))
        return;

    xqsip_event event = cause;
    event.type = XQSIP_EVENT_TSX_STATE;
    event.tsx = tsx;
    event.prev_state = previous;
    event.cause = cause.type;
    user->on_tsx_state(tsx, &event);
}

} // namespace

void xqsip_tsx_lock(xqsip_transaction *tsx)
{
    // The reference comes before the wait, during which other threads may drop theirs. Until this
    // line has run, the caller must have something that keeps the memory.
    xq_group_lock_add_ref(tsx->lifetime);
    xq_group_lock_acquire(tsx->grp_lock);
}

void xqsip_tsx_unlock(xqsip_transaction *tsx)
{
    // Release first: dropping the reference may free the pool, and the lock with it.
    xq_group_lock_release(tsx->grp_lock);
    xq_group_lock_dec_ref(tsx->lifetime);
}

xqsip::locked_tsx xqsip::tsx::try_lock(xqsip_transaction *tsx)
{
    const xq::lock_guard tried{tsx->grp_lock, xq::try_lock};
    return locked_tsx{tried ? tsx : nullptr};
}

// An empty reason is looked up even when the stored text is empty too, for otherwise a first
// status without a reason would get no text. A repeated 180 with the same reason leaves the pool
// as it was.
void xqsip::tsx::set_status(xqsip_transaction *tsx, int code, xq_str reason)
{
    tsx->status_code = code;
    // A peer may repeat a provisional response for as long as it likes, which must not grow the pool.
    if (reason.empty() || reason != tsx->status_text)
        tsx->status_text = reason_or_default(tsx->pool, code, reason);
}

void xqsip::tsx::set_state(xqsip_transaction *tsx, xqsip_tsx_state state, const xqsip_event &cause)
{
    XQ_LOG(5, tsx->obj_name, "State changed from %s to %s, event=%s", xqsip_tsx_state_str(tsx->state),
           xqsip_tsx_state_str(state), xqsip_event_str(cause.type));
    const xq::log_indent indent;

    const xqsip_tsx_state previous = std::exchange(tsx->state, state);
    if (state == XQSIP_TSX_STATE_TERMINATED) {
        abandon_stateless_send(tsx);
        stop_retransmission(tsx);
        // Destruction waits for the timer heap, so that no caller loses the transaction under its feet.
        arm_timeout(tsx, 0ms);
    }
    tell_user(tsx, previous, cause);
    // After the user has been told, so that the transport and `last_tx` are still in place during
    // the callback.
    if (state == XQSIP_TSX_STATE_DESTROYED)
        shut_down(tsx);
}

// The first end wins: after a 408, a transport failure changes neither code nor state. The status
// is set before the state, since the user may read it while being told.
void xqsip::tsx::terminate(xqsip_transaction *tsx, int code, xq_str reason, const xqsip_event &cause)
{
    if (has_ended(tsx))
        return;
    set_status(tsx, code, reason);
    set_state(tsx, XQSIP_TSX_STATE_TERMINATED, cause);
}

void xqsip::tsx::shut_down(xqsip_transaction *tsx)
{
    tsx->state = XQSIP_TSX_STATE_DESTROYED;
    close_path(tsx);
    stop_retransmission(tsx);
    xqsip_endpt_cancel_timer(tsx->endpt, &tsx->timeout_timer);
    keep(tsx->last_tx, nullptr);
    leave_table(tsx);
}

xq_status xqsip_tsx_create_uac(xqsip_module *user, xqsip_tx_data *request, xqsip::locked_tsx *out,
                               xq_group_lock *dialog_lock)
{
    if (!request || !out)
        return XQ_EINVAL;
    XQ_TRY(check_request(request->msg));
    const auto *cseq = xqsip_msg_find_hdr<xqsip_cseq_hdr>(request->msg, XQSIP_H_CSEQ);
    if (!cseq)
        return XQSIP_EMISSINGHDR;
    xqsip_host_info destination;
    XQ_TRY(xqsip_get_request_dest(request, &destination));

    xqsip::locked_tsx tsx;
    XQ_TRY(create(user, XQSIP_ROLE_UAC, request->msg->request.method, cseq->number, dialog_lock, &tsx));
    tsx->branch = xq_str_dup(tsx->pool, xqsip::ensure_via_branch(request)->branch);
    tsx->transaction_key = make_client_key(tsx->pool, tsx->method, tsx->branch);
    tsx->is_reliable = destination.flag & XQSIP_TRANSPORT_RELIABLE;
    XQ_TRY(enter_table(tsx.get()));
    // Taken once the table is entered, because shut_down() is what drops this reference. When
    // enter_table() fails, the transaction is simply freed and does not pass through there.
    xqsip::keep(tsx->last_tx, request);

    XQ_LOG(5, tsx->obj_name, "Transaction created for %s", xqsip_tx_data_get_info(request));
    *out = std::move(tsx);
    return XQ_SUCCESS;
}

xq_status xqsip_tsx_create_uas(xqsip_module *user, xqsip_rx_data *request, xqsip::locked_tsx *out,
                               xq_group_lock *dialog_lock)
{
    if (!request || !out)
        return XQ_EINVAL;
    const xqsip_rx_msg_info &parsed = request->msg_info;
    XQ_TRY(check_request(parsed.msg));
    if (!parsed.via || !parsed.cseq)
        return XQSIP_EMISSINGHDR;
    // The key of a received request is made from the CSeq's method, so an INVITE whose CSeq says
    // BYE would be filed as a BYE.
    if (parsed.cseq->method != parsed.msg->request.method) {
        XQ_LOG(4, sender, "Error: CSeq header contains different method than the request line");
        return XQSIP_EINVALIDHDR;
    }

    xqsip::locked_tsx tsx;
    XQ_TRY(create(user, XQSIP_ROLE_UAS, parsed.cseq->method, parsed.cseq->number, dialog_lock, &tsx));
    tsx->branch = xq_str_dup(tsx->pool, parsed.via->branch);
    XQ_TRY(xqsip_tsx_create_key(tsx->pool, XQSIP_ROLE_UAS, tsx->method, request, &tsx->transaction_key));
    xqsip_response_addr &way_back = tsx->path.res_addr;
    XQ_TRY(xqsip_get_response_addr(tsx->pool, request, &way_back));
    tsx->is_reliable = way_back.dst_host.flag & XQSIP_TRANSPORT_RELIABLE;
    XQ_TRY(enter_table(tsx.get()));

    // What is left of the address is the way for when that transport fails.
    if (way_back.transport)
        use_transport(tsx.get(), std::exchange(way_back.transport, nullptr), way_back.addr);
    attach(request, tsx.get());

    XQ_LOG(5, tsx->obj_name, "Transaction created for %s", xqsip_rx_data_get_info(request));
    *out = std::move(tsx);
    return XQ_SUCCESS;
}

void xqsip_tsx_recv_msg(xqsip_transaction *tsx, xqsip_rx_data *rdata)
{
    const xqsip::locked_tsx guard{tsx};
    XQ_LOG(5, tsx->obj_name, "Incoming %s in state %s", xqsip_rx_data_get_info(rdata), xqsip_tsx_state_str(tsx->state));
    const xq::log_indent indent;

    attach(rdata, tsx);
    dispatch(tsx, {.type = XQSIP_EVENT_RX_MSG, .rdata = rdata});
}

xq_status xqsip_tsx_send_msg(xqsip_transaction *tsx, xqsip_tx_data *tdata)
{
    if (!tsx)
        return XQ_EINVAL;
    const xqsip::locked_tsx guard{tsx};
    xqsip_tx_data *message = tdata ? tdata : tsx->last_tx;
    if (!message)
        return XQ_EINVALIDOP;

    XQ_LOG(5, tsx->obj_name, "Sending %s in state %s", xqsip_tx_data_get_info(message),
           xqsip_tsx_state_str(tsx->state));
    const xq::log_indent indent;

    xqsip_tx_data_set_transport(message, tsx->path.tp_sel);
    // A failure returns here with the caller's reference untouched. On success one is dropped even
    // if `tdata` was null: the one that the caller of xqsip_tsx_create_uac() has kept.
    XQ_TRY(dispatch(tsx, {.type = XQSIP_EVENT_TX_MSG, .tdata = message}));
    xqsip_tx_data_dec_ref(message);
    return XQ_SUCCESS;
}

xq_status xqsip_tsx_retransmit_no_state(xqsip_transaction *tsx, xqsip_tx_data *tdata)
{
    if (!tsx)
        return XQ_EINVAL;
    const xqsip::locked_tsx guard{tsx};
    xqsip_tx_data *message = tdata ? tdata : tsx->last_tx;
    if (!message || has_ended(tsx))
        return XQ_EINVALIDOP;

    XQ_TRY(send(tsx, message));
    if (tdata)
        xqsip_tx_data_dec_ref(tdata);
    return XQ_SUCCESS;
}

void xqsip_tsx_set_transport(xqsip_transaction *tsx, const xqsip_tpselector &selector)
{
    const xqsip::locked_tsx guard{tsx};
    // close_path() clears the selector as the transaction is destroyed, and nothing would clear
    // one that is set after that.
    if (!has_ended(tsx))
        xqsip_tpselector_assign(&tsx->path.tp_sel, selector);
}

xq_status xqsip_tsx_set_timeout(xqsip_transaction *tsx, std::chrono::milliseconds delay)
{
    if (!tsx)
        return XQ_EINVAL;
    if (tsx->role != XQSIP_ROLE_UAC || !is_invite(tsx))
        return XQ_EINVALIDOP;

    const xqsip::locked_tsx guard{tsx};
    // Also true of a transaction that has ended, since that takes a final code. After a 180 the
    // timer is set, after a 200 it is left alone.
    if (tsx->status_code >= XQSIP_SC_OK)
        return XQ_EEXISTS;
    arm_timeout(tsx, delay);
    return XQ_SUCCESS;
}

xq_status xqsip_tsx_terminate(xqsip_transaction *tsx, int code)
{
    if (!tsx || code < XQSIP_SC_OK)
        return XQ_EINVAL;

    XQ_LOG(5, tsx->obj_name, "Request to terminate transaction");
    const xq::log_indent indent;
    const xqsip::locked_tsx guard{tsx};
    terminate(tsx, code, {}, {.type = XQSIP_EVENT_USER});
    return XQ_SUCCESS;
}
