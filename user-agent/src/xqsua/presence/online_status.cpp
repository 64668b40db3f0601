/*
 * Stores an account's status and rpid under the library's lock, then tells its watchers and its
 * publication. Both public functions share set_status and differ in whether an unchanged status is
 * sent as well.
 */
#include <xqsua/presence/online_status.hpp>

#include <xq/log.hpp>
#include <xqsua/account/table.hpp>
#include <xqsua/core/lock.hpp>
#include <xqsua/presence/publication.hpp>
#include <xqsua/presence/subscription.hpp>
#include <xqsua/presence/watcher.hpp>

using namespace xqsua;

namespace {

xq_status set_status(xqsua_acc_id id, bool online, const xqsip_rpid_element &rpid, bool force)
{
    const library_guard guard;
    XQ_TRY(check_account(id));
    XQ_LOG(4, presence_sender, "Acc %d: setting online status to %d..", id, online);
    const xq::log_indent indent;

    xqsua_acc &account = account_slot(id);
    // Stored before the updates, because the documents they send are built from the account.
    account.online = online;
    account.rpid.assign(rpid);
    update_watchers(account, force);
    update_publication(account, force);
    return XQ_SUCCESS;
}

} // namespace

xq_status xqsua_acc_set_online_status(xqsua_acc_id id, bool online)
{
    return set_status(id, online, {}, false);
}

xq_status xqsua_acc_set_online_status2(xqsua_acc_id id, bool online, const xqsip_rpid_element &rpid)
{
    return set_status(id, online, rpid, true);
}
