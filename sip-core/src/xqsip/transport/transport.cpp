/*
 * Counts the users of a transport and takes it through idling, shutdown, disconnection and
 * destruction, leaving what differs between kinds of transport to its op table. A user's reference
 * counts twice: ref_cnt decides whether the idle timer is armed, and the group lock keeps the
 * memory. The manager's lock covers arming that timer and leaving the manager's list, while the
 * transport's own lock covers its state listeners. A send marks the tx data as pending before it
 * reaches the op table, and when that answers XQ_EPENDING, complete_send ends it later.
 */
#include <xqsip/transport/transport.hpp>

#include <xqsip/transport/transport_internal.hpp>

using namespace std::chrono_literals;

namespace {

/// Just over a transaction's time-out.
constexpr auto outgoing_idle_time = 33s;
/// A peer that connected may wait for requests on that connection.
constexpr auto incoming_idle_time = 600s;

constexpr int idle_timer_id = 1;

xq_time_val idle_time(const xqsip_transport &transport)
{
    // Tested before the direction, so an outgoing transport that is shut down gets 0 s and not 33
    // s.
    if (transport.is_shutdown)
        return 0s;
    return transport.dir == XQSIP_TP_DIR_OUTGOING ? outgoing_idle_time : incoming_idle_time;
}

/// After the count has crossed zero, either way. It is read again under the lock, so the thread that comes last leaves
/// the timer right.
void update_idle_timer(xqsip_transport *transport)
{
    // Such a transport may have outlived its manager.
    if (transport->is_destroying)
        return;

    xqsip_tpmgr *manager = transport->tpmgr;
    xq::lock_guard guard{&manager->lock};
    // Cancelled whichever way the count went. Say one thread drops it from 1 to 0 and another
    // raises it to 1 but gets the lock first: the first thread then reads 1 here and arms nothing.
    xq_timer_heap_cancel_if_active(manager->cfg.timer_heap, &transport->idle_timer, 0);
    // The flag is read again because withdraw() sets it under this lock, perhaps after the check
    // above. Without that, the timer could be armed for a transport that has left the list.
    if (transport->ref_cnt == 0 && !transport->is_destroying)
        xq_timer_heap_schedule_with_group_lock(manager->cfg.timer_heap, &transport->idle_timer, idle_time(*transport),
                                               idle_timer_id, transport->grp_lock);
}

/// Under the manager's lock, which is what keeps anyone from acquiring the transport at the same time.
void withdraw(xqsip_transport *transport)
{
    // From here on another attempt to destroy it gives XQSIP_EBUSY, and update_idle_timer no
    // longer arms the timer.
    transport->is_destroying = true;
    xq_timer_heap_cancel_if_active(transport->tpmgr->cfg.timer_heap, &transport->idle_timer, 0);
    xq_list_erase(transport);
}

void destroy_withdrawn(xqsip_transport *transport)
{
    transport->op->destroy(transport);
    // Comes last, as this may be the reference that keeps the memory.
    transport->managers_reference.drop();
}

/// Gives the manager's lock up before it calls anybody.
xq_status destroy_unless_used(xqsip_transport *transport, xq::lock_guard<xq_mutex> manager_guard)
{
    // The guard came by value, so this return also unlocks the manager.
    if (transport->ref_cnt > 0 || transport->is_destroying)
        return XQSIP_EBUSY;
    withdraw(transport);
    manager_guard.unlock();

    xqsip::report_state(transport, XQSIP_TP_STATE_DESTROY);
    destroy_withdrawn(transport);
    return XQ_SUCCESS;
}

// A user may raise ref_cnt while this waits for the lock, before its own update_idle_timer can
// cancel the entry. So the count is tested once more in destroy_unless_used, which takes the lock
// over.
void on_idle_timer(xq_timer_heap *, xq_timer_entry *entry)
{
    auto *transport = static_cast<xqsip_transport *>(entry->user_data);
    xq::lock_guard guard{&transport->tpmgr->lock};
    if (xq_timer_entry_claim(entry))
        destroy_unless_used(transport, std::move(guard));
}

} // namespace

xq_status xqsip::init_transport(xqsip_transport *transport, xqsip_tpmgr *manager, xq::owned_pool &pool,
                                const xqsip_transport_key &key, xq_group_lock_handler release, xq::group_ref *creation)
{
    transport->key = key;
    transport->type_name = xqsip_transport_get_type_name(key.type);
    transport->flag = xqsip_transport_get_flag(key.type);
    transport->tpmgr = manager;
    xq_mutex_init(&transport->lock, pool->name);
    xq_timer_entry_init(&transport->idle_timer, 0, transport, on_idle_timer);

    XQ_TRY(xq_group_lock_create_with_handler(pool.get(), transport, release, &transport->grp_lock));
    // The pool changes hands only once the group lock exists. If its creation fails, the caller
    // still owns the pool.
    transport->pool = pool.release();
    *creation = xq::group_ref{transport->grp_lock};
    return XQ_SUCCESS;
}

xqsip_host_port xqsip::to_host_port(xq_pool *pool, const xq_sockaddr &address)
{
    // The text lives in a temporary, so it is copied to the pool, which must outlive the result.
    return {xq_str_dup_nul(pool, xq::address_text{address, XQ_SOCKADDR_HOST_ONLY}.str()),
            xq_sockaddr_get_port(address)};
}

void xqsip_transport_add_ref(xqsip_transport *transport)
{
    xq_group_lock_add_ref(transport->grp_lock);
    if (++transport->ref_cnt == 1)
        update_idle_timer(transport);
}

void xqsip_transport_dec_ref(xqsip_transport *transport)
{
    // The group lock's reference goes last, because update_idle_timer still reads the transport
    // and that reference may be the one that keeps it.
    if (--transport->ref_cnt == 0)
        update_idle_timer(transport);
    xq_group_lock_dec_ref(transport->grp_lock);
}

void xqsip_tpselector_add_ref(const xqsip_tpselector &selector)
{
    if (selector.transport)
        xqsip_transport_add_ref(selector.transport);
}

void xqsip_tpselector_dec_ref(const xqsip_tpselector &selector)
{
    if (selector.transport)
        xqsip_transport_dec_ref(selector.transport);
}

void xqsip_tpselector_assign(xqsip_tpselector *stored, const xqsip_tpselector &selector)
{
    // Taken before the old one is dropped. When both name the same transport, its count goes from
    // 1 to 2 and back; the other order would touch 0 and arm the idle timer, with no delay if the
    // transport is shut down.
    xqsip_tpselector_add_ref(selector);
    xqsip_tpselector_dec_ref(std::exchange(*stored, selector));
}

xq_status xqsip_transport_shutdown(xqsip_transport *transport)
{
    if (!transport)
        return XQ_EINVAL;

    // If this is the only reference, dropping it arms the idle timer, now with no delay.
    const auto held = xqsip::share(transport);
    // The exchange lets one caller through; a later or simultaneous one gets XQ_SUCCESS without a
    // second do_shutdown or report.
    if (transport->is_destroying || transport->is_shutdown.exchange(true))
        return XQ_SUCCESS;

    transport->op->do_shutdown(transport);
    xqsip::report_state(transport, XQSIP_TP_STATE_SHUTDOWN);
    return XQ_SUCCESS;
}

void xqsip::disconnect(xqsip_transport *transport, xq_status reason)
{
    // The first reason stays, and later calls end here, so on_disconnect is not repeated. This
    // needs a reason other than XQ_SUCCESS, which stands for a connection that has not ended.
    xq_status none = XQ_SUCCESS;
    if (!transport->close_reason.compare_exchange_strong(none, reason))
        return;

    const auto held = share(transport);
    // A transport that is already shut down reports no disconnection to the manager, but its
    // on_disconnect still runs.
    if (!transport->is_shutdown && !transport->is_destroying) {
        report_state(transport, XQSIP_TP_STATE_DISCONNECTED, reason);
        xqsip_transport_shutdown(transport);
    }
    transport->op->on_disconnect(transport);
}

void xqsip::end_after_sends(xqsip_transport *transport, xq_status reason)
{
    if (transport->op->end_after_sends)
        transport->op->end_after_sends(transport, reason);
    else
        disconnect(transport, reason);
}

xq_status xqsip_transport_destroy(xqsip_transport *transport)
{
    if (!transport)
        return XQ_EINVAL;
    return destroy_unless_used(transport, xq::lock_guard{&transport->tpmgr->lock});
}

// Unlike xqsip_transport_destroy, it neither looks at the references nor reports a state. The
// inner block gives the manager's lock up before the op table is called.
void xqsip::destroy_now(xqsip_transport *transport)
{
    {
        xq::lock_guard guard{&transport->tpmgr->lock};
        withdraw(transport);
    }
    destroy_withdrawn(transport);
}

xq_status xqsip_transport_send(xqsip_transport *transport, xqsip_tx_data *tdata, const xq_sockaddr &remote, void *token,
                               xqsip_tp_send_callback callback)
{
    if (!transport || !tdata)
        return XQ_EINVAL;
    if (tdata->is_pending) {
        XQ_LOG(2, xqsip::transport_sender, "Unable to send %s: message is pending", xqsip_tx_data_get_info(tdata));
        return XQSIP_EPENDINGTX;
    }

    const auto held = xqsip::share(transport);
    xqsip::note_destination(tdata, transport, remote);
    const xqsip_tpmgr_cfg &cfg = transport->tpmgr->cfg;
    // A hook's failure ends the send before it is marked as pending, so the callback does not run
    // and the tx data can be sent again.
    XQ_TRY(cfg.on_tx_msg(cfg.endpoint, tdata));
    return xqsip::start_send(transport, tdata, remote, token, callback);
}

xq_status xqsip::start_send(xqsip_transport *transport, xqsip_tx_data *tdata, const xq_sockaddr &remote, void *token,
                            xqsip_tp_send_callback callback)
{
    // All of this is set before send_msg, since another thread may complete the send before that
    // call returns.
    tdata_ref until_complete = share(tdata);
    tdata->send_token = token;
    tdata->send_callback = callback;
    tdata->is_pending = true;

    const xq_status status = transport->op->send_msg(transport, tdata, remote);
    // The pending send keeps this reference, which complete_send takes over. The tx data is not
    // touched here after that, as it may already be complete or in its next send. Any other status
    // is final: the reference is dropped on return and the callback never runs.
    if (status == XQ_EPENDING)
        until_complete.release();
    else
        tdata->is_pending = false;
    return status;
}

void xqsip::complete_send(xqsip_tx_data *tdata, xq_ssize sent)
{
    const tdata_ref until_complete{tdata};
    // Another thread may start the next send as soon as the flag is clear.
    void *token = tdata->send_token;
    const xqsip_tp_send_callback callback = tdata->send_callback;
    tdata->is_pending = false;

    if (callback)
        callback(token, tdata, sent);
}

void xqsip::report_state(xqsip_transport *transport, xqsip_transport_state state, xq_status status)
{
    if (const xqsip_tp_state_callback callback = transport->tpmgr->on_state)
        callback(transport, state, {.status = status});
}

void xqsip::tell_listeners(xqsip_transport *transport, xqsip_transport_state state,
                           const xqsip_transport_state_info &info)
{
    xq::lock_guard guard{&transport->lock};
    // Each listener gets its own user data in place of the one in info. A callback must not remove
    // a listener, as that would relink a node of the list being walked.
    for (const xqsip_tp_state_listener &listener : transport->listeners)
        listener.callback(transport, state, {.status = info.status, .user_data = listener.user_data});
}

xq_status xqsip_transport_add_state_listener(xqsip_transport *transport, xqsip_tp_state_callback callback,
                                             void *user_data, xqsip_tp_state_listener **key)
{
    if (!transport || !callback || !key)
        return XQ_EINVAL;

    xq::lock_guard guard{&transport->lock};
    // A removed listener is used again before the pool is asked for more, so adding and removing
    // one repeatedly takes the memory of one.
    xqsip_tp_state_listener *listener = transport->spare_listeners.pop_front();
    if (!listener)
        listener = xq::pool_new<xqsip_tp_state_listener>(transport->pool);
    listener->callback = callback;
    listener->user_data = user_data;
    transport->listeners.push_back(listener);
    *key = listener;
    return XQ_SUCCESS;
}

xq_status xqsip_transport_remove_state_listener(xqsip_transport *transport, xqsip_tp_state_listener *key,
                                                const void *user_data)
{
    if (!transport || !key)
        return XQ_EINVAL;

    xq::lock_guard guard{&transport->lock};
    if (transport->listeners.empty())
        return XQ_ENOTFOUND;
    // The list is not searched for the key. As records are used again, an old key may by now stand
    // for another user's listener; differing user data shows that and leaves the listener in
    // place.
    if (key->user_data != user_data)
        return XQ_EBUG;
    xq_list_erase(key);
    transport->spare_listeners.push_front(key);
    return XQ_SUCCESS;
}
