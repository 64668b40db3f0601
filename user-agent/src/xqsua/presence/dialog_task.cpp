#include <xqsua/presence/dialog_task.hpp>

#include <xqsua/core/lock.hpp>
#include <xqsua/core/timer.hpp>

namespace xqsua {
namespace {

constexpr std::chrono::milliseconds retry_delay{5};

xq_list<dialog_task> posted;
xq_timer_entry retry_timer;

/// The work may change the list in any way, so each search starts from its head.
bool run_one()
{
    for (dialog_task &task : posted) {
        if (const xqsip::locked_dialog held{task.dialog, xq::try_lock}) {
            withdraw(task);
            task.work(task.owner);
            return true;
        }
    }
    return false;
}

void on_retry_timer(xq_timer_heap *, xq_timer_entry *entry)
{
    const library_guard guard;
    if (xq_timer_entry_claim(entry))
        run_dialog_tasks();
}

} // namespace

void post(dialog_task &task, void (*work)(void *owner))
{
    task.work = work;
    if (!task.linked())
        posted.push_back(&task);
}

void withdraw(dialog_task &task)
{
    xq_list_erase(&task);
}

void run_dialog_tasks()
{
    while (run_one())
        continue;
    if (!posted.empty())
        arm_timer(retry_timer, retry_delay, on_retry_timer, nullptr);
}

void drop_dialog_tasks()
{
    cancel_timer(retry_timer);
    while (posted.pop_front())
        continue;
}

} // namespace xqsua
