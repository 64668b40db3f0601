// An ICE stream transport's ICE session: making it from the gathered candidates, running it, and asking it.
#include <xqnath/ice/stream_transport_internal.hpp>

#include <xq/log.hpp>
#include <xqnath/stun/session.hpp>

using namespace xqnath::strans;

namespace {

/// Behind a NAT a host candidate seldom works, so the reflexive ones are tried first.
constexpr xq_ice_type_prefs behind_nat_prefs{100, 110, 126, 0};

xq_ice_strans *owner_of(const xq_ice_session *session)
{
    return static_cast<xq_ice_strans *>(xq_ice_sess_get_user_data(session));
}

void use_chosen_pair(component *comp)
{
    xq_ice_strans *transport = comp->transport;
    const std::optional<xq_ice_sess_check> pair = xq_ice_sess_get_valid_pair(transport->session, comp->id);
    if (!pair) {
        XQ_LOG(4, transport->name(), "Comp %d: disabled", comp->id);
        return;
    }

    if (pair->lcand->transport_id == turn_socket && comp->turn_sock) {
        xq_turn_sock_bind_channel(comp->turn_sock, pair->rcand->addr);
        silence_turn_indications(comp);
    }
    XQ_LOG(4, transport->name(), " Comp %d: sending from %s candidate %s to %s candidate %s", comp->id,
           xq_ice_get_cand_type_name(pair->lcand->type), xq::address_text{pair->lcand->addr}.c_str(),
           xq_ice_get_cand_type_name(pair->rcand->type), xq::address_text{pair->rcand->addr}.c_str());
}

void on_session_complete(xq_ice_session *session, xq_status status)
{
    xq_ice_strans *transport = owner_of(session);
    const xq_time_val took = xq_monotonic_time_get() - transport->negotiation_start;
    const auto seconds = static_cast<int>(took.sec);

    if (status == XQ_SUCCESS) {
        XQ_LOG(4, transport->name(), "ICE negotiation success after %ds:%03d", seconds, took.msec);
        for (component &comp : transport->components)
            use_chosen_pair(&comp);
    } else {
        XQ_PERROR(4, transport->name(), status, "ICE negotiation failed after %ds:%03d", seconds, took.msec);
    }
    transport->state = status == XQ_SUCCESS ? XQ_ICE_STRANS_STATE_RUNNING : XQ_ICE_STRANS_STATE_FAILED;
    report(transport, XQ_ICE_STRANS_OP_NEGOTIATION, status);
}

xq_status on_session_send(xq_ice_session *session, unsigned comp_id, unsigned transport_id, xq::bytes packet,
                          const xq_sockaddr &destination)
{
    return send_packet(&owner_of(session)->component(comp_id), transport_id, packet, destination);
}

void on_session_data(xq_ice_session *session, unsigned comp_id, unsigned, xq::mutable_bytes packet,
                     const xq_sockaddr &source)
{
    deliver(owner_of(session), comp_id, packet, source);
}

constexpr xq_ice_sess_cb session_callbacks{
    .on_ice_complete = on_session_complete,
    .on_tx_pkt = on_session_send,
    .on_rx_data = on_session_data,
};

xq_status offer_candidates(component *comp)
{
    xq_ice_strans *transport = comp->transport;
    if (comp->turn_sock)
        xq_turn_sock_set_log(comp->turn_sock, XQ_STUN_SESS_LOG_ALL);
    comp->turn_log_off = false;

    for (std::size_t i = 0; i < comp->cands.size(); ++i) {
        if (comp->cands[i].status == XQ_SUCCESS)
            XQ_TRY(xq_ice_sess_add_cand(transport->session, comp->cands[i], nullptr));
        else
            XQ_LOG(5, transport->name(), "Candidate %zu of comp %d is not added (pending)", i, comp->id - 1);
    }
    return XQ_SUCCESS;
}

/// Lets the peer's checks in through the relay before this side has sent any.
xq_status permit_peer(component *comp, std::span<const xq_ice_sess_cand> remote_cands)
{
    const xq_ice_sess_cand *relayed = comp->find(XQ_ICE_CAND_TYPE_RELAYED);
    if (!relayed || relayed->status != XQ_SUCCESS)
        return XQ_SUCCESS;

    xq::fixed_vector<xq_sockaddr, XQ_ICE_ST_MAX_CAND> addresses;
    for (const xq_ice_sess_cand &cand : remote_cands)
        if (cand.comp_id == comp->id && cand.addr.family() == relayed->addr.family())
            addresses.push_back(cand.addr);
    return addresses.empty() ? XQ_SUCCESS : xq_turn_sock_set_perm(comp->turn_sock, addresses, 0);
}

using stop_unless_released = xq::owned<xq_ice_strans, xq_ice_strans_stop_ice>;

std::optional<xq_ice_sess_info> session_info(xq_ice_strans *transport)
{
    xq::lock_guard guard{transport->group_lock};
    if (!transport->session)
        return std::nullopt;
    return xq_ice_sess_get_info(transport->session);
}

} // namespace

xq_status xq_ice_strans_init_ice(xq_ice_strans *transport, xq_ice_sess_role role, xq_ice_credentials local)
{
    if (!transport)
        return XQ_EINVAL;
    xq::lock_guard guard{transport->group_lock};
    if (transport->session || transport->destroying)
        return XQ_EINVALIDOP;

    const auto comp_count = static_cast<unsigned>(transport->components.size());
    XQ_TRY(xq_ice_sess_create(transport->cfg.stun_cfg, transport->name(), role, comp_count, session_callbacks, local,
                              transport->group_lock, &transport->session));
    stop_unless_released half_built{transport};
    xq_ice_sess_set_user_data(transport->session, transport);
    xq_ice_sess_set_options(transport->session, transport->cfg.options);

    const component &first = transport->components.front();
    if (first.cands[first.default_cand].type == XQ_ICE_CAND_TYPE_SRFLX)
        xq_ice_sess_set_prefs(transport->session, behind_nat_prefs);
    for (component &comp : transport->components)
        XQ_TRY(offer_candidates(&comp));

    half_built.release();
    transport->state = XQ_ICE_STRANS_STATE_SESS_READY;
    return XQ_SUCCESS;
}

xq_status xq_ice_strans_start_ice(xq_ice_strans *transport, xq_ice_credentials remote,
                                  std::span<const xq_ice_sess_cand> remote_cands)
{
    if (!transport)
        return XQ_EINVAL;
    xq::lock_guard guard{transport->group_lock};
    XQ_TRY(xq_ice_sess_create_check_list(transport->session, remote, remote_cands));
    transport->negotiation_start = xq_monotonic_time_get();

    stop_unless_released half_started{transport};
    for (component &comp : transport->components)
        XQ_TRY(permit_peer(&comp, remote_cands));
    XQ_TRY(xq_ice_sess_start_check(transport->session));

    half_started.release();
    transport->state = XQ_ICE_STRANS_STATE_NEGO;
    return XQ_SUCCESS;
}

xq_status xq_ice_strans_stop_ice(xq_ice_strans *transport)
{
    if (!transport)
        return XQ_EINVAL;
    xq::lock_guard guard{transport->group_lock};
    if (transport->session)
        xq_ice_sess_destroy(std::exchange(transport->session, nullptr));
    transport->state = XQ_ICE_STRANS_STATE_INIT;
    return XQ_SUCCESS;
}

bool xq_ice_strans_has_sess(xq_ice_strans *transport)
{
    return session_info(transport).has_value();
}

bool xq_ice_strans_sess_is_running(xq_ice_strans *transport)
{
    const auto info = session_info(transport);
    return info && info->has_remote_cands && !info->complete;
}

bool xq_ice_strans_sess_is_complete(xq_ice_strans *transport)
{
    const auto info = session_info(transport);
    return info && info->complete;
}

unsigned xq_ice_strans_get_running_comp_cnt(xq_ice_strans *transport)
{
    const auto info = session_info(transport);
    return info ? info->comp_count : static_cast<unsigned>(transport->components.size());
}

xq_ice_sess_role xq_ice_strans_get_role(xq_ice_strans *transport)
{
    const auto info = session_info(transport);
    return info ? info->role : XQ_ICE_SESS_ROLE_UNKNOWN;
}

xq_status xq_ice_strans_change_role(xq_ice_strans *transport, xq_ice_sess_role role)
{
    xq::lock_guard guard{transport->group_lock};
    if (!transport->session)
        return XQ_EINVALIDOP;
    xq_ice_sess_change_role(transport->session, role);
    return XQ_SUCCESS;
}

xq_status xq_ice_strans_get_ufrag_pwd(xq_ice_strans *transport, xq_ice_credentials *local, xq_ice_credentials *remote)
{
    const auto info = session_info(transport);
    if (!info || (remote && !info->has_remote_cands))
        return XQ_EINVALIDOP;
    if (local)
        *local = info->local;
    if (remote)
        *remote = info->remote;
    return XQ_SUCCESS;
}

xq_status xq_ice_strans_enum_cands(xq_ice_strans *transport, unsigned comp_id, std::span<xq_ice_sess_cand> cands,
                                   std::size_t *count)
{
    if (!transport || !transport->has_component(comp_id) || !count)
        return XQ_EINVAL;
    *count = 0;
    const auto info = session_info(transport);
    if (!info)
        return XQ_EINVALIDOP;

    for (const xq_ice_sess_cand &cand : info->local_cands)
        if (cand.comp_id == comp_id && *count < cands.size())
            cands[(*count)++] = cand;
    return XQ_SUCCESS;
}

xq_status xq_ice_strans_get_def_cand(xq_ice_strans *transport, unsigned comp_id, xq_ice_sess_cand *cand)
{
    if (!transport || !transport->has_component(comp_id) || !cand)
        return XQ_EINVAL;
    xq::lock_guard guard{transport->group_lock};

    const component &comp = transport->component(comp_id);
    const auto pair = xq_ice_strans_get_valid_pair(transport, comp_id);
    *cand = pair ? *pair->lcand : comp.cands[comp.default_cand];
    return XQ_SUCCESS;
}

std::optional<xq_ice_sess_check> xq_ice_strans_get_valid_pair(xq_ice_strans *transport, unsigned comp_id)
{
    xq::lock_guard guard{transport->group_lock};
    if (!transport->session)
        return std::nullopt;
    return xq_ice_sess_get_valid_pair(transport->session, comp_id);
}

bool xq_ice_strans_is_confirmed_source(xq_ice_strans *transport, unsigned comp_id, const xq_sockaddr &address)
{
    xq::lock_guard guard{transport->group_lock};
    return transport->session && xq_ice_sess_is_confirmed_source(transport->session, comp_id, address);
}

void xq_ice_strans_note_media_source(xq_ice_strans *transport, unsigned comp_id, const xq_sockaddr &address)
{
    xq::lock_guard guard{transport->group_lock};
    if (transport->session)
        xq_ice_sess_note_media_source(transport->session, comp_id, address);
}
