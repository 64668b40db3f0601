// Gathering an ICE stream transport's candidates (RFC 5245, 4.1.1), and keeping up with the sockets that they come
// from.
#include <xqnath/ice/stream_transport_internal.hpp>

#include <xq/log.hpp>

#include <algorithm>

using namespace xqnath::strans;

namespace {

/// A lost allocation is asked for once more.
constexpr unsigned max_turn_errors = 2;

constexpr std::uint8_t loopback_network = 127;

template <class SocketConfig>
SocketConfig config_for(const component &comp, SocketConfig cfg)
{
    const xq_ice_strans_comp_cfg &own = comp.transport->cfg.comp[comp.id - 1];
    cfg.group_lock = comp.transport->group_lock;
    if (own.qos_type != XQ_QOS_TYPE_BEST_EFFORT)
        cfg.qos_type = own.qos_type;
    if (own.qos_params.flags != 0)
        cfg.qos_params = own.qos_params;
    if (own.so_rcvbuf_size != 0)
        cfg.so_rcvbuf_size = own.so_rcvbuf_size;
    if (own.so_sndbuf_size != 0)
        cfg.so_sndbuf_size = own.so_sndbuf_size;
    return cfg;
}

/// Without an address yet.
xq_ice_sess_cand *add_pending_candidate(component *comp, xq_ice_cand_type type)
{
    comp->cands.push_back({
        .type = type,
        .status = XQ_EPENDING,
        .comp_id = comp->id,
        .transport_id = type == XQ_ICE_CAND_TYPE_RELAYED ? turn_socket : stun_socket,
        .local_pref = XQ_ICE_MAX_LOCAL_PREF,
    });
    return &comp->cands.back();
}

void set_base(const component &comp, xq_ice_sess_cand *cand, const xq_sockaddr &base)
{
    cand->base_addr = base;
    cand->foundation = xq_ice_calc_foundation(comp.transport->pool, cand->type, base);
}

void set_address(xq_ice_sess_cand *cand, const xq_sockaddr &address)
{
    cand->addr = address;
    cand->status = XQ_SUCCESS;
}

std::size_t index_of(const component &comp, const xq_ice_sess_cand *cand)
{
    return static_cast<std::size_t>(cand - comp.cands.data());
}

void log_failure(const xq_ice_strans *transport, const char *title, xq_status status)
{
    XQ_PERROR(4, transport->name(), status, "%s", title);
}

/// Once gathering has had its result, this only logs.
void fail_gathering(xq_ice_strans *transport, const char *title, xq_status status)
{
    log_failure(transport, title, status);
    if (transport->gathering_status == XQ_EPENDING)
        transport->gathering_status = status;
    report_gathering_when_done(transport);
}

// Host and server-reflexive candidates

void on_reflexive_failure(component *comp, xq_ice_sess_cand *reflexive, const char *title, xq_status status)
{
    xq_ice_strans *transport = comp->transport;
    reflexive->status = status;
    if (!transport->cfg.stun.ignore_stun_error || comp->cands.size() == 1)
        return fail_gathering(transport, title, status);

    XQ_LOG(4, transport->name(), "STUN error is ignored for comp %d", comp->id);
    if (comp->default_cand == index_of(*comp, reflexive))
        comp->default_cand = comp->default_cand == 0 ? 1 : 0;
    report_gathering_when_done(transport);
}

/// The mapping has most likely survived, so the candidate stays in use.
void on_keep_alive_failure(xq_ice_strans *transport, xq_status status)
{
    if (transport->cfg.stun.ignore_stun_error)
        XQ_LOG(4, transport->name(), "STUN error is ignored");
    else
        fail_gathering(transport, "STUN keep-alive failed", status);
}

void remove_candidate(component *comp, std::size_t index)
{
    comp->cands.erase(index);
    if (comp->default_cand == index)
        comp->default_cand = 0;
    else if (comp->default_cand > index)
        --comp->default_cand;
}

void on_mapped_address(component *comp, xq_ice_sess_cand *reflexive, xq_stun_sock_op op)
{
    // Only the aliases can fail to be read, and they were listed when the component was made.
    xq_stun_sock_info info;
    xq_stun_sock_get_info(comp->stun_sock, &info);

    const bool is_behind_nat = std::ranges::none_of(comp->cands, [&](const xq_ice_sess_cand &cand) {
        return cand.type == XQ_ICE_CAND_TYPE_HOST && cand.addr == info.mapped_addr;
    });
    if (is_behind_nat)
        set_address(reflexive, info.mapped_addr);
    else
        remove_candidate(comp, index_of(*comp, reflexive));

    XQ_LOG(4, comp->transport->name(), "Comp %d: %s, srflx address is %s", comp->id,
           op == XQ_STUN_SOCK_BINDING_OP ? "Binding discovery complete" : "srflx address changed",
           xq::address_text{info.mapped_addr}.c_str());
    report_gathering_when_done(comp->transport);
}

bool on_stun_status(xq_stun_sock *sock, xq_stun_sock_op op, xq_status status)
{
    auto *comp = static_cast<component *>(xq_stun_sock_get_user_data(sock));
    xq_ice_sess_cand *reflexive = comp->find(XQ_ICE_CAND_TYPE_SRFLX);
    if (!reflexive)
        return true;

    if (op == XQ_STUN_SOCK_KEEP_ALIVE_OP) {
        if (status != XQ_SUCCESS)
            on_keep_alive_failure(comp->transport, status);
    } else if (status == XQ_SUCCESS) {
        on_mapped_address(comp, reflexive, op);
    } else {
        const char *title = op == XQ_STUN_SOCK_DNS_OP ? "DNS resolution failed" : "STUN binding request failed";
        on_reflexive_failure(comp, reflexive, title, status);
    }
    return !comp->transport->destroying;
}

void on_stun_data(xq_stun_sock *sock, xq::mutable_bytes packet, const xq_sockaddr &source)
{
    on_packet(static_cast<component *>(xq_stun_sock_get_user_data(sock)), stun_socket, packet, source);
}

bool is_ipv4_loopback(const xq_sockaddr &address)
{
    return address.family() == XQ_AF_INET && xq_sockaddr_get_addr(address)[0] == loopback_network;
}

void add_host_candidates(component *comp, std::span<const xq_sockaddr> aliases)
{
    const xq_ice_strans *transport = comp->transport;
    const xq_ice_strans_stun_cfg &cfg = transport->cfg.stun;
    for (const xq_sockaddr &alias : aliases.first(std::min<std::size_t>(aliases.size(), cfg.max_host_cands))) {
        // The last place is the relayed candidate's.
        if (comp->cands.size() + 1 >= XQ_ICE_ST_MAX_CAND) {
            XQ_LOG(4, transport->name(), "Too many host candidates");
            return;
        }
        if (is_ipv4_loopback(alias) && !cfg.allow_loopback)
            continue;

        xq_ice_sess_cand *host = add_pending_candidate(comp, XQ_ICE_CAND_TYPE_HOST);
        set_base(*comp, host, alias);
        set_address(host, alias);
        XQ_LOG(4, transport->name(), "Comp %d: host candidate %s added", comp->id, xq::address_text{alias}.c_str());
    }
}

xq_status gather_from_stun_socket(component *comp)
{
    const xq_ice_strans *transport = comp->transport;
    const xq_ice_strans_cfg &cfg = transport->cfg;
    const xq_stun_sock_cfg sock_cfg = config_for(*comp, cfg.stun.sock_cfg);
    XQ_TRY(xq_stun_sock_create(cfg.stun_cfg, nullptr, cfg.family,
                               {.on_rx_data = on_stun_data, .on_status = on_stun_status}, &sock_cfg, comp,
                               &comp->stun_sock));
    xq_stun_sock_info info;
    XQ_TRY(xq_stun_sock_get_info(comp->stun_sock, &info));

    const bool has_server = !cfg.stun.server.empty();
    if (has_server) {
        XQ_LOG(4, transport->name(), "Comp %d: srflx candidate starts Binding discovery", comp->id);
        xq_ice_sess_cand *reflexive = add_pending_candidate(comp, XQ_ICE_CAND_TYPE_SRFLX);
        set_base(*comp, reflexive, info.aliases.front());
        reflexive->rel_addr = reflexive->base_addr;
    }
    add_host_candidates(comp, info.aliases);

    // Started last, since a failure may be reported at once and what is done about it depends on the other candidates.
    return has_server ? xq_stun_sock_start(comp->stun_sock, cfg.stun.server, cfg.stun.port, cfg.resolver) : XQ_SUCCESS;
}

// The relayed candidate

xq_status gather_from_turn_socket(component *comp);

void on_allocated(component *comp, const xq_turn_session_info &info)
{
    xq_ice_sess_cand *relayed = comp->find(XQ_ICE_CAND_TYPE_RELAYED);
    set_base(*comp, relayed, info.relay_addr);
    set_address(relayed, info.relay_addr);
    relayed->rel_addr = info.mapped_addr;
    comp->default_cand = index_of(*comp, relayed);
    comp->turn_error_count = 0;

    XQ_LOG(4, comp->transport->name(), "Comp %d: TURN allocation complete, relay address is %s", comp->id,
           xq::address_text{info.relay_addr}.c_str());
    report_gathering_when_done(comp->transport);
}

void on_allocation_gone(component *comp, xq_status cause)
{
    xq_ice_strans *transport = comp->transport;
    xq_ice_sess_cand *relayed = comp->find(XQ_ICE_CAND_TYPE_RELAYED);
    relayed->status = cause;
    if (comp->default_cand == index_of(*comp, relayed)) {
        const xq_ice_sess_cand *reflexive = comp->find(XQ_ICE_CAND_TYPE_SRFLX);
        comp->default_cand = reflexive ? index_of(*comp, reflexive) : 0;
    }

    if (transport->gathering_status != XQ_SUCCESS)
        return fail_gathering(transport, "TURN allocation failed", cause);

    if (++comp->turn_error_count < max_turn_errors) {
        XQ_PERROR(4, transport->name(), cause, "Comp %d: TURN allocation failed, retrying", comp->id);
        cause = gather_from_turn_socket(comp);
        // A socket that was made reports its own failure, by coming back here.
        if (cause == XQ_SUCCESS || comp->turn_error_count == max_turn_errors)
            return;
    }
    log_failure(transport, "TURN refresh failed", cause);
    report(transport, XQ_ICE_STRANS_OP_KEEP_ALIVE, cause);
}

/// A socket that is ending goes on reporting its states, and may outlive the transport's owner.
xq_turn_sock *unhook_turn_socket(component *comp)
{
    xq_turn_sock_set_user_data(comp->turn_sock, nullptr);
    return std::exchange(comp->turn_sock, nullptr);
}

void on_turn_state(xq_turn_sock *sock, xq_turn_state old_state, xq_turn_state new_state)
{
    auto *comp = static_cast<component *>(xq_turn_sock_get_user_data(sock));
    if (!comp)
        return;
    XQ_LOG(5, comp->transport->name(), "TURN client state changed %s --> %s", xq_turn_state_name(old_state),
           xq_turn_state_name(new_state));

    xq_turn_session_info info;
    xq_turn_sock_get_info(sock, &info);
    if (new_state == XQ_TURN_STATE_READY) {
        on_allocated(comp, info);
    } else if (new_state > XQ_TURN_STATE_READY) {
        unhook_turn_socket(comp);
        on_allocation_gone(comp, info.last_status == XQ_SUCCESS ? XQ_EUNKNOWN : info.last_status);
    }
}

void on_turn_data(xq_turn_sock *sock, xq::mutable_bytes packet, const xq_sockaddr &peer)
{
    if (auto *comp = static_cast<component *>(xq_turn_sock_get_user_data(sock)))
        on_packet(comp, turn_socket, packet, peer);
}

xq_status gather_from_turn_socket(component *comp)
{
    const xq_ice_strans *transport = comp->transport;
    const xq_ice_strans_cfg &cfg = transport->cfg;
    const xq_turn_sock_cfg sock_cfg = config_for(*comp, cfg.turn.sock_cfg);
    XQ_TRY(xq_turn_sock_create(cfg.stun_cfg, cfg.family, cfg.turn.conn_type,
                               {.on_rx_data = on_turn_data, .on_state = on_turn_state}, &sock_cfg, comp,
                               &comp->turn_sock));
    comp->turn_log_off = false;

    if (xq_ice_sess_cand *relayed = comp->find(XQ_ICE_CAND_TYPE_RELAYED))
        relayed->status = XQ_EPENDING;
    else
        add_pending_candidate(comp, XQ_ICE_CAND_TYPE_RELAYED);

    XQ_LOG(4, transport->name(), "Comp %d: TURN relay candidate waiting for allocation", comp->id);
    return xq_turn_sock_alloc(comp->turn_sock, cfg.turn.server, cfg.turn.port, cfg.resolver, &cfg.turn.auth_cred,
                              &cfg.turn.alloc_param);
}

bool has_pending_candidate(const component &comp)
{
    return std::ranges::find(comp.cands, XQ_EPENDING, &xq_ice_sess_cand::status) != comp.cands.end();
}

} // namespace

xq_ice_sess_cand *xqnath::strans::component::find(xq_ice_cand_type type)
{
    auto *found = std::ranges::find(cands, type, &xq_ice_sess_cand::type);
    return found == cands.end() ? nullptr : found;
}

xq_status xqnath::strans::add_component(xq_ice_strans *transport)
{
    transport->components.push_back({transport, static_cast<std::uint8_t>(transport->components.size() + 1)});
    component *comp = &transport->components.back();

    const xq_ice_strans_cfg &cfg = transport->cfg;
    if (!cfg.stun.server.empty() || cfg.stun.max_host_cands > 0)
        XQ_TRY(gather_from_stun_socket(comp));
    if (!cfg.turn.server.empty())
        XQ_TRY(gather_from_turn_socket(comp));

    if (!comp->cands.empty())
        return XQ_SUCCESS;
    XQ_LOG(4, transport->name(), "Error: no candidate is created due to settings");
    return XQ_EINVAL;
}

void xqnath::strans::close_sockets(component *comp)
{
    if (comp->stun_sock)
        xq_stun_sock_destroy(std::exchange(comp->stun_sock, nullptr));
    if (comp->turn_sock)
        xq_turn_sock_destroy(unhook_turn_socket(comp));
}

void xqnath::strans::report_gathering_when_done(xq_ice_strans *transport)
{
    if (transport->state == XQ_ICE_STRANS_STATE_NULL || transport->gathering_reported)
        return;

    if (transport->gathering_status == XQ_EPENDING) {
        if (std::ranges::any_of(transport->components, has_pending_candidate))
            return;
        transport->gathering_status = XQ_SUCCESS;
        if (!transport->session)
            transport->state = XQ_ICE_STRANS_STATE_READY;
    }
    transport->gathering_reported = true;
    report(transport, XQ_ICE_STRANS_OP_INIT, transport->gathering_status);
}
