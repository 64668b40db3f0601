// An ICE stream transport's life, and the way of packets between its sockets, its ICE session and its owner.
#include <xqnath/ice/stream_transport_internal.hpp>

#include <xq/log.hpp>
#include <xqnath/common/names.hpp>
#include <xqnath/common/packet_sender.hpp>
#include <xqnath/stun/session.hpp>

using namespace xqnath::strans;

namespace {

constexpr xqnath::pool_sizes transport_pool{1000, 512};

// The path for every state but RUNNING: the session has no say, and the packet goes to the
// destination that the caller names. A candidate whose status is still pending or has failed gives
// XQ_EINVALIDOP.
xq_status send_from_default_candidate(component *comp, xq::bytes data, const xq_sockaddr &destination)
{
    const xq_ice_sess_cand &cand = comp->cands[comp->default_cand];
    if (cand.status != XQ_SUCCESS)
        return XQ_EINVALIDOP;
    if (cand.transport_id == turn_socket)
        silence_turn_indications(comp);
    return send_packet(comp, cand.transport_id, data, destination);
}

} // namespace

// Teardown can itself bring on results, so the destroying flag is looked at here, in one place,
// instead of by each caller. The callback may destroy the transport.
void xqnath::strans::report(xq_ice_strans *transport, xq_ice_strans_op op, xq_status status)
{
    if (!transport->destroying && transport->callbacks.on_ice_complete)
        transport->callbacks.on_ice_complete(transport, op, status);
}

void xqnath::strans::deliver(xq_ice_strans *transport, unsigned comp_id, xq::mutable_bytes packet,
                             const xq_sockaddr &source)
{
    if (transport->callbacks.on_rx_data)
        transport->callbacks.on_rx_data(transport, comp_id, packet, source);
}

void xqnath::strans::on_packet(component *comp, socket_id from, xq::mutable_bytes packet, const xq_sockaddr &source)
{
    xq_ice_strans *transport = comp->transport;
    // Without a session nothing here tells STUN from media, so the owner gets each packet as it
    // came.
    if (!transport->session)
        return deliver(transport, comp->id, packet, source);

    // The socket id doubles as the session's transport id, so its values must stay below
    // XQ_ICE_MAX_TRANSPORTS. A failure is only logged.
    const xq_status status = xq_ice_sess_on_rx_pkt(transport->session, comp->id, from, packet, source);
    if (status != XQ_SUCCESS)
        xqnath_perror(transport->name(),
                      from == turn_socket ? "Error processing packet from TURN relay" : "Error processing packet",
                      status);
}

// The counterpart of on_packet: the id picks the socket. An unknown id, or a socket that the
// component does not have, gives XQ_EINVALIDOP.
xq_status xqnath::strans::send_packet(component *comp, unsigned transport_id, xq::bytes packet,
                                      const xq_sockaddr &destination)
{
    if (transport_id == turn_socket && comp->turn_sock)
        return without_pending(xq_turn_sock_sendto(comp->turn_sock, packet, destination));
    if (transport_id == stun_socket && comp->stun_sock)
        return without_pending(xq_stun_sock_sendto(comp->stun_sock, nullptr, packet, 0, destination));
    return XQ_EINVALIDOP;
}

void xqnath::strans::silence_turn_indications(component *comp)
{
    // The socket is tested first, so a component without one leaves the flag alone. With one, the
    // first call sets the flag and goes on, and later calls return here.
    if (!comp->turn_sock || std::exchange(comp->turn_log_off, true))
        return;
    XQ_LOG(5, comp->transport->name(), "Disabling STUN Indication logging for component %d", comp->id);
    xq_turn_sock_set_log(comp->turn_sock, XQ_STUN_SESS_LOG_ALL & ~(XQ_STUN_SESS_LOG_TX_IND | XQ_STUN_SESS_LOG_RX_IND));
}

void xq_ice_strans::on_group_gone()
{
    XQ_LOG(4, name(), "ICE stream transport %p destroyed", static_cast<void *>(this));
}

void xq_ice_strans_cfg_default(xq_ice_strans_cfg *cfg)
{
    *cfg = {};
}

void xq_ice_strans_cfg_copy(xq_pool *pool, xq_ice_strans_cfg *out, const xq_ice_strans_cfg &cfg)
{
    *out = cfg;
    // The assignment above copied only pointers to the caller's texts, so these copies must come
    // after it. The resolver remains shared with the caller.
    out->stun.server = xq_str_dup(pool, cfg.stun.server);
    out->turn.server = xq_str_dup(pool, cfg.turn.server);
    xq_stun_auth_cred_dup(pool, &out->turn.auth_cred, cfg.turn.auth_cred);
}

const char *xq_ice_strans_state_name(xq_ice_strans_state state)
{
    // In the order of xq_ice_strans_state, from NULL at 0 to FAILED at 6; a new state needs its
    // name at the same place.
    static constexpr const char *names[] = {
        "Null",
        "Candidate Gathering",
        "Candidate Gathering Complete",
        "Session Initialized",
        "Negotiation In Progress",
        "Negotiation Success",
        "Negotiation Failed",
    };
    return xqnath::name_of(state, names);
}

xq_status xq_ice_strans_create(const char *name, const xq_ice_strans_cfg &cfg, unsigned comp_count, void *user_data,
                               const xq_ice_strans_cb &callbacks, xq_ice_strans **out)
{
    if (!cfg.stun_cfg.is_complete() || !out || comp_count == 0 || comp_count > XQ_ICE_MAX_COMP)
        return XQ_EINVAL;

    xq_ice_strans *transport = nullptr;
    XQ_TRY(
        xqnath::create_member(cfg.stun_cfg.pool_factory, name ? name : "ice%p", transport_pool, nullptr, &transport));
    xq::lock_guard guard{transport->group_lock};
    // Declared after the guard, so on an early return it goes first and destroys the transport
    // with the lock still held. The destroy function locks again, which the group lock must allow
    // its holder.
    xq::owned<xq_ice_strans, xq_ice_strans_destroy> half_built{transport};

    XQ_LOG(4, transport->name(), "Creating ICE stream transport with %u component(s)", comp_count);
    const xq::log_indent indent;
    xq_ice_strans_cfg_copy(transport->pool, &transport->cfg, cfg);
    transport->callbacks = callbacks;
    transport->user_data = user_data;
    // Ends only because each successful add_component lengthens the list. If the second of three
    // fails, the first one's sockets are closed by half_built.
    while (transport->components.size() < comp_count)
        XQ_TRY(add_component(transport));

    XQ_LOG(4, transport->name(), "ICE stream transport %p created", static_cast<void *>(transport));
    *out = half_built.release();
    transport->state = XQ_ICE_STRANS_STATE_INIT;
    // May call the owner, even to destroy the transport, so it comes after `*out` and the state
    // are set. Failed gathering reaches the owner through the callback, while this function still
    // returns success.
    report_gathering_when_done(transport);
    return XQ_SUCCESS;
}

xq_status xq_ice_strans_destroy(xq_ice_strans *transport)
{
    if (!transport)
        return XQ_EINVAL;
    XQ_LOG(5, transport->name(), "ICE stream transport %p destroy request..", static_cast<void *>(transport));

    xq::lock_guard guard{transport->group_lock};
    // Set before anything is taken down, so that report stays silent from here on. A second call,
    // also one from within the teardown, ends here with success.
    if (std::exchange(transport->destroying, true))
        return XQ_SUCCESS;

    const xq::log_indent indent;
    // The session goes before the sockets that its packets leave through.
    xq_ice_strans_stop_ice(transport);
    for (component &comp : transport->components)
        close_sockets(&comp);
    // Last, since the transport's memory depends on this membership; the guard keeps the lock
    // until the return.
    transport->membership.drop();
    return XQ_SUCCESS;
}

xq_status xq_ice_strans_sendto(xq_ice_strans *transport, unsigned comp_id, xq::bytes data,
                               const xq_sockaddr &destination)
{
    if (!transport || !transport->has_component(comp_id) || data.empty())
        return XQ_EINVAL;
    xq::lock_guard guard{transport->group_lock};

    // Only here is `destination` ignored. During negotiation, and after a failed one, data still
    // takes the default candidate.
    if (transport->state == XQ_ICE_STRANS_STATE_RUNNING)
        return xq_ice_sess_send_data(transport->session, comp_id, data);
    return send_from_default_candidate(&transport->component(comp_id), data, destination);
}

void *xq_ice_strans_get_user_data(const xq_ice_strans *transport)
{
    return transport->user_data;
}

xq_group_lock *xq_ice_strans_get_group_lock(const xq_ice_strans *transport)
{
    return transport->group_lock;
}

xq_ice_strans_state xq_ice_strans_get_state(xq_ice_strans *transport)
{
    xq::lock_guard guard{transport->group_lock};
    // The state can change as soon as the lock is released; a caller that acts on it should hold
    // the group lock around both steps.
    return transport->state;
}
