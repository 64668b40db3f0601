// Destroying the library: first it takes leave of its peers, polling for their answers itself, and then it is taken
// apart from the top down.
#include <xqsua/lifecycle.hpp>

#include <xq/runtime.hpp>
#include <xqsua/account/registration.hpp>
#include <xqsua/account/table.hpp>
#include <xqsua/call/record/call.hpp>
#include <xqsua/call/subsystem.hpp>
#include <xqsua/core/library.hpp>
#include <xqsua/core/lock.hpp>
#include <xqsua/core/nat_type.hpp>
#include <xqsua/core/stun_server.hpp>
#include <xqsua/core/timer.hpp>
#include <xqsua/core/transport.hpp>
#include <xqsua/core/workers.hpp>
#include <xqsua/media/subsystem.hpp>
#include <xqsua/presence/publication.hpp>
#include <xqsua/presence/subsystem.hpp>

#include <algorithm>

using namespace std::chrono_literals;
using namespace xqsua;

namespace {

constexpr const char *sender = core_sender;

// The floor for longest_wait, and its result when there is no account.
constexpr std::chrono::milliseconds shortest_answer_wait = 100ms;
/// Gives BYEs and NOTIFYs, which nobody waits for, the time to be answered or repeated.
constexpr std::chrono::milliseconds shortest_farewell = 1s;

xq_time_val from_now(std::chrono::milliseconds delay)
{
    return xq_monotonic_time_get() + delay;
}

/// Handles events until the deadline, or until `pending`, which runs under the library's lock, is false.
void poll_while(bool (*pending)(), xq_time_val deadline)
{
    while (xq_monotonic_time_get() < deadline) {
        // The guard lives only as long as the if statement, so the lock is free again while events
        // are handled. A deadline that has already passed returns without a single poll.
        if (const library_guard guard; !pending())
            return;
        await_events(10ms);
    }
}

// Takes the largest value of one setting over the accounts, as they are all waited for together: 2
// s and 4 s give 4 s.
std::chrono::milliseconds longest_wait(std::chrono::milliseconds xqsua_acc_config::*setting)
{
    const library_guard guard;
    std::chrono::milliseconds longest = shortest_answer_wait;
    for_each_account([&](const xqsua_acc &account) { longest = std::max(longest, account.cfg().*setting); });
    return longest;
}

bool has_registrations()
{
    return std::ranges::any_of(accounts_by_priority(),
                               [](xqsua_acc_id id) { return account_slot(id).registration.client; });
}

void unregister_accounts()
{
    const library_guard guard;
    for_each_account([](xqsua_acc &account) {
        if (account.registration.client)
            set_registration(account, false);
    });
}

void drop_registrations()
{
    const library_guard guard;
    for_each_account(drop_registration);
}

/// Publications go first: a server may take a PUBLISH only from a user who is registered.
void take_leave(bool send, bool wait)
{
    // Without sending, the registrations are dropped at once, since unregister_accounts further
    // down passes over accounts that have no client.
    if (send)
        xqsua_call_hangup_all();
    else
        drop_registrations();
    release_call_media();
    shut_down_presence(send);
    if (wait)
        poll_while(has_publications, from_now(longest_wait(&xqsua_acc_config::unpublish_max_wait)));

    unregister_accounts();
    stop_stun_resolution();
    if (wait) {
        // Counted from before the wait for registrations, so the two overlap. If those are done
        // after 300 ms, the second poll lasts another 700 ms; if they took longer than a second,
        // it returns at once.
        const xq_time_val earliest_end = from_now(shortest_farewell);
        poll_while(has_registrations, from_now(longest_wait(&xqsua_acc_config::unreg_timeout)));
        poll_while([] { return true; }, earliest_end);
    }
}

// What still uses the endpoint is ended before the endpoint is destroyed; accounts, transports and
// timers are cleared after it.
void destroy_stack()
{
    XQ_LOG(4, sender, "Destroying...");
    terminate_remaining_calls();
    destroy_presence();
    drop_registrations();
    stop_nat_detection();
    xqsua_media_subsys_destroy();

    xqsip_endpt_destroy(xqsua_get_endpt());
    // xqsua_destroy2 tests this pointer, so a second call skips the whole farewell.
    library().endpoint = nullptr;

    const library_guard guard;
    destroy_accounts();
    forget_transports();
    destroy_timers();
}

void stop_runtime()
{
    // The pool must go back before the factory that caches pools is destroyed.
    xq_pool_release(library().pool);
    xq_caching_pool_destroy(&library().factory);
    reset_library();

    set_state(XQSUA_STATE_NULL);
    // The last line that can reach the log, which is closed next.
    XQ_LOG(4, sender, "XQSUA destroyed...");
    close_log();
    xq_shutdown();
}

} // namespace

xq_status xqsua_destroy()
{
    return xqsua_destroy2(0);
}

// Takes down only what is there: without an endpoint it goes straight to the pool, and with
// neither it does nothing. The result is XQ_SUCCESS in each case.
xq_status xqsua_destroy2(unsigned flags)
{
    if (xqsua_get_endpt()) {
        XQ_LOG(4, sender, "Shutting down, flags=%d...", static_cast<int>(flags));
        const xq::log_indent indent;
        set_state(XQSUA_STATE_CLOSING);
        // Comes before the farewell, so that from here on this thread handles the events by itself
        // in poll_while.
        stop_workers();
        take_leave(!(flags & XQSUA_DESTROY_NO_TX_MSG), !(flags & XQSUA_DESTROY_NO_RX_MSG));
        destroy_stack();
    }
    if (library().pool)
        stop_runtime();
    return XQ_SUCCESS;
}
