/*
 * Ties presence to the library's life: account events, a repeating timer, shutdown and
 * destruction. The timer and an account that becomes ready share begin_what_is_missing, which
 * begins a publication or subscription that should exist and does not. Stopping goes in two
 * stages: shut_down_presence ends what is running and may tell the peers, and destroy_presence
 * then drops what is left.
 */
#include <xqsua/presence/subsystem.hpp>

#include <xq/log.hpp>
#include <xqsua/account/table.hpp>
#include <xqsua/core/lock.hpp>
#include <xqsua/core/timer.hpp>
#include <xqsua/presence/buddy_internal.hpp>
#include <xqsua/presence/dialog_task.hpp>
#include <xqsua/presence/instant_message.hpp>
#include <xqsua/presence/message_waiting.hpp>
#include <xqsua/presence/publication.hpp>
#include <xqsua/presence/subscription.hpp>
#include <xqsua/presence/watcher.hpp>

namespace xqsua {
namespace {

constexpr std::chrono::seconds refresh_interval{300};

xq_timer_entry refresh_timer;

void begin_what_is_missing(xqsua_acc &account)
{
    // Once the library is closing nothing new may begin, though the timer and on_ready may still
    // come here.
    if (is_closing())
        return;

    ensure_publication(account);
    if (account.cfg().mwi_enabled && account.registration.client)
        update_mwi(account, false);
}

void on_refresh_timer(xq_timer_heap *, xq_timer_entry *entry)
{
    const library_guard guard;
    if (!xq_timer_entry_claim(entry))
        return;

    for_each_account(begin_what_is_missing);
    // Armed anew on each run, so that something that failed to begin is tried again within about
    // 300 seconds.
    arm_timer(refresh_timer, refresh_interval, on_refresh_timer, nullptr);
}

void on_deleting(xqsua_acc &account)
{
    end_mwi(account, true);
    dismiss_watchers(account, true);
    end_publication(account, true);
}

} // namespace

void observe_accounts(account_observer &accounts)
{
    accounts.on_ready = begin_what_is_missing;
    accounts.on_publishing_ended = [](xqsua_acc &account) { end_publication(account, true); };
    accounts.on_via_changed = update_publication_via;
    accounts.on_mwi_settings_changed = [](xqsua_acc &account) { return update_mwi(account, true); };
    accounts.on_deleting = on_deleting;
}

xq_status init_presence()
{
    XQ_TRY(init_watchers());
    return init_instant_messages();
}

xq_status start_presence()
{
    if (library().config.enable_unsolicited_mwi)
        XQ_TRY(accept_unsolicited_mwi());

    // Taken only here, as accept_unsolicited_mwi must be called under no lock.
    const library_guard guard;
    return arm_timer(refresh_timer, refresh_interval, on_refresh_timer, nullptr);
}

void shut_down_presence(bool tell_peers)
{
    XQ_LOG(4, presence_sender, "Shutting down presence..");
    const xq::log_indent indent;
    stop_watching_buddies(tell_peers);

    const library_guard guard;
    cancel_timer(refresh_timer);
    for_each_account([&](xqsua_acc &account) {
        // Cleared first, so that a presence document built by the steps below shows the account as
        // offline.
        account.online = false;
        account.rpid = {};
        end_mwi(account, tell_peers);
        dismiss_watchers(account, tell_peers);
        end_publication(account, tell_peers);
    });
}

void destroy_presence()
{
    destroy_buddies();

    const library_guard guard;
    destroy_publications();
    drop_dialog_tasks();
}

void dump_presence(bool detail)
{
    const library_guard guard;
    dump_watchers(detail);
    dump_buddies(detail);
}

} // namespace xqsua
