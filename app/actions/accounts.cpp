#include <app/actions/accounts.hpp>

#include <app/actions/listing.hpp>
#include <app/phone/setup.hpp>

namespace app {

void show_accounts(const front &user)
{
    for (const xqsua_acc_info &account : list_accounts()) {
        xq::text_buffer<80> status;
        if (account.has_registration)
            status.printf("%d/%.*s (expires=%d)", account.status, XQ_STR_ARG(account.status_text), account.expires);
        else
            status << account.status_text;

        user.print(" %c[%2d] %s: %s\n       Online status: %s\n", account.is_default ? '*' : ' ', account.id,
                   account.uri.c_str(), status.c_str(), account.online_status_text.c_str());
    }
}

void add_account(const front &user, const account_details &details)
{
    xqsua_acc_config account;
    xqsua_acc_config_default(&account);
    account.id = details.id;
    account.reg_uri = details.registrar;
    account.credentials.push_back(
        {.realm = details.realm, .scheme = "Digest", .username = details.username, .data = details.password});
    app_acc_apply_shared_settings(account);

    xqsua::logged(user.log_sender, "Error adding new account", xqsua_acc_add(account, true, nullptr));
}

void delete_account(const front &user, xqsua_acc_id id)
{
    if (xqsua_acc_is_valid(id) && xqsua_acc_del(id) == XQ_SUCCESS)
        user.print("Account %d deleted\n", id);
    else
        user.print("Invalid account id %d\n", id);
}

void select_account(const front &user, xqsua_acc_id id)
{
    if (xqsua_acc_is_valid(id) && xqsua_acc_set_default(id) == XQ_SUCCESS)
        XQ_LOG(3, user.log_sender, "Current account changed to %d", id);
    else
        XQ_LOG(3, user.log_sender, "Invalid account id %d", id);
}

void set_registration(bool registered)
{
    xqsua_acc_set_registration(xqsua_acc_get_default(), registered);
}

} // namespace app
