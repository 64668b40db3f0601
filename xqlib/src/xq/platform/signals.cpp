#include <xq/platform/signals.hpp>

#include <xq/platform/threads.hpp>

#include <signal.h>

namespace xq::platform {
namespace {

sigset_t watched;
void (*handler)();

void *await_signal(void *)
{
    if (int number = 0; sigwait(&watched, &number) == 0)
        handler();
    return nullptr;
}

bool is_ignored(int number)
{
    struct sigaction action;
    return sigaction(number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

} // namespace

xq_status watch_termination_signals(void (*on_signal)())
{
    handler = on_signal;
    sigemptyset(&watched);
    for (const int number : {SIGINT, SIGQUIT, SIGTERM})
        sigaddset(&watched, number);
    // Whoever starts us under nohup means it.
    if (!is_ignored(SIGHUP))
        sigaddset(&watched, SIGHUP);

    // Every later thread inherits the mask, so only the waiting one ever takes these signals.
    pthread_sigmask(SIG_BLOCK, &watched, nullptr);
    thread_handle thread = 0;
    const xq_status status = start_thread(await_signal, nullptr, 0, &thread);
    if (status == XQ_SUCCESS)
        detach_thread(thread);
    return status;
}

} // namespace xq::platform
