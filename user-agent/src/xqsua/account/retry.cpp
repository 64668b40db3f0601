/*
 * Registers an account again after a failure, by a timer. schedule_retry arms the timer,
 * on_retry_timer sends the REGISTER, and a failure to send it arms the timer again; a lost
 * transport enters the same cycle for the accounts whose last REGISTER went over it. retry_count
 * links the steps: it chooses the interval and decides when calls are dropped.
 */
#include <xqsua/account/retry.hpp>

#include <xq/log.hpp>
#include <xq/random.hpp>
#include <xqsua/account/nat_rewrite.hpp>
#include <xqsua/account/observer.hpp>
#include <xqsua/account/registration.hpp>
#include <xqsua/account/table.hpp>
#include <xqsua/core/library.hpp>
#include <xqsua/core/lock.hpp>
#include <xqsua/core/timer.hpp>

using namespace std::chrono_literals;

namespace xqsua {
namespace {

constexpr const char *sender = account_sender;

bool wants_retry(const xqsua_acc &account)
{
    return account.valid && account.registration.wanted && account.cfg().reg_retry_interval > 0s && !is_closing();
}

/// Within the spread on either side of the interval, as far as that is not in the past.
std::chrono::milliseconds retry_delay(const xqsua_acc &account)
{
    const xqsua_acc_config &cfg = account.cfg();
    const std::chrono::milliseconds interval =
        account.registration.retry_count == 0 ? cfg.reg_first_retry_interval : cfg.reg_retry_interval;
    const std::chrono::milliseconds spread = cfg.reg_retry_random_interval;
    if (spread <= 0ms)
        return interval;

    // With an interval of 30 s and a spread of 10 s, earliest is 20 s and window 20 s, so the
    // delay ends just below 40 s. With 5 s and 10 s, earliest is cut to 0 and window is 15 s.
    const std::chrono::milliseconds earliest = std::max(interval - spread, 0ms);
    const std::chrono::milliseconds window = std::max(interval, 0ms) + spread - earliest;
    return earliest + std::chrono::milliseconds{xq_rand()} % window;
}

/// Runs from a timer of its own, since a call's dialog must not be awaited under the library's lock.
void drop_calls(void *user_data)
{
    library_guard guard;
    const xqsua_acc_id id = static_cast<const xqsua_acc *>(user_data)->index;
    guard.unlock();

    if (const unsigned count = observer.hang_up_calls(id))
        XQ_LOG(3, sender, "Disconnecting %d call(s) of account #%d after reregistration attempt failed",
               static_cast<int>(count), id);
}

void on_retry_timer(xq_timer_heap *, xq_timer_entry *entry)
{
    const library_guard guard;
    auto &account = *static_cast<xqsua_acc *>(entry->user_data);
    // The account may have been deleted or unregistered while the timer ran, so its wish is
    // checked again.
    if (!xq_timer_entry_claim(entry) || !wants_retry(account))
        return;

    // Counted before sending, so that if set_registration fails at once, schedule_retry already
    // takes the regular interval.
    ++account.registration.retry_count;
    if (set_registration(account, true) != XQ_SUCCESS)
        schedule_retry(account);
}

} // namespace

void schedule_retry(xqsua_acc &account)
{
    if (!wants_retry(account))
        return;

    // At the first failure the count is still 0 and calls go on; they are dropped once a retry has
    // failed too.
    if (account.cfg().drop_calls_on_reg_fail && account.registration.retry_count > 0)
        xqsua_schedule_timer(drop_calls, &account, 0ms);

    const xq_time_val delay = retry_delay(account);
    XQ_LOG(4, sender, "Scheduling re-registration retry for acc %d in %u seconds..", account.index,
           static_cast<unsigned>(delay.sec));
    arm_timer(account.retry_timer, delay, on_retry_timer, &account);
}

void on_transport_disconnected(xqsip_transport *transport)
{
    XQ_LOG(4, sender, "Disconnected notification for transport %s", transport->obj_name.c_str());
    const xq::log_indent indent;
    xqsip_transport_shutdown(transport);

    const library_guard guard;
    for_each_account([&](xqsua_acc &account) {
        forget_via_of(account, transport);
        registration_state &registration = account.registration;
        if (registration.transport != transport)
            return;

        // Forgotten so that a later transport at the same address is not taken for this one.
        registration.transport = nullptr;
        if (registration.client)
            xqsip_regc_release_transport(registration.client);
        schedule_retry(account);
    });
}

} // namespace xqsua
