#include <xqsua/account/registration.hpp>

#include <xq/log.hpp>
#include <xqsua/account/keep_alive.hpp>
#include <xqsua/account/nat_rewrite.hpp>
#include <xqsua/account/observer.hpp>
#include <xqsua/account/registered_contact.hpp>
#include <xqsua/account/request.hpp>
#include <xqsua/account/retry.hpp>
#include <xqsua/account/service_route.hpp>
#include <xqsua/account/table.hpp>
#include <xqsua/core/library.hpp>
#include <xqsua/core/lock.hpp>
#include <xqsua/core/msg_data.hpp>
#include <xqsua/core/timer.hpp>
#include <xqsua/core/transport.hpp>

namespace xqsua {
namespace {

constexpr const char *sender = account_sender;

/// Null for a result of a client that the account has dropped since.
xqsua_acc *account_of(const xqsip_regc_cbparam &result)
{
    auto *account = static_cast<xqsua_acc *>(result.token);
    return account->registration.client == result.regc ? account : nullptr;
}

/// True when the registrar sees us elsewhere than the Contact says, and another REGISTER has been sent to mend that.
bool register_public_contact(xqsua_acc &account, const xqsip_rx_data *response)
{
    registration_state &registration = account.registration;
    // Once per result: behind a NAT that maps every request anew there would be no end to it. Nor when the result is
    // that of a registration that an unregistration has overtaken: a new one would outlive it.
    if (registration.contact_rewritten || !registration.wanted)
        return false;

    const unsigned method =
        account.cfg().contact_rewrite_method & (XQSUA_CONTACT_REWRITE_UNREGISTER | XQSUA_CONTACT_REWRITE_REPLACE);
    const xq_str contact = learn_public_address(account, response, method);
    if (contact.empty())
        return false;

    if (method & XQSUA_CONTACT_REWRITE_UNREGISTER) {
        set_registration(account, false);
        drop_registration(account);
        registration.contact = contact.view();
    } else {
        const xq_str carried = adopt_contact(account, response->tp_info.pool, contact);
        logged(sender, "Unable to create/send REGISTER", xqsip_regc_update_contact(registration.client, {&carried, 1}));
    }

    registration.contact_rewritten = true;
    if (set_registration(account, true) != XQ_SUCCESS)
        schedule_retry(account);
    return true;
}

void on_registered(xqsua_acc &account, const xqsip_regc_cbparam &result)
{
    account.registration.transport = result.rdata->tp_info.transport;
    update_service_route(account, result.rdata);
    XQ_LOG(3, sender, "%s: registration success, status=%d (%.*s), will re-register in %d seconds",
           std::string{account.cfg().id.view()}.c_str(), result.code, XQ_STR_ARG(result.reason), result.expiration);
    start_keep_alive(account, result.rdata);
    observer.on_ready(account);
}

void on_unregistered(xqsua_acc &account)
{
    drop_registration(account);
    account.registration.transport = nullptr;
    XQ_LOG(3, sender, "%s: unregistration success", std::string{account.cfg().id.view()}.c_str());
}

void on_failed(xqsua_acc &account, const xqsip_regc_cbparam &result)
{
    if (result.status != XQ_SUCCESS)
        xqsua_perror(sender, "SIP registration error", result.status);
    else
        XQ_LOG(2, sender, "SIP registration failed, status=%d (%.*s)", result.code, XQ_STR_ARG(result.reason));
    drop_registration(account);
    schedule_retry(account);
}

/// False when the result has been overtaken by another REGISTER, and is not worth reporting.
bool handle_result(xqsua_acc &account, const xqsip_regc_cbparam &result)
{
    if (result.status != XQ_SUCCESS || !xqsip_code_is_success(result.code) || !result.rdata) {
        on_failed(account, result);
        return true;
    }

    cancel_timer(account.retry_timer);
    account.registration.retry_count = 0;
    if (result.expiration <= 0) {
        on_unregistered(account);
        return true;
    }

    note_outbound_answer(account, result.rdata);
    if (register_public_contact(account, result.rdata))
        return false;
    on_registered(account, result);
    return true;
}

void on_result(const xqsip_regc_cbparam &result)
{
    const xq::log_indent indent;
    library_guard guard;
    xqsua_acc *account = account_of(result);
    if (!account)
        return;

    xqsip_regc_info client;
    xqsip_regc_get_info(result.regc, &client);
    if (!handle_result(*account, result))
        return;

    account->registration.last_error = result.status;
    account->registration.last_code = result.code;
    account->registration.contact_rewritten = false;
    const xqsua_acc_id id = account->index;
    guard.unlock();

    notify(callbacks().on_reg_state, id);
    notify(callbacks().on_reg_state2, id, xqsua_reg_info{&result, result.regc, client.interval != 0});
}

/// A challenge shows our public address as well as a 2xx does, and its answer can have the right Contact already.
void on_transaction_result(xqsip_regc_tsx_cb_param &param)
{
    const xqsip_regc_cbparam &result = param.cbparam;
    if (result.code < XQSIP_SC_BAD_REQUEST || !result.rdata)
        return;

    const library_guard guard;
    xqsua_acc *account = account_of(result);
    if (!account || account->registration.contact_rewritten ||
        !(account->cfg().contact_rewrite_method & XQSUA_CONTACT_REWRITE_ON_FAILURE))
        return;

    if (const xq_str contact = learn_public_address(*account, result.rdata, XQSUA_CONTACT_REWRITE_ON_FAILURE);
        !contact.empty())
        param.contacts = {{adopt_contact(*account, result.rdata->tp_info.pool, contact)}};
}

void configure_client(const xqsua_acc &account, xq_pool *scratch)
{
    xqsip_regc *client = account.registration.client;
    const xqsua_acc_config &cfg = account.cfg();

    xqsip_regc_set_reg_tsx_cb(client, on_transaction_result);
    xqsip_regc_set_transport(client, transport_selector(cfg.transport_id));
    xqsip_regc_set_via_sent_by(client, account.via(), account.seen.via_transport);
    xqsip_regc_set_delay_before_refresh(client, static_cast<std::uint32_t>(cfg.reg_delay_before_refresh.count()));
    xqsip_regc_set_prefs(client, cfg.auth_pref);
    if (!account.profile->credentials.empty())
        xqsip_regc_set_credentials(client, account.profile->credentials);

    xqsip_hdr_list routes;
    if (cfg.reg_use_proxy & XQSUA_REG_USE_OUTBOUND_PROXY)
        xqsip_hdr_list_shallow_clone(scratch, routes, library().outbound_routes);
    if (cfg.reg_use_proxy & XQSUA_REG_USE_ACC_PROXY)
        xqsip_hdr_list_shallow_clone(scratch, routes, account.profile->proxy_routes);
    xqsip_regc_set_route_set(client, routes);

    xqsip_hdr_list headers;
    xqsip_hdr_list_shallow_clone(scratch, headers, cfg.reg_headers);
    add_user_agent(scratch, headers);
    xqsip_regc_add_headers(client, headers);
}

xq_status create_client(xqsua_acc &account)
{
    const xqsua_acc_config &cfg = account.cfg();
    registration_state &registration = account.registration;
    if (cfg.reg_uri.empty()) {
        XQ_LOG(3, sender, "Registrar URI is not specified");
        return XQ_EINVALIDOP;
    }

    const xq::owned_pool scratch{xqsua_pool_create("tmpregc", 1024, 512)};
    if (!scratch)
        return XQ_ENOMEM;

    XQ_TRY(logged(sender, "Unable to create client registration",
                  xqsip_regc_create(xqsua_get_endpt(), &account, on_result, &registration.client)));
    xq::scope_exit undo{[&] { drop_registration(account); }};

    xq_str contact = xq_str_dup(scratch.get(), registration.contact);
    if (contact.empty())
        XQ_TRY(generate_contact(account, scratch.get(), &contact));
    contact = adopt_contact(account, scratch.get(), contact);
    XQ_TRY(logged(sender, "Client registration initialization error",
                  xqsip_regc_init(registration.client, cfg.reg_uri, cfg.id, cfg.id, {&contact, 1},
                                  static_cast<std::uint32_t>(cfg.reg_timeout.count()))));

    configure_client(account, scratch.get());
    announce_outbound(account, scratch.get());
    undo.dismiss();
    return XQ_SUCCESS;
}

xq_status send_request(xqsua_acc &account, bool renew)
{
    xqsip_regc *client = account.registration.client;
    xqsip_tx_data *request = nullptr;
    XQ_TRY(renew ? xqsip_regc_register(client, true, &request) : xqsip_regc_unregister(client, &request));
    set_via(account, request);
    return xqsip_regc_send(client, request);
}

void report_sent(xqsua_acc &account, bool renew)
{
    const xqsua_reg_info info{.regc = account.registration.client, .renew = renew};
    if (info.regc) {
        xqsip_regc_info client;
        xqsip_regc_get_info(info.regc, &client);
        account.registration.transport = client.transport;
    }

    notify(callbacks().on_reg_started, account.index, renew);
    notify(callbacks().on_reg_started2, account.index, info);
    XQ_LOG(4, sender, "Acc %d: %s sent", account.index, renew ? "Registration" : "Unregistration");
}

} // namespace

xq_status set_registration(xqsua_acc &account, bool renew)
{
    XQ_TRY(check_account(account.index));
    XQ_LOG(4, sender, "Acc %d: setting %sregistration..", account.index, renew ? "" : "un");
    const xq::log_indent indent;

    registration_state &registration = account.registration;
    cancel_timer(account.retry_timer);
    registration.wanted = renew;
    registration.transport = nullptr;

    if (renew) {
        if (!registration.client)
            XQ_TRY(logged(sender, "Unable to create registration", create_client(account)));
    } else if (registration.client) {
        observer.on_publishing_ended(account);
    } else {
        XQ_LOG(3, sender, "Currently not registered");
        return XQ_EINVALIDOP;
    }

    XQ_TRY(logged(sender, "Unable to create/send REGISTER", send_request(account, renew)));
    report_sent(account, renew);
    return XQ_SUCCESS;
}

void drop_registration(xqsua_acc &account)
{
    registration_state &registration = account.registration;
    if (registration.client)
        xqsip_regc_destroy(std::exchange(registration.client, nullptr));
    registration.contact.clear();
    registration.outbound = outbound_status::unknown;
    registration.announces_outbound = false;
    registration.contact_rewritten = false;
    account.seen.sdp_host.clear();
    stop_keep_alive(account);
}

} // namespace xqsua

xq_status xqsua_acc_set_registration(xqsua_acc_id id, bool renew)
{
    const xqsua::library_guard guard;
    XQ_TRY(xqsua::check_account(id));
    return xqsua::set_registration(xqsua::account_slot(id), renew);
}
