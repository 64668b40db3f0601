/*
 * Prints a fixed line at a steady interval from a thread of its own, which the object starts and
 * its destructor ends through a semaphore.
 */
#include <app/lifecycle/stdout_refresh.hpp>

#include <cstdio>
#include <string>

namespace {

// Set before the thread starts, which then only reads them.
std::chrono::seconds period{0};
std::string text = "STDOUT_REFRESH";

int app_stdout_refresh_proc(void *stop)
{
    xq_thread_set_prio(xq_thread_current(), xq_thread_get_prio_min());
    // The semaphore is the clock as well: a timeout means that a period has passed, and any other
    // result ends the thread.
    while (xq_sem_wait_for(static_cast<xq_semaphore *>(stop), period) == XQ_ETIMEDOUT) {
        std::puts(text.c_str());
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

app::stdout_refresher::stdout_refresher(const xqsua_app_config &config)
{
    // A negative value keeps the period of the run before: 5, then no option, stays 5. 0 turns the
    // line off.
    if (config.stdout_refresh >= 0)
        period = std::chrono::seconds{config.stdout_refresh};
    if (config.stdout_refresh_text.ptr)
        text = config.stdout_refresh_text;
    if (period.count() == 0)
        return;

    // Made first, since the thread waits on it from its start.
    xq_status status = xq_sem_create(config.pool, "stdout", 0, 1, &stop_);
    if (status == XQ_SUCCESS)
        status = xq_thread_create(config.pool, "stdout", app_stdout_refresh_proc, stop_, XQ_THREAD_DEFAULT_STACK_SIZE,
                                  0, &thread_);
    xqsua::logged("main", "Unable to start the refresh thread", status);
}

app::stdout_refresher::~stdout_refresher()
{
    // Each of these does nothing for an object that was never made.
    xq_sem_post(stop_);
    // The semaphore may go only after the thread has stopped using it.
    xq_thread_join(thread_);
    xq_thread_destroy(thread_);
    xq_sem_destroy(stop_);
}
