// Building and sending a REGISTER, at the owner's wish or to refresh.
#include <xqsip-session/registration_internal.hpp>

#include <xq/log.hpp>
#include <xq/random.hpp>
#include <xqsip/endpoint/message_builder.hpp>
#include <xqsip/transaction/stateful_send.hpp>

#include <algorithm>

namespace xqsip::regc {
namespace {

constexpr int transaction_timeout_ms = 33000;
constexpr std::chrono::seconds min_refresh_delay{5};
constexpr int refresh_timer_id = 1;

/// All that registering and unregistering have in common.
xq_status create_request(xqsip_regc &regc, tdata_ref &request)
{
    if (!regc.call_id)
        return XQSIP_ENOTINITIALIZED;

    const xqsip_request_headers parts{
        .target = regc.server, .from = regc.from, .to = regc.to, .call_id = regc.call_id, .cseq = regc.cseq};
    XQ_TRY(xqsip_endpt_create_request_from_hdr(regc.endpoint, xqsip_get_register_method(), parts, request.out()));
    XQ_TRY(xqsip_auth_clt_init_req(&regc.auth, request.get()));

    // The copies are deep, since the transaction may outlive the client.
    insert_route_set(request.get(), regc.route_set);
    add_content(request.get(), &regc.extra_headers, nullptr);
    regc.bindings.add_to(*request, request->msg->headers.head());
    cancel_refresh(regc);
    return XQ_SUCCESS;
}

xq_status create_register(xqsip_regc &regc, tdata_ref &request)
{
    XQ_TRY(create_request(regc, request));
    if (regc.expires_to_ask)
        request->msg->headers.push_back(xqsip_expires_hdr_create(request->pool, *regc.expires_to_ask));
    if (const auto *allow = xqsip_endpt_get_capability(regc.endpoint, XQSIP_H_ALLOW))
        request->msg->headers.push_back(xqsip_hdr_clone(request->pool, allow));
    regc.expires_requested = 1;
    return XQ_SUCCESS;
}

xq_status create_unregister(xqsip_regc &regc, tdata_ref &request)
{
    XQ_TRY(create_request(regc, request));
    request->msg->headers.push_back(xqsip_expires_hdr_create(request->pool, 0));
    // RFC 3261 10.2.1.1: a contact's own expiry would override that header.
    for (auto &contact : headers_of<xqsip_contact_hdr>{request->msg->headers, XQSIP_H_CONTACT})
        contact.expires = std::min(contact.expires, 0);
    regc.expires_requested = 0;
    return XQ_SUCCESS;
}

void begin_operation(xqsip_regc &regc, xqsip_tx_data &request, xqsip_cseq_hdr &cseq)
{
    cseq.number = ++regc.cseq;
    xqsip_tx_data_invalidate_msg(&request);
    xqsip_tx_data_set_transport(&request, regc.selector);
    if (!regc.via_address.host.empty())
        xqsip_tx_data_set_via_sent_by(&request, regc.via_address, regc.via_transport);

    const auto *expires = xqsip_msg_find_hdr<xqsip_generic_int_hdr>(request.msg, XQSIP_H_EXPIRES);
    regc.operation = expires && expires->value == 0 ? operation::unregistering : operation::registering;
    if (expires && expires->value != 0)
        regc.expires_requested = expires->value;
}

xq_status start_transaction(xqsip_regc &regc, xqsip_tx_data *request)
{
    const busy_section busy{regc};
    return xqsip_endpt_send_request_stateful(regc.endpoint, share(request).release(), transaction_timeout_ms, &regc,
                                             on_outcome);
}

std::chrono::seconds refresh_delay(const xqsip_regc &regc, std::int32_t expiration)
{
    auto delay = std::chrono::seconds{expiration} - regc.delay_before_refresh;
    if (regc.expires != XQSIP_REGC_EXPIRATION_NOT_SPECIFIED)
        delay = std::min(delay, std::chrono::seconds{regc.expires});
    delay = std::max(delay, min_refresh_delay);

    if (xq_rand() % XQSIP_REGC_RANDOM_REFRESH_ODDS == 0)
        return std::chrono::seconds{xq_rand()} % (2 * delay);
    return delay;
}

bool is_unregistration(const xqsip_tx_data &request)
{
    const auto *expires = xqsip_msg_find_hdr<xqsip_generic_int_hdr>(request.msg, XQSIP_H_EXPIRES);
    return expires && expires->value == 0;
}

} // namespace

xq_status send(xqsip_regc &regc, tdata_ref request)
{
    // RFC 3261 10.2: one REGISTER at a time. A removal must not be lost to a refresh under way, since the binding would
    // then outlive its owner by up to its whole expiry.
    if (regc.operation == operation::registering && is_unregistration(*request)) {
        XQ_LOG(4, log_sender, "Unregistration deferred until the pending transaction ends");
        const tdata_ref replaced{std::exchange(regc.deferred_unregistration, request.release())};
        return XQ_SUCCESS;
    }
    if (regc.operation != operation::idle) {
        XQ_LOG(4, log_sender, "Unable to send request, regc has another transaction pending");
        return XQSIP_EBUSY;
    }
    auto *cseq = xqsip_msg_find_hdr<xqsip_cseq_hdr>(request->msg, XQSIP_H_CSEQ);
    if (!cseq)
        return XQSIP_EMISSINGHDR;

    begin_operation(regc, *request, *cseq);
    const std::int32_t number = regc.cseq;
    // Adopted by on_outcome(), which runs exactly once if a transaction could be made.
    xq::group_ref for_outcome{regc.lock};
    const xq_status status = start_transaction(regc, request.get());
    const bool still_under_way = regc.operation != operation::idle && regc.cseq == number;

    if (status != XQ_SUCCESS) {
        XQ_LOG(4, log_sender, "Error sending request, status=%d", status);
        // Without a transaction no outcome will ever end the operation, nor take over its reference.
        if (still_under_way) {
            regc.operation = operation::idle;
            send_deferred_unregistration(regc);
            return status;
        }
    } else if (still_under_way) {
        set_last_transport(regc, xqsip_tx_data_get_transport(request.get()));
    }
    for_outcome.release();
    return status;
}

void send_deferred_unregistration(xqsip_regc &regc)
{
    if (!regc.deferred_unregistration || regc.operation != operation::idle)
        return;
    // What the registration just ended may have granted is to be removed, not refreshed.
    cancel_refresh(regc);
    regc.expires_requested = 0;
    if (const xq_status status = send(regc, tdata_ref{std::exchange(regc.deferred_unregistration, nullptr)});
        status != XQ_SUCCESS)
        report(regc, outcome_of(regc, status, XQSIP_SC_BAD_REQUEST, xq::status_text{status}.c_str(), nullptr));
}

xq_status register_again(xqsip_regc &regc)
{
    tdata_ref request;
    XQ_TRY(create_register(regc, request));
    return send(regc, std::move(request));
}

void set_last_transport(xqsip_regc &regc, transport_ref transport)
{
    const transport_ref previous{std::exchange(regc.last_transport, transport.release())};
}

void schedule_refresh(xqsip_regc &regc, std::int32_t expiration)
{
    // A deferred unregistration is about to remove what was granted.
    if (!regc.auto_refresh || expiration <= 0 || regc.deferred_unregistration)
        return;

    const std::chrono::seconds delay = refresh_delay(regc, expiration);
    regc.next_refresh = xq_monotonic_time_get() + delay;
    xqsip_endpt_schedule_timer(regc.endpoint, &regc.refresh_timer, delay, refresh_timer_id, regc.lock);
}

void on_refresh_timer(xq_timer_heap *, xq_timer_entry *entry)
{
    auto &regc = *static_cast<xqsip_regc *>(entry->user_data);
    xq::lock_guard guard{regc.lock};
    if (!xq_timer_entry_claim(entry))
        return;

    regc.auto_refresh = true;
    if (const xq_status status = register_again(regc); status != XQ_SUCCESS)
        report(regc, outcome_of(regc, status, XQSIP_SC_BAD_REQUEST, xq::status_text{status}.c_str(), nullptr));
}

void cancel_refresh(xqsip_regc &regc)
{
    xqsip_endpt_cancel_timer(regc.endpoint, &regc.refresh_timer);
}

} // namespace xqsip::regc

xq_status xqsip_regc_register(xqsip_regc *regc, bool auto_refresh, xqsip_tx_data **out)
{
    if (!regc || !out)
        return XQ_EINVAL;

    xq::lock_guard guard{regc->lock};
    xqsip::tdata_ref request;
    XQ_TRY(xqsip::regc::create_register(*regc, request));
    regc->auto_refresh = auto_refresh;
    *out = request.release();
    return XQ_SUCCESS;
}

xq_status xqsip_regc_unregister(xqsip_regc *regc, xqsip_tx_data **out)
{
    if (!regc || !out)
        return XQ_EINVAL;

    xq::lock_guard guard{regc->lock};
    xqsip::tdata_ref request;
    XQ_TRY(xqsip::regc::create_unregister(*regc, request));
    *out = request.release();
    return XQ_SUCCESS;
}

xq_status xqsip_regc_send(xqsip_regc *regc, xqsip_tx_data *request)
{
    xqsip::tdata_ref consumed{request};
    if (!regc || !request)
        return XQ_EINVAL;

    xq::lock_guard guard{regc->lock};
    return xqsip::regc::send(*regc, std::move(consumed));
}
