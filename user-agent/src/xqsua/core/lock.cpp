#include <xqsua/core/lock.hpp>

#include <xq/log.hpp>
#include <xq/thread.hpp>
#include <xqsua/core/library.hpp>

using namespace std::chrono_literals;

namespace {

constexpr auto call_patience = 2000ms;
constexpr unsigned subscription_attempts = 50;
/// The first attempts only yield, since most contention is over by then. Each further round sleeps 1 ms longer.
constexpr unsigned attempts_per_round = 10;

/// Static, so that asking about the library is safe while there is none.
xq_mutex library_mutex{.name = {"xqsua", nullptr}};
thread_local unsigned holds_of_this_thread = 0;

} // namespace

void xqsua_lock()
{
    xq_mutex_lock(&library_mutex);
    ++holds_of_this_thread;
}

void xqsua_unlock()
{
    --holds_of_this_thread;
    xq_mutex_unlock(&library_mutex);
}

namespace xqsua {

library_guard::library_guard(xq::try_lock_tag) : held_{xq_mutex_trylock(&library_mutex) == XQ_SUCCESS}
{
    if (held_)
        ++holds_of_this_thread;
}

library_unlock_guard::library_unlock_guard() : holds_{holds_of_this_thread}
{
    while (holds_of_this_thread > 0)
        xqsua_unlock();
}

library_unlock_guard::~library_unlock_guard()
{
    while (holds_of_this_thread < holds_)
        xqsua_lock();
}

lock_attempts::lock_attempts(const char *title, bound limit)
    : title_{title}, bound_{limit}, start_{xq_monotonic_time_get()}
{}

xq_status lock_attempts::back_off(bool dialog_was_busy)
{
    xq_thread_sleep(attempt_ / attempts_per_round * 1ms);
    ++attempt_;

    const bool exhausted = bound_ == for_subscription ? attempt_ >= subscription_attempts
                                                      : attempt_ % attempts_per_round == 0 &&
                                                            xq_monotonic_time_get() - start_ >= call_patience;
    if (!exhausted)
        return XQ_SUCCESS;

    if (dialog_was_busy)
        XQ_LOG(1, core_sender, "Timed-out trying to acquire dialog mutex (possibly system has deadlocked) in %s",
               title_);
    else
        XQ_LOG(1, core_sender, "Timed-out trying to acquire XQSUA mutex (possibly system has deadlocked) in %s",
               title_);
    return XQ_ETIMEDOUT;
}

} // namespace xqsua
