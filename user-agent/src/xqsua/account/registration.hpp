// Keeping an account registered.
#pragma once

#include <xq/status.hpp>
#include <xqsua/core/ids.hpp>

struct xqsua_acc;

/// Sends a REGISTER, which is then refreshed and after a failure retried, or with `renew` false ends all that and
/// unregisters. The result goes to on_reg_state. XQ_EINVALIDOP for an empty slot, for an account without a registrar
/// and for unregistering one that is not registered; XQSIP_EBUSY while an earlier REGISTER is under way, except that an
/// unregistration waits for a registration under way.
xq_status xqsua_acc_set_registration(xqsua_acc_id id, bool renew);

// All of these need the library's lock.
namespace xqsua {

/// What xqsua_acc_set_registration does.
xq_status set_registration(xqsua_acc &account, bool renew);

/// Destroys the client, if any, and forgets what belonged to it. A REGISTER that it has sent goes on unreported.
void drop_registration(xqsua_acc &account);

} // namespace xqsua
