/*
 * Sends requests and responses without a transaction and reports the outcome to an observer. A
 * send state in the message's own pool carries the observer, transport and address through the
 * steps: resolve unless the address is known, acquire a transport, transmit, conclude. A
 * transmission gives its outcome at once or stays pending, and then a callback picks it up under
 * the observer's lock. Requests go on through the remaining addresses, while responses get one
 * attempt. Once an attempt is pending, or conclude has returned false, the state may be gone and
 * must not be touched.
 */
#include <xqsip/endpoint/stateless_send.hpp>

#include <xq/lock_guard.hpp>
#include <xq/log.hpp>
#include <xqsip/endpoint/message_builder.hpp>

#include <algorithm>

namespace {

constexpr const char *sender = "endpoint";

/// RFC 3261 18.1.1: a longer request risks being fragmented.
constexpr unsigned udp_size_threshold = 1300;

/// The outcome of an attempt: bytes sent or a negated status; none while it is pending.
using outcome = std::optional<xq_ssize>;

// Adds no reference to the tx data: the state uses the caller's, which conclude drops at the end.
// Only the lock gets a new one.
xqsip_send_state *begin(xqsip_endpoint *endpoint, xqsip_tx_data *tdata, const xqsip_send_observer &observer)
{
    auto *state = xq::pool_new<xqsip_send_state>(tdata->pool, observer, endpoint, tdata);
    state->observers_reference.hold(observer.lock);
    return state;
}

void release_transport(xqsip_send_state *state)
{
    const xqsip::transport_ref released{std::exchange(state->transport, nullptr)};
}

/// Tells the observer of an attempt and says whether to make another. If not, the state is gone with its tx data.
bool conclude(xqsip_send_state *state, xq_ssize sent, bool more_addresses = false)
{
    const xqsip_send_observer observer = state->observer;
    // Zero bytes count as a failure too. Without a callback nobody can agree to another attempt,
    // so the send ends here.
    const bool can_go_on = sent <= 0 && more_addresses && observer.callback;
    bool go_on = can_go_on;
    if (observer.callback)
        observer.callback(state, sent, &go_on);
    // Comes after the callback, which can still look at the transport of the attempt, and before
    // the next attempt, which stores its own.
    release_transport(state);
    // Both are tested because a callback may set the flag although no address is left.
    if (can_go_on && go_on)
        return true;

    // The state goes with the tx data, and the lock that guards that must outlive it.
    const xq::group_ref kept = state->observers_reference.take();
    xqsip_tx_data_dec_ref(state->tdata);
    return false;
}

/// Once this is pending, another thread may be concluding it.
outcome transmit(xqsip_send_state *state, xqsip_tp_send_callback on_sent)
{
    const xq_status status = xqsip_transport_send(state->transport, state->tdata, state->addr, state, on_sent);
    if (status == XQ_EPENDING)
        return std::nullopt;
    // Negating keeps failures apart from sizes: a text of 480 bytes gives 480, and a status of 5
    // gives -5.
    return status == XQ_SUCCESS ? state->tdata->text.len : -status;
}

xq_status acquire_for_current_address(xqsip_send_state *state)
{
    const xqsip_tx_dest_info &destination = state->tdata->dest_info;
    const xqsip_server_address &server = destination.addr[destination.cur_addr];
    state->addr = server.addr;
    return xqsip_endpt_acquire_transport(state->endpoint, server.type, server.addr, state->tdata->tp_sel,
                                         &state->transport);
}

/// RFC 5923: asks the peer to send its own requests over this connection.
void mark_alias(xq_pool *pool, xqsip_via_hdr *via, bool wanted)
{
    // The Via is reused from one attempt to the next, so a parameter added for TCP has to go again
    // when the send falls back to UDP, and must not be added twice.
    xqsip_param *alias = xqsip_param_find(via->other_params, "alias");
    if (wanted && !alias)
        xqsip_param_add(pool, via->other_params, "alias");
    else if (!wanted && alias)
        xq_list_erase(alias);
}

void fill_via(xqsip_tx_data *request, const xqsip_transport *transport)
{
    // The override holds for the one transport it was set for; after a failover to another, that
    // transport's own name is used.
    const bool overridden = !request->via_addr.host.empty() && request->via_tp == transport;
    const xqsip_host_port &sent_by = overridden ? request->via_addr : transport->local_name;

    xqsip_via_hdr *via = xqsip::ensure_via_branch(request);
    via->transport = transport->type_name;
    // The request may outlive the transport, whose reference is released after the attempt, so the
    // host is copied into the request's pool.
    via->sent_by = {xq_str_dup(request->pool, sent_by.host), sent_by.port};
    via->rport = xqsip_cfg().disable_rport ? -1 : 0;
    if (xqsip_cfg().add_alias_param)
        mark_alias(request->pool, via, transport->is_reliable());
    // Text printed before, by the size check or an earlier attempt, holds the old Via and must not
    // be sent.
    xqsip_tx_data_invalidate_msg(request);
}

void on_request_sent(void *token, xqsip_tx_data *, xq_ssize sent);

outcome attempt_request(xqsip_send_state *state)
{
    // Failing to get a transport counts as a failed attempt, so fail_over moves on to the next
    // address.
    if (const xq_status status = acquire_for_current_address(state))
        return -status;
    fill_via(state->tdata, state->transport);
    return transmit(state, on_request_sent);
}

/// Goes from address to address until an attempt is pending or the last.
void fail_over(xqsip_send_state *state, outcome last)
{
    while (last) {
        xqsip_tx_dest_info &destination = state->tdata->dest_info;
        // On false the state is gone with its tx data, hence the return without another look at
        // it. With three addresses, cur_addr 1 still leaves one to try, and 2 does not.
        if (!conclude(state, *last, destination.cur_addr + 1 < destination.addr.size()))
            return;
        ++destination.cur_addr;
        last = attempt_request(state);
    }
}

void on_request_sent(void *token, xqsip_tx_data *, xq_ssize sent)
{
    auto *state = static_cast<xqsip_send_state *>(token);
    xq::lock_guard guard{state->observer.lock};
    fail_over(state, sent);
}

/// The servers that remain, as far as there is room: first each over TCP, then each as it was.
void prefer_tcp(xqsip_tx_dest_info &destination)
{
    const xqsip_server_addresses original = std::exchange(destination.addr, {});
    const auto remaining = std::span{original}.subspan(std::exchange(destination.cur_addr, 0));
    // Each server is listed twice, so only half the capacity can be taken. With A and B left, the
    // list becomes A over TCP, B over TCP, A, B, and cur_addr starts again at 0.
    const auto servers = remaining.first(std::min(remaining.size(), original.capacity() / 2));

    for (xqsip_server_address server : servers) {
        server.type = XQSIP_TRANSPORT_TCP;
        destination.addr.push_back(server);
    }
    for (const xqsip_server_address &server : servers)
        destination.addr.push_back(server);
}

xq_status switch_to_tcp_if_large(xqsip_tx_data *request)
{
    // A list that prefer_tcp has rewritten starts with TCP, so sending the same request again does
    // not double it once more.
    if (xqsip_cfg().disable_tcp_switch || request->dest_info.addr.front().type != XQSIP_TRANSPORT_UDP)
        return XQ_SUCCESS;

    XQ_TRY(xqsip_tx_data_encode(request));
    if (request->text.size() >= udp_size_threshold) {
        XQ_LOG(5, sender, "%s exceeds UDP size threshold (%u), sending with TCP", xqsip_tx_data_get_info(request),
               udp_size_threshold);
        prefer_tcp(request->dest_info);
    }
    return XQ_SUCCESS;
}

void send_request(xqsip_send_state *state)
{
    // A request that cannot be printed ends the send, whatever addresses remain, as conclude is
    // not told of any.
    if (const xq_status status = switch_to_tcp_if_large(state->tdata))
        conclude(state, -status);
    else
        fail_over(state, attempt_request(state));
}

void on_response_sent(void *token, xqsip_tx_data *, xq_ssize sent)
{
    auto *state = static_cast<xqsip_send_state *>(token);
    xq::lock_guard guard{state->observer.lock};
    conclude(state, sent);
}

/// A response tries its first address only.
void send_response(xqsip_send_state *state)
{
    const xq_status status = acquire_for_current_address(state);
    // Tests whether there is an outcome, not its value; a pending send has none and is left to
    // on_response_sent.
    if (const outcome result = status == XQ_SUCCESS ? transmit(state, on_response_sent) : -status)
        conclude(state, *result);
}

void on_resolved(xq_status status, void *token, const xqsip_server_addresses *addresses)
{
    auto *state = static_cast<xqsip_send_state *>(token);
    // With an address as host this runs inside the caller's own call, which already holds the
    // lock, so the same thread must be able to take it twice.
    xq::lock_guard guard{state->observer.lock};
    if (status != XQ_SUCCESS) {
        conclude(state, -status);
        return;
    }

    xqsip_tx_data *tdata = state->tdata;
    tdata->dest_info.addr = *addresses;
    tdata->dest_info.cur_addr = 0;
    if (tdata->msg->type == XQSIP_REQUEST_MSG)
        send_request(state);
    else
        send_response(state);
}

void resolve_and_send(xqsip_send_state *state, xqsip_host_info destination)
{
    // The send may be over, and have dropped its reference, before the resolver is done with the pool.
    const xqsip::tdata_ref tdata = xqsip::share(state->tdata);
    destination.addr.host = tdata->dest_info.name = xq_str_dup(tdata->pool, destination.addr.host);
    xqsip_endpt_resolve(state->endpoint, tdata->pool, destination, state, on_resolved);
}

} // namespace

xq_status xqsip_endpt_send_request_stateless(xqsip_endpoint *endpoint, xqsip_tx_data *request,
                                             const xqsip_send_observer &observer)
{
    if (!endpoint)
        return XQ_EINVAL;
    xqsip_host_info destination;
    // Has to come before begin: a bad route returns with no state made and the caller's reference
    // untouched. Later failures go to the observer while the call returns success.
    XQ_TRY(xqsip_process_route_set(request, &destination));

    xqsip_send_state *state = begin(endpoint, request, observer);
    if (request->dest_info.addr.empty()) {
        resolve_and_send(state, destination);
    } else {
        XQ_LOG(5, sender, "%s: skipping target resolution because address is already set",
               xqsip_tx_data_get_info(request));
        send_request(state);
    }
    return XQ_SUCCESS;
}

xq_status xqsip_endpt_send_response(xqsip_endpoint *endpoint, const xqsip_response_addr &address,
                                    xqsip_tx_data *response, const xqsip_send_observer &observer)
{
    if (!endpoint || !response)
        return XQ_EINVAL;
    if (response->msg->type != XQSIP_RESPONSE_MSG)
        return XQSIP_ENOTRESPONSEMSG;

    xqsip_send_state *state = begin(endpoint, response, observer);
    if (!address.transport) {
        resolve_and_send(state, address.dst_host);
        return XQ_SUCCESS;
    }

    // Takes a reference of its own and hands it to the state, so that release_transport has one to
    // give back.
    state->transport = xqsip::share(address.transport).release();
    state->addr = address.addr;
    const outcome result = transmit(state, on_response_sent);
    // Failed at once: the caller keeps its tx data and the observer hears nothing, so conclude is
    // bypassed and only what the state took is given back. The second negation restores the
    // status, -5 to 5.
    if (result && *result < 0) {
        release_transport(state);
        state->observers_reference.drop();
        return static_cast<xq_status>(-*result);
    }
    if (result)
        conclude(state, *result);
    return XQ_SUCCESS;
}

xq_status xqsip_endpt_send_response_to_source(xqsip_endpoint *endpoint, const xqsip_rx_data *request,
                                              xqsip_tx_data *response, const xqsip_send_observer &observer)
{
    if (!response)
        return XQ_EINVAL;

    // Holds the caller's reference so that each early return below drops it.
    xqsip::tdata_ref unsent{response};
    xqsip_response_addr address;
    XQ_TRY(xqsip_get_response_addr(response->pool, request, &address));
    XQ_TRY(xqsip_endpt_send_response(endpoint, address, response, observer));
    // The send has taken the reference over and may have used it up already, so it is let go here
    // without being dropped.
    unsent.release();
    return XQ_SUCCESS;
}
