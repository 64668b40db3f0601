// Accounts. Requests go out from the default one.
#pragma once

#include <app/actions/front.hpp>
#include <xqsua/xqsua.hpp>

namespace app {

/// Two lines for each, under the front's own heading.
void show_accounts(const front &user);

struct account_details {
    xq_str id;
    xq_str registrar;
    xq_str realm;
    xq_str username;
    xq_str password;
};

/// It becomes the default account.
void add_account(const front &user, const account_details &details);
void delete_account(const front &user, xqsua_acc_id id);
void select_account(const front &user, xqsua_acc_id id);

/// Of the default account.
void set_registration(bool registered);

} // namespace app
