// What the registration client does when a REGISTER's transaction has its final code.
#include <xqsip-session/registration_internal.hpp>

#include <xq/log.hpp>
#include <xqsip/transaction/transaction.hpp>

namespace xqsip::regc {
namespace {

/// RFC 3261 10.2.1.1.
constexpr std::int32_t default_expiration = 3600;
/// For a 423 that does not tell: only intervals below one hour may be refused (RFC 3261 10.3).
constexpr std::int32_t guessed_min_expires = 3601;

xqsip_regc_cbparam outcome_of(xqsip_regc &regc, xq_status status, const xqsip_event &event)
{
    return regc::outcome_of(regc, status, event.tsx->status_code, event.tsx->status_text, event.rdata);
}

/// Whether the hook has replaced the contacts.
bool consult_hook(xqsip_regc &regc, const xqsip_event &event)
{
    const xqsip_regc_tsx_cb hook = regc.hook;
    if (!hook || regc.destroyed())
        return false;

    xqsip_regc_tsx_cb_param param{.cbparam = outcome_of(regc, XQ_SUCCESS, event)};
    {
        const busy_section busy{regc};
        hook(param);
    }
    if (!param.contacts)
        return false;

    if (!xqsip_code_is_success(event.tsx->status_code))
        regc.bindings.forget_those_without_expiry();
    return regc.bindings.replace(*param.contacts) == XQ_SUCCESS;
}

/// Contacts that the request removes stay in it.
void renew_contacts(xqsip_regc &regc, xqsip_tx_data &request)
{
    xq_list_node *place = request.msg->headers.head();
    for (auto &contact : headers_of<xqsip_contact_hdr>{request.msg->headers, XQSIP_H_CONTACT}) {
        if (contact.expires != 0) {
            place = contact.next;
            xq_list_erase(&contact);
        }
    }
    regc.bindings.add_to(request, place);
}

xq_status answer_challenge(xqsip_regc &regc, const xqsip_event &event, bool contacts_changed)
{
    xqsip_tx_data *challenged = event.tsx->last_tx;
    if (contacts_changed)
        renew_contacts(regc, *challenged);

    tdata_ref request;
    XQ_TRY(xqsip_auth_clt_reinit_req(&regc.auth, event.rdata, challenged, request.out()));
    return send(regc, std::move(request));
}

/// The binding time to ask for after a 423, unless asking again is pointless.
std::optional<std::int32_t> longer_expiry(const xqsip_regc &regc, const xqsip_msg &response)
{
    const auto *min_expires = xqsip_msg_find_hdr<xqsip_generic_int_hdr>(&response, XQSIP_H_MIN_EXPIRES);
    if (!min_expires && regc.expires_to_ask == guessed_min_expires) {
        XQ_LOG(4, log_sender, "Registration failed: 423 response without Min-Expires header is invalid");
        return std::nullopt;
    }

    const std::int32_t wanted = min_expires ? min_expires->value : guessed_min_expires;
    if (wanted <= regc.expires_to_ask.value_or(0)) {
        XQ_LOG(4, log_sender, "Registration failed: invalid Min-Expires header value in response");
        return std::nullopt;
    }
    return wanted;
}

void report_success(xqsip_regc &regc, const xqsip_event &event, operation ended)
{
    const xqsip_msg &response = *event.rdata->msg_info.msg;
    xqsip_regc_cbparam outcome = outcome_of(regc, XQ_SUCCESS, event);
    for (const auto &contact : headers_of<xqsip_contact_hdr>{response.headers, XQSIP_H_CONTACT})
        if (contact.uri)
            outcome.contacts.push_back(&contact);

    const std::int32_t asked = regc.expires_to_ask.value_or(default_expiration);
    outcome.expiration = ended == operation::registering ? regc.bindings.granted_by(response).value_or(asked) : 0;
    schedule_refresh(regc, outcome.expiration);
    regc.expires = outcome.expiration;
    report(regc, outcome);
}

void report_failure(xqsip_regc &regc, const xqsip_event &event)
{
    regc.expires = XQSIP_REGC_EXPIRATION_NOT_SPECIFIED;
    report(regc, outcome_of(regc, XQ_SUCCESS, event));
}

void report_unless_retried(xqsip_regc &regc, const xqsip_event &event, xq_status retry_status)
{
    if (retry_status != XQ_SUCCESS)
        report(regc, outcome_of(regc, retry_status, event));
}

void on_interval_too_brief(xqsip_regc &regc, const xqsip_event &event)
{
    const std::optional<std::int32_t> longer = longer_expiry(regc, *event.rdata->msg_info.msg);
    if (!longer)
        return report_failure(regc, event);
    regc.expires_to_ask = longer;
    report_unless_retried(regc, event, register_again(regc));
}

void handle_outcome(xqsip_regc &regc, const xqsip_event &event)
{
    const operation ended = std::exchange(regc.operation, operation::idle);
    set_last_transport(regc, share(event.tsx->transport));
    const bool contacts_changed = ended == operation::registering && consult_hook(regc, event);

    // A destroyed client still answers challenges, or its last unregistration would remove nothing.
    const int code = event.rdata ? event.tsx->status_code : 0;
    if (xqsip_code_is_challenge(code))
        report_unless_retried(regc, event, answer_challenge(regc, event, contacts_changed));
    else if (regc.destroyed())
        return;
    else if (xqsip_code_is_success(code))
        report_success(regc, event, ended);
    else if (code == XQSIP_SC_INTERVAL_TOO_BRIEF && ended == operation::registering)
        on_interval_too_brief(regc, event);
    else
        report_failure(regc, event);
}

} // namespace

xqsip_regc_cbparam outcome_of(xqsip_regc &regc, xq_status status, int code, xq_str reason, xqsip_rx_data *response)
{
    return {&regc, regc.token, status, code, reason, response, regc.expires_requested};
}

void report(xqsip_regc &regc, const xqsip_regc_cbparam &outcome)
{
    if (const xqsip_regc_cb callback = regc.callback) {
        const busy_section busy{regc};
        callback(outcome);
    }
}

void on_outcome(void *token, xqsip_event *event)
{
    auto &regc = *static_cast<xqsip_regc *>(token);
    xq::lock_guard guard{regc.lock};
    const xq::group_ref transaction_reference = xq::group_ref::adopt(regc.lock);
    handle_outcome(regc, *event);
    send_deferred_unregistration(regc);
}

} // namespace xqsip::regc
