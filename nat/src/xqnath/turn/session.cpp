// The TURN session's states: finding the server, then getting, refreshing and giving back the allocation.
#include <xqnath/turn/session_internal.hpp>

#include <xq/log.hpp>
#include <xq/random.hpp>
#include <xqnath/common/names.hpp>
#include <xqnath/common/packet_sender.hpp>

#include <algorithm>

using namespace std::chrono_literals;
using namespace xqnath::turn;
using xqnath::find_attr;
using xqnath::unsent_tx_data;

namespace {

constexpr xqnath::pool_sizes session_pool{1000, 1000};
constexpr unsigned table_buckets = 8;

/// The protocol's number goes in the first of the four bytes.
constexpr std::uint32_t relay_over_udp = std::uint32_t{XQ_TURN_TP_UDP} << 24;

/// How long before its end an allocation is refreshed: one of the usual kind, and one shorter than the timer's
/// interval.
constexpr auto refresh_margin = 60s;
constexpr auto short_refresh_margin = 2s;

/// In place of a lifetime to ask for.
constexpr auto servers_choice = -1s;

enum timer_id { no_timer, keep_alive, destruction };

void arm(xq_turn_session *session, timer_id id, std::chrono::seconds delay)
{
    xq_timer_heap_cancel_if_active(session->timer_heap, &session->timer, no_timer);
    xq_timer_heap_schedule_with_group_lock(session->timer_heap, &session->timer, delay, id, session->group_lock);
}

/// The owner may end the session when it is told, so this returns whether the session is still in that state.
bool set_state(xq_turn_session *session, xq_turn_state state)
{
    const xq_turn_state old_state = session->state;
    const bool leads_back = old_state >= XQ_TURN_STATE_DEALLOCATING && state < old_state;
    if (state != old_state && !leads_back) {
        XQ_LOG(4, session->name(), "State changed %s --> %s", xq_turn_state_name(old_state), xq_turn_state_name(state));
        session->state = state;
        if (session->callbacks.on_state)
            session->callbacks.on_state(session, old_state, state);
    }
    return session->state == state;
}

void note_cause(xq_turn_session *session, xq_status cause)
{
    if (session->last_status == XQ_SUCCESS)
        session->last_status = cause;
}

void log_shutdown(const xq_turn_session *session, xq_status cause)
{
    XQ_LOG(4, session->name(), "Request to shutdown in state %s, cause:%d", xq_turn_state_name(session->state), cause);
}

/// Destruction waits for the timer, since whoever asks for it may be deep in one of the session's callbacks.
void begin_destruction(xq_turn_session *session)
{
    if (session->state == XQ_TURN_STATE_DESTROYING)
        return;
    session->lookup.cancel();
    arm(session, destruction, 0s);
    set_state(session, XQ_TURN_STATE_DESTROYING);
}

/// Ends a session that has no allocation, or can do no more for it.
void abandon(xq_turn_session *session, xq_status cause)
{
    note_cause(session, cause);
    set_state(session, XQ_TURN_STATE_DEALLOCATED);
    log_shutdown(session, cause);
    begin_destruction(session);
}

void destroy(xq_turn_session *session)
{
    XQ_LOG(4, session->name(), "TURN session destroy request, ref_cnt=%d", xq_group_lock_get_ref(session->group_lock));
    session->destroying = true;
    if (session->stun)
        xq_stun_session_destroy(session->stun);
    session->membership.drop();
}

xq_status add_lifetime(xq_stun_tx_data *request, std::chrono::seconds lifetime)
{
    return xq_stun_msg_add_uint_attr(request->pool, request->msg, XQ_STUN_ATTR_LIFETIME,
                                     static_cast<std::uint32_t>(lifetime.count()));
}

xq_status send_refresh(xq_turn_session *session, std::chrono::seconds lifetime)
{
    unsent_tx_data request;
    XQ_TRY(create_request(session, XQ_STUN_REFRESH_METHOD, &request));
    if (lifetime != servers_choice)
        XQ_TRY(add_lifetime(request.get(), lifetime));
    return send_request(session, std::move(request));
}

void deallocate(xq_turn_session *session)
{
    if (!set_state(session, XQ_TURN_STATE_DEALLOCATING))
        return;
    if (const xq_status status = send_refresh(session, 0s); status != XQ_SUCCESS)
        abandon(session, status);
}

void shut_down(xq_turn_session *session, xq_status cause)
{
    log_shutdown(session, cause);
    note_cause(session, cause);
    switch (session->state) {
    case XQ_TURN_STATE_RESOLVING:
    case XQ_TURN_STATE_ALLOCATING:
        session->pending_destroy = true;
        break;
    case XQ_TURN_STATE_READY:
        deallocate(session);
        break;
    case XQ_TURN_STATE_DEALLOCATING:
        break;
    default:
        begin_destruction(session);
    }
}

xq_status send_allocate(xq_turn_session *session)
{
    const xq_turn_alloc_param &param = session->alloc_param;
    unsent_tx_data request;
    XQ_TRY(create_request(session, XQ_STUN_ALLOCATE_METHOD, &request));
    XQ_TRY(xq_stun_msg_add_uint_attr(request->pool, request->msg, XQ_STUN_ATTR_REQUESTED_TRANSPORT, relay_over_udp));
    if (param.bandwidth > 0)
        XQ_TRY(xq_stun_msg_add_uint_attr(request->pool, request->msg, XQ_STUN_ATTR_BANDWIDTH,
                                         static_cast<std::uint32_t>(param.bandwidth)));
    if (param.lifetime > 0s)
        XQ_TRY(add_lifetime(request.get(), param.lifetime));

    if (!set_state(session, XQ_TURN_STATE_ALLOCATING))
        return XQ_ECANCELLED;
    const xq_status status = send_request(session, std::move(request));
    if (status != XQ_SUCCESS)
        set_state(session, XQ_TURN_STATE_RESOLVED);
    return status;
}

void on_servers_found(xqnath::group_member *owner, xq_status status, const xqnath::server_addresses &addresses)
{
    auto *session = static_cast<xq_turn_session *>(owner);
    if (session->state != XQ_TURN_STATE_RESOLVING)
        return;
    if (status != XQ_SUCCESS || session->pending_destroy) {
        note_cause(session, status);
        log_shutdown(session, status);
        begin_destruction(session);
        return;
    }

    session->servers = addresses;
    if (set_state(session, XQ_TURN_STATE_RESOLVED) && session->pending_alloc)
        if (const xq_status sent = send_allocate(session); sent != XQ_SUCCESS)
            abandon(session, sent);
}

xq_str service_name(xq_turn_tp_type conn_type)
{
    switch (conn_type) {
    case XQ_TURN_TP_UDP:
        return "_turn._udp.";
    case XQ_TURN_TP_TCP:
        return "_turn._tcp.";
    case XQ_TURN_TP_TLS:
        return "_turns._tcp.";
    }
    return {};
}

xq_status resolve_service(xq_turn_session *session, xq_str domain, std::uint16_t default_port,
                          xq_dns_resolver *resolver)
{
    const xq_str service = service_name(session->conn_type);
    if (service.empty())
        return XQNATH_ETURNINTP;

    XQ_LOG(5, session->name(), "Resolving %.*s%.*s with DNS SRV", XQ_STR_ARG(service), XQ_STR_ARG(domain));
    if (!set_state(session, XQ_TURN_STATE_RESOLVING))
        return XQ_ECANCELLED;
    return session->lookup.start(session, on_servers_found, resolver, service, domain, default_port);
}

xq_status resolve_host(xq_turn_session *session, xq_str host, std::uint16_t port)
{
    if (port == 0)
        return XQ_EINVAL;

    XQ_LOG(5, session->name(), "Resolving %.*s with DNS A", XQ_STR_ARG(host));
    if (!set_state(session, XQ_TURN_STATE_RESOLVING))
        return XQ_ECANCELLED;

    xqnath::server_addresses addresses;
    XQ_TRY(xqnath::look_up_host(session->family, host, port, &addresses));
    on_servers_found(session, XQ_SUCCESS, addresses);
    return XQ_SUCCESS;
}

/// The Refresh leaves at the first tick of the timer after it falls due, so it is due a second before a tick.
void plan_refresh(xq_turn_session *session, std::chrono::seconds lifetime)
{
    session->timer_interval = lifetime >= usual_timer_interval ? usual_timer_interval : lifetime - short_refresh_margin;
    const bool is_roomy = lifetime - refresh_margin >= usual_timer_interval;
    session->refresh_due =
        xq_monotonic_time_get() + (is_roomy ? lifetime - refresh_margin : session->timer_interval - 1s);
}

/// Returns what is wrong with the response's relayed address, or null.
const char *take_relay_address(xq_turn_session *session, const xq_stun_msg &response)
{
    const auto *relayed = find_attr<xq_stun_sockaddr_attr>(response, XQ_STUN_ATTR_XOR_RELAYED_ADDRESS);
    if (!relayed)
        return response.method() == XQ_STUN_ALLOCATE_METHOD ? "Error: Received ALLOCATE without RELAY-ADDRESS attribute"
                                                            : nullptr;
    if (relayed->address.family() != session->family)
        return "Error: RELAY-ADDRESS with non IPv4 address family is not supported for now";
    if (!xq_sockaddr_has_addr(relayed->address))
        return "Error: Invalid IP address in RELAY-ADDRESS attribute";
    if (xq_sockaddr_has_addr(session->relay_addr) && relayed->address != session->relay_addr)
        return "Error: different RELAY-ADDRESS isreturned by server";
    session->relay_addr = relayed->address;
    return nullptr;
}

/// An Allocate or a Refresh has succeeded.
void on_granted(xq_turn_session *session, const xq_stun_msg &response)
{
    const std::uint16_t method = response.method();
    const auto *granted = find_attr<xq_stun_uint_attr>(response, XQ_STUN_ATTR_LIFETIME);
    if (!granted)
        return fail(session, method, {XQNATH_EINSTUNMSG, xq_str{"Error: Missing LIFETIME attribute"}});

    const std::chrono::seconds lifetime{granted->value};
    if (lifetime == 0s)
        return abandon(session, XQ_SUCCESS);
    if (lifetime <= short_refresh_margin)
        return fail(session, method, {XQ_ETOOSMALL, xq_str{"Error: LIFETIME too small"}});
    if (const char *fault = take_relay_address(session, response))
        return fail(session, method, {XQNATH_EINSTUNMSG, xq_str{fault}});

    if (const auto *mapped = find_attr<xq_stun_sockaddr_attr>(response, XQ_STUN_ATTR_XOR_MAPPED_ADDRESS))
        session->mapped_addr = mapped->address;
    // The failure of a server that was tried earlier is no reason for whatever ends this allocation.
    session->last_status = XQ_SUCCESS;
    plan_refresh(session, lifetime);
    arm(session, keep_alive, session->timer_interval);
    set_state(session, XQ_TURN_STATE_READY);
}

void on_allocate_result(xq_turn_session *session, xq_status status, const xq_stun_msg *response)
{
    if (session->pending_destroy) {
        // The owner has lost interest, and is not told of an allocation that is given back at once.
        session->state = status == XQ_SUCCESS ? XQ_TURN_STATE_READY : XQ_TURN_STATE_DEALLOCATED;
        shut_down(session, status);
    } else if (status == XQ_SUCCESS) {
        on_granted(session, *response);
    } else {
        fail(session, XQ_STUN_ALLOCATE_METHOD, {status, response});
    }
}

void on_refresh_result(xq_turn_session *session, xq_status status, const xq_stun_msg *response)
{
    if (status != XQ_SUCCESS)
        fail(session, XQ_STUN_REFRESH_METHOD, {status, response});
    else if (session->state == XQ_TURN_STATE_DEALLOCATING)
        abandon(session, XQ_SUCCESS);
    else
        on_granted(session, *response);
}

xq_status send_blank_indication(xq_turn_session *session)
{
    unsent_tx_data indication;
    XQ_TRY(xq_stun_session_create_ind(session->stun, XQ_STUN_SEND_METHOD, indication.out()));
    XQ_TRY(xq_stun_msg_add_binary_attr(indication->pool, indication->msg, XQ_STUN_ATTR_DATA, {}));
    return xq_stun_session_send_msg(session->stun, nullptr, false, false, session->server(), indication.release());
}

void keep_allocation_alive(xq_turn_session *session)
{
    const xq_turn_alloc_param &param = session->alloc_param;
    const auto wanted_lifetime = param.lifetime > 0s ? param.lifetime : servers_choice;
    const bool refreshing =
        session->refresh_due <= xq_monotonic_time_get() && send_refresh(session, wanted_lifetime) == XQ_SUCCESS;
    const bool relay_refreshed = refresh_relay(session);

    // The result of a Refresh sets the timer again.
    if (refreshing || session->state != XQ_TURN_STATE_READY)
        return;
    arm(session, keep_alive, session->timer_interval);
    if (!relay_refreshed && param.keep_alive_interval > 0s)
        send_blank_indication(session);
}

void on_timer(xq_timer_heap *, xq_timer_entry *timer)
{
    auto *session = static_cast<xq_turn_session *>(timer->user_data);
    xq::lock_guard guard{session->group_lock};
    const int id = xq_timer_entry_claim(timer);
    if (id == keep_alive && session->state == XQ_TURN_STATE_READY)
        keep_allocation_alive(session);
    else if (id == destruction)
        destroy(session);
}

xq_turn_session *owner_of(const xq_stun_session *stun)
{
    return static_cast<xq_turn_session *>(xq_stun_session_get_user_data(stun));
}

xq_status on_stun_send(xq_stun_session *stun, void *, xq::bytes packet, const xq_sockaddr &destination)
{
    xq_turn_session *session = owner_of(stun);
    if (session->state == XQ_TURN_STATE_DESTROYING)
        return XQ_EINVALIDOP;
    return session->callbacks.on_send_pkt(session, packet, destination);
}

void on_stun_result(xq_stun_session *stun, xq_status status, void *token, xq_stun_tx_data *request,
                    const xq_stun_msg *response, const xq_sockaddr *)
{
    xq_turn_session *session = owner_of(stun);
    if (session->state >= XQ_TURN_STATE_DEALLOCATED)
        return;

    const std::uint16_t method = request->msg->method();
    if (response && response->method() != method) {
        XQ_LOG(4, session->name(), "Unexpected STUN %s response", xq_stun_get_method_name(response->type));
        status = XQNATH_EINSTUNMSGTYPE;
    }

    if (method == XQ_STUN_ALLOCATE_METHOD)
        on_allocate_result(session, status, response);
    else if (method == XQ_STUN_REFRESH_METHOD)
        on_refresh_result(session, status, response);
    else if (method == XQ_STUN_CHANNEL_BIND_METHOD)
        on_channel_bind_result(session, status, token, response);
    else
        on_permission_result(session, status, token, response);
}

xq_status on_stun_indication(xq_stun_session *stun, xq::bytes, const xq_stun_msg &msg, void *, const xq_sockaddr &)
{
    return on_indication(owner_of(stun), msg);
}

constexpr xq_stun_session_cb stun_callbacks{
    .on_send_msg = on_stun_send,
    .on_request_complete = on_stun_result,
    .on_rx_indication = on_stun_indication,
};

} // namespace

xqnath::turn::failure::failure(xq_status status, const xq_stun_msg *response) : status_{status}
{
    if (!response || !response->is_error_response())
        return;
    const xq_stun_errcode_attr *error = find_error_code(*response);
    if (!error) {
        code_ = -1;
        reason_ = "?";
    } else if (status == xq_status_from_stun_code(error->code)) {
        code_ = error->code;
        reason_ = error->reason;
    }
}

void xqnath::turn::fail(xq_turn_session *session, std::uint16_t method, const failure &cause)
{
    XQ_LOG(4, session->name(), "%s error: %.*s", xq_stun_get_method_name(method), XQ_STR_ARG(cause.reason()));
    if (method != XQ_STUN_ALLOCATE_METHOD) {
        session->last_status = cause.status();
        return abandon(session, cause.status());
    }
    try_next_server(session, cause.status());
}

void xqnath::turn::try_next_server(xq_turn_session *session, xq_status status)
{
    session->last_status = status;
    if (session->servers.size() <= 1)
        return abandon(session, status);

    XQ_LOG(4, session->name(), "Trying next server");
    session->servers.erase(0);
    set_state(session, XQ_TURN_STATE_RESOLVED);
}

xq_status xqnath::turn::create_request(xq_turn_session *session, std::uint16_t method, unsent_tx_data *out)
{
    return xq_stun_session_create_req(session->stun, method, XQ_STUN_MAGIC, nullptr, out->out());
}

xq_status xqnath::turn::send_request(xq_turn_session *session, unsent_tx_data request, void *token)
{
    const bool retransmit = session->conn_type == XQ_TURN_TP_UDP;
    return without_pending(
        xq_stun_session_send_msg(session->stun, token, false, retransmit, session->server(), request.release()));
}

void xq_turn_session::on_group_gone()
{
    XQ_LOG(4, name(), "TURN client session destroyed");
}

const char *xq_turn_state_name(xq_turn_state state)
{
    static constexpr const char *names[] = {"Null",  "Resolving",    "Resolved",    "Allocating",
                                            "Ready", "Deallocating", "Deallocated", "Destroying"};
    return xqnath::name_of(state, names);
}

void xq_turn_alloc_param_default(xq_turn_alloc_param *param)
{
    *param = {};
}

void xq_turn_alloc_param_copy(xq_turn_alloc_param *out, const xq_turn_alloc_param &param)
{
    *out = param;
}

xq_status xq_turn_sess_create(const xq_stun_config &cfg, const char *name, int family, xq_turn_tp_type conn_type,
                              xq_group_lock *group_lock, const xq_turn_session_cb &callbacks, void *user_data,
                              xq_turn_session **out)
{
    if (!cfg.pool_factory || !callbacks.on_send_pkt || !out)
        return XQ_EINVAL;

    xq_turn_session *session = nullptr;
    XQ_TRY(xqnath::create_member(cfg.pool_factory, name ? name : "turn%p", session_pool, group_lock, &session));
    xq::owned<xq_turn_session, destroy> half_built{session};

    session->callbacks = callbacks;
    session->user_data = user_data;
    session->family = family;
    session->conn_type = conn_type;
    session->timer_heap = cfg.timer_heap;
    session->permissions_by_host = xq_hash_create(session->pool, table_buckets);
    session->channels_by_peer = xq_hash_create(session->pool, table_buckets);
    session->channels_by_number = xq_hash_create(session->pool, table_buckets);
    std::ranges::generate(session->indication_id, xq_random_u32);
    xq_timer_entry_init(&session->timer, no_timer, session, on_timer);

    XQ_TRY(xq_stun_session_create(cfg, session->name(), stun_callbacks, false, session->group_lock, &session->stun));
    xq_stun_session_set_user_data(session->stun, session);

    XQ_LOG(4, session->name(), "TURN client session created");
    *out = half_built.release();
    return XQ_SUCCESS;
}

xq_status xq_turn_sess_shutdown(xq_turn_session *session)
{
    if (!session)
        return XQ_EINVAL;
    xq::lock_guard guard{session->group_lock};
    shut_down(session, XQ_SUCCESS);
    return XQ_SUCCESS;
}

xq_status xq_turn_sess_destroy(xq_turn_session *session, xq_status last_status)
{
    if (!session)
        return XQ_EINVAL;
    xq::lock_guard guard{session->group_lock};
    abandon(session, last_status);
    return XQ_SUCCESS;
}

xq_status xq_turn_sess_set_server(xq_turn_session *session, xq_str domain, std::uint16_t default_port,
                                  xq_dns_resolver *resolver)
{
    if (!session || domain.empty())
        return XQ_EINVAL;
    xq::lock_guard guard{session->group_lock};
    if (session->state != XQ_TURN_STATE_NULL)
        return XQ_EINVALIDOP;

    const xq_status status = resolver && !xqnath::is_numeric_address(session->family, domain)
                                 ? resolve_service(session, domain, default_port, resolver)
                                 : resolve_host(session, domain, default_port);
    if (status != XQ_SUCCESS && set_state(session, XQ_TURN_STATE_NULL) && session->pending_destroy)
        shut_down(session, status);
    return status;
}

xq_status xq_turn_sess_set_credential(xq_turn_session *session, const xq_stun_auth_cred &cred)
{
    if (!session)
        return XQ_EINVAL;
    xq_stun_session_set_credential(session->stun, XQ_STUN_AUTH_LONG_TERM, &cred);
    return XQ_SUCCESS;
}

xq_status xq_turn_sess_alloc(xq_turn_session *session, const xq_turn_alloc_param *param)
{
    if (!session)
        return XQ_EINVAL;
    xq::lock_guard guard{session->group_lock};
    if (session->state != XQ_TURN_STATE_RESOLVING && session->state != XQ_TURN_STATE_RESOLVED)
        return XQ_EINVALIDOP;

    if (param)
        session->alloc_param = *param;
    session->pending_alloc = session->state == XQ_TURN_STATE_RESOLVING;
    if (!session->pending_alloc)
        return send_allocate(session);
    XQ_LOG(4, session->name(), "Pending ALLOCATE in state %s", xq_turn_state_name(session->state));
    return XQ_SUCCESS;
}

xq_status xq_turn_sess_get_info(xq_turn_session *session, xq_turn_session_info *info)
{
    if (!session || !info)
        return XQ_EINVAL;
    xq::lock_guard guard{session->group_lock};

    *info = {
        .state = session->state,
        .last_status = session->last_status,
        .conn_type = session->conn_type,
        .server = session->server(),
        .mapped_addr = session->mapped_addr,
        .relay_addr = session->relay_addr,
        .lifetime = std::max(0s, std::chrono::seconds{(session->refresh_due - xq_monotonic_time_get()).sec}),
    };
    return XQ_SUCCESS;
}

void xq_turn_sess_set_log(xq_turn_session *session, unsigned flags)
{
    xq_stun_session_set_log(session->stun, flags);
}

void xq_turn_sess_set_user_data(xq_turn_session *session, void *user_data)
{
    xq::lock_guard guard{session->group_lock};
    session->user_data = user_data;
}

void *xq_turn_sess_get_user_data(const xq_turn_session *session)
{
    return session->user_data;
}
