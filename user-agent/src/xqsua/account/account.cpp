#include <xqsua/account/account.hpp>

#include <xq/log.hpp>
#include <xqsua/account/contact.hpp>
#include <xqsua/account/observer.hpp>
#include <xqsua/account/registration.hpp>
#include <xqsua/account/table.hpp>
#include <xqsua/core/library.hpp>
#include <xqsua/core/lock.hpp>
#include <xqsua/core/timer.hpp>
#include <xqsua/core/transport.hpp>

using namespace xqsua;

namespace {

constexpr const char *sender = account_sender;

/// Below the default, so that an account which the user has configured wins.
constexpr int local_account_priority = -1;

void describe_registration(const xqsua_acc &account, xqsua_acc_info &info)
{
    const registration_state &registration = account.registration;
    info.has_registration = !account.cfg().reg_uri.empty();

    if (!info.has_registration) {
        info.status_text = registration.last_code ? "not registered" : "does not register";
    } else if (registration.last_code) {
        info.status = registration.last_code;
        info.status_text = xqsip_get_status_text(info.status);
        info.reg_last_error = registration.last_error;
    } else {
        info.status = XQSIP_SC_TRYING;
        info.status_text = "In Progress";
    }

    if (registration.client) {
        xqsip_regc_info client;
        xqsip_regc_get_info(registration.client, &client);
        info.expires = client.next_reg;
    }
}

} // namespace

xq_status xqsua_acc_add(const xqsua_acc_config &config, bool make_default, xqsua_acc_id *id)
{
    const library_guard guard;
    if (accounts_by_priority().full())
        return XQ_ETOOMANY;
    if (!find_transport(0))
        return XQ_EINVALIDOP;

    XQ_LOG(4, sender, "Adding account: id=%.*s", XQ_STR_ARG(config.id));
    const xq::log_indent indent;

    owned_profile profile;
    XQ_TRY(logged(sender, "Error adding account", create_profile(config, &profile)));
    xqsua_acc &account = enter_account(std::move(profile));
    if (make_default)
        xqsua_acc_set_default(account.index);
    if (id)
        *id = account.index;
    XQ_LOG(4, sender, "Account %.*s added with id %d", XQ_STR_ARG(config.id), account.index);

    if (config.reg_uri.empty())
        observer.on_ready(account);
    else if (config.register_on_acc_add)
        set_registration(account, true);
    return XQ_SUCCESS;
}

xq_status xqsua_acc_add_local(xqsua_transport_id transport, bool make_default, xqsua_acc_id *id)
{
    const library_guard guard;
    const transport_slot *slot = find_transport(transport);
    if (!slot)
        return XQ_EINVAL;

    xq::text_buffer<XQSIP_MAX_URL_SIZE> uri;
    uri << "<sip:";
    print_address(slot->published, slot->type, uri);
    uri << '>';

    xqsua_acc_config config;
    xqsua_acc_config_default(&config);
    config.id = uri.str();
    config.priority = local_account_priority;
    return xqsua_acc_add(config, make_default, id);
}

xq_status xqsua_acc_del(xqsua_acc_id id)
{
    const library_guard guard;
    XQ_TRY(check_account(id));
    XQ_LOG(4, sender, "Deleting account %d..", id);
    const xq::log_indent indent;

    xqsua_acc &account = account_slot(id);
    if (account.registration.client)
        set_registration(account, false);
    drop_registration(account);
    cancel_timer(account.retry_timer);
    observer.on_deleting(account);
    remove_account(account);

    XQ_LOG(4, sender, "Account id %d deleted", id);
    return XQ_SUCCESS;
}

xq_status xqsua_acc_get_config(xqsua_acc_id id, xq_pool *pool, xqsua_acc_config *config)
{
    const library_guard guard;
    const xqsua_acc *account = find_account(id);
    if (!account || !pool || !config)
        return XQ_EINVAL;

    xqsua_acc_config_dup(pool, config, account->cfg());
    return XQ_SUCCESS;
}

xq_status xqsua_acc_get_info(xqsua_acc_id id, xqsua_acc_info *info)
{
    if (!info)
        return XQ_EINVAL;
    *info = {};

    const library_guard guard;
    XQ_TRY(check_account(id));
    const xqsua_acc &account = account_slot(id);

    info->id = id;
    info->is_default = id == xqsua_acc_get_default();
    info->uri = account.cfg().id;
    describe_registration(account, *info);
    info->online_status = account.online;
    info->online_status_text = account.rpid.status_text(account.online);
    info->rpid = account.rpid;
    return XQ_SUCCESS;
}
