#include <app/options/option_context.hpp>

namespace app {
namespace {

/// With IMS the first request already names the user (3GPP TS 24.229), so the realm cannot wait for a challenge.
xq_status check_ims(const xqsua_acc_config &account)
{
    if (!account.auth_pref.initial_auth || account.credentials.empty())
        return XQ_SUCCESS;

    const xqsip_cred_info &first = account.credentials.front();
    if (first.realm.view().starts_with('*')) {
        XQ_LOG(1, options_sender, "Error: cannot use '*' as realm with IMS");
        return XQ_EINVAL;
    }
    if (!xq_str_find(first.username, "@")) {
        XQ_LOG(1, options_sender, "Error: Username for authentication must be in user@domain format with IMS");
        return XQ_EINVAL;
    }
    return XQ_SUCCESS;
}

} // namespace

option_context::option_context(xqsua_app_config &filled) : config{filled}
{
    xqsua_acc_config_default(&account);
}

void option_context::fail(xq_status failure, const char *message)
{
    XQ_LOG(1, options_sender, message, value.data());
    status = failure;
}

void option_context::refuse()
{
    XQ_LOG(1, options_sender, "Argument \"%.*s\" is not valid. Use --help to see help", XQ_STR_ARG(last_word));
    status = APP_EOPTION;
}

std::uint32_t option_context::unsigned_in(std::uint32_t min, std::uint32_t max, const char *message)
{
    const std::uint32_t number = as_unsigned();
    if (number >= min && number <= max)
        return number;
    fail(XQ_EINVAL, message);
    return min;
}

std::int32_t option_context::signed_in(std::int32_t min, std::int32_t max, const char *message, xq_status failure)
{
    const std::int32_t number = as_signed();
    if (number >= min && number <= max)
        return number;
    fail(failure, message);
    return min;
}

std::int32_t option_context::level_up_to(std::int32_t max, const char *message)
{
    if (!value.empty() && xq::is_digit(value[0]))
        return signed_in(0, max, message);
    fail(APP_EOPTION, message);
    return 0;
}

xq_str option_context::url(const char *message, xq_status failure)
{
    if (xqsua_verify_url(value) != XQ_SUCCESS)
        fail(failure, message);
    return value;
}

xq_str option_context::sip_url(const char *message)
{
    if (xqsua_verify_sip_url(value) != XQ_SUCCESS)
        fail(XQ_EINVAL, message);
    return value;
}

void option_context::next_credential()
{
    account.credentials.push_back(std::exchange(credential, {}));
    if (account.credentials.full())
        fail(APP_EOPTION, "Error: too many credentials");
}

void option_context::next_account()
{
    store_account();
    xqsua_acc_config_default(&account);
    if (config.accounts.size() == XQSUA_MAX_ACC)
        fail(APP_EOPTION, "Error: too many accounts");
}

xq_status option_context::finish_accounts()
{
    if (!account.id.empty())
        store_account();
    for (const xqsua_acc_config &stored : config.accounts)
        XQ_TRY(check_ims(stored));
    return XQ_SUCCESS;
}

void option_context::store_account()
{
    if (const xqsip_cred_info last = std::exchange(credential, {}); !last.username.empty())
        account.credentials.push_back(last);
    if (account.ice.enabled)
        account.ice_config_use = XQSUA_CONFIG_USE_CUSTOM;
    if (account.turn.enabled)
        account.turn_config_use = XQSUA_CONFIG_USE_CUSTOM;
    config.accounts.push_back(account);
}

} // namespace app
