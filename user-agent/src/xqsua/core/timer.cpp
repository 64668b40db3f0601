/*
 * Runs one-shot timers for the application, and arms or cancels the library's own entries, on the
 * SIP endpoint's heap. A one-shot record leaves the idle list when it is scheduled and returns to
 * it when it fires, so the pool grows only with the number pending at once.
 */
#include <xqsua/core/timer.hpp>

#include <xq/lock_guard.hpp>
#include <xqsua/core/library.hpp>

namespace {

struct one_shot : xq_list_node {
    xq_timer_entry entry;
    xqsua_timer_callback callback = nullptr;
    void *user_data = nullptr;
};

/// The lock is never held while a callback runs, and no other is taken under it but the heap's.
struct one_shot_store {
    xq_mutex lock{.name = {"xqsua_timer", nullptr}};
    xq_pool *pool = nullptr;
    xq_list<one_shot> idle;
} store;

void fire(xq_timer_heap *, xq_timer_entry *entry)
{
    auto *timer = static_cast<one_shot *>(entry->user_data);

    // Another thread may take the record as soon as it is idle.
    xq::lock_guard guard{&store.lock};
    const xqsua_timer_callback callback = timer->callback;
    void *const user_data = timer->user_data;
    store.idle.push_back(timer);
    // The callback may schedule another timer, which takes this lock.
    guard.unlock();

    xqsua::notify(callback, user_data);
}

} // namespace

xq_status xqsua_schedule_timer(xqsua_timer_callback callback, void *user_data, std::chrono::milliseconds delay)
{
    if (!xqsua_get_endpt())
        return XQ_EINVALIDOP;

    const xq::lock_guard guard{&store.lock};
    if (!store.pool)
        store.pool = xqsua_pool_create("xqsua_timer", 1000, 1000);
    if (!store.pool)
        return XQ_ENOMEM;

    // A reused record's entry still names fire() and the record itself, which is why arm_timer()
    // need not set them again.
    one_shot *timer = store.idle.empty() ? xq::pool_new<one_shot>(store.pool) : store.idle.pop_front();
    timer->callback = callback;
    timer->user_data = user_data;

    const xq_status status = xqsua::arm_timer(timer->entry, delay, fire, timer);
    if (status != XQ_SUCCESS)
        store.idle.push_back(timer);
    return status;
}

xq_status xqsua::arm_timer(xq_timer_entry &entry, xq_time_val delay, xq_timer_heap_callback callback, void *user_data)
{
    // A nonzero id marks an entry as pending; cancel_timer() leaves one with 0 alone, even if it
    // was never armed.
    constexpr int armed = 1;
    if (!entry.callback)
        xq_timer_entry_init(&entry, 0, user_data, callback);
    return xqsip_endpt_schedule_timer(xqsua_get_endpt(), &entry, delay, armed, nullptr);
}

void xqsua::cancel_timer(xq_timer_entry &entry)
{
    if (entry.id != 0)
        xqsip_endpt_cancel_timer(xqsua_get_endpt(), &entry);
}

void xqsua::destroy_timers()
{
    const xq::lock_guard guard{&store.lock};
    // The records lie in the pool, so the list lets go of them first.
    store.idle.clear();
    xq_pool_release(std::exchange(store.pool, nullptr));
}
