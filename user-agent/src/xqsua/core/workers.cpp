/*
 * Runs the threads that poll the SIP endpoint, and lets other code wait for events whether or not
 * such threads exist. Each worker calls xqsua_handle_events() until `quit` is set, and
 * stop_workers() then joins them.
 */
#include <xqsua/core/workers.hpp>

#include <xq/log.hpp>
#include <xq/thread.hpp>
#include <xqsua/core/library.hpp>

using namespace std::chrono_literals;

namespace {

/// Bounds how long a worker takes to notice that it is to quit, or that another thread has armed a timer.
constexpr auto poll_interval = 10ms;

xq::fixed_vector<xq_thread *, XQSUA_MAX_WORKER_THREADS> workers;
// Follows the size of `workers`, but can be read by await_events() on any thread while the list
// changes.
std::atomic<unsigned> worker_count = 0;
std::atomic<bool> quit = false;
thread_local bool is_worker = false;

int run_worker(void *)
{
    is_worker = true;
    // A poll that fails may return at once, so the sleep keeps the loop from spinning.
    while (!quit)
        if (xqsua_handle_events(poll_interval) < 0)
            xq_thread_sleep(poll_interval);
    return 0;
}

} // namespace

int xqsua_handle_events(std::chrono::milliseconds max_wait)
{
    if (!xqsua_get_endpt())
        return -XQ_EINVALIDOP;

    unsigned count = 0;
    const xq_status status = xqsip_endpt_handle_events(xqsua_get_endpt(), max_wait, &count);
    return status == XQ_SUCCESS ? static_cast<int>(count) : -status;
}

xq_status xqsua::start_workers()
{
    // Cleared before the first thread exists, which would otherwise end at once after an earlier
    // stop.
    quit = false;
    while (workers.size() < library().config.thread_count) {
        xq_thread *thread = nullptr;
        // On failure the threads made so far stay in the list, for stop_workers() to end.
        XQ_TRY(
            xq_thread_create(library().pool, "xqsua", run_worker, nullptr, XQ_THREAD_DEFAULT_STACK_SIZE, 0, &thread));
        workers.push_back(thread);
        ++worker_count;
    }

    if (workers.empty())
        XQ_LOG(4, core_sender, "No SIP worker threads created");
    else
        XQ_LOG(4, core_sender, "%d SIP worker threads created", static_cast<int>(workers.size()));
    return XQ_SUCCESS;
}

void xqsua::stop_workers()
{
    quit = true;
    for (xq_thread *thread : workers) {
        if (const xq_status status = xq_thread_join(thread); status != XQ_SUCCESS) {
            xqsua_perror(core_sender, "Error joining worker thread", status);
            xq_thread_sleep(1s);
        }
        xq_thread_destroy(thread);
    }
    workers.clear();
    worker_count = 0;
}

void xqsua::await_events(std::chrono::milliseconds max_wait)
{
    // A worker must not count itself. With one worker, an application thread sees 1 > 0 and
    // sleeps, while the worker sees 1 > 1 and polls, since nobody else would.
    const bool another_thread_polls = worker_count > (is_worker ? 1u : 0u);
    if (another_thread_polls || xqsua_handle_events(max_wait) < 0)
        xq_thread_sleep(max_wait);
}
