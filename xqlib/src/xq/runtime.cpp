/*
 * Starts and stops the base runtime by a count, keeps the functions to run at exit and owns the
 * global mutex. Only the shutdown that brings the count to 0 tears down: it unregisters the main
 * thread, runs the exit functions, and then cleans up the exception and status text subsystems,
 * which those functions can therefore still use. The count and the function list are not locked.
 */
#include <xq/runtime.hpp>

#include <xq/array.hpp>
#include <xq/exception.hpp>
#include <xq/log.hpp>
#include <xq/mutex.hpp>
#include <xq/platform/host.hpp>
#include <xq/sys_info.hpp>
#include <xq/thread.hpp>

namespace {

unsigned init_count = 0;
xq_thread main_thread;
xq::fixed_vector<void (*)(), 32> exit_functions;

/// Lives as long as the process, so that it also serves before init and after shutdown.
xq_mutex *global_mutex()
{
    // Built on first use, which the language keeps to one thread, and named after its own address.
    static xq_mutex mutex{.name = {"xq%p", &mutex}};
    return &mutex;
}

} // namespace

xq_status xq_init()
{
    if (init_count > 0) {
        ++init_count;
        return XQ_SUCCESS;
    }

    XQ_TRY(xq_thread_register("thr%p", &main_thread, nullptr));
    xq_log_subsys_init();
    XQ_TRY(xq_exception_subsys_init());

    // Set last, so after a failed step the count is still 0 and the next init starts over.
    init_count = 1;
    XQ_LOG(4, "os_core_linux", "xqlib %s for %s initialized", xq_version_get(), xq_sys_info_get()->os_name.data());
    return XQ_SUCCESS;
}

void xq_shutdown()
{
    if (init_count == 0 || --init_count > 0)
        return;

    xq_thread_unregister_main();
    while (!exit_functions.empty()) {
        const auto function = exit_functions.back();
        // Removed before it is called, so a function may itself call xq_atexit; what it adds runs
        // next.
        exit_functions.erase(exit_functions.size() - 1);
        function();
    }
    xq_exception_subsys_cleanup();
    xq_strerror_registry_clear();
}

xq_status xq_atexit(void (*function)())
{
    if (!function)
        return XQ_EINVAL;
    return exit_functions.push_back(function) ? XQ_SUCCESS : XQ_ETOOMANY;
}

int xq_run_app(xq_main_func main_function, int argc, char *argv[])
{
    return main_function(argc, argv);
}

void xq_critical_section_enter()
{
    xq_mutex_lock(global_mutex());
}

void xq_critical_section_leave()
{
    xq_mutex_unlock(global_mutex());
}

std::uint32_t xq_process_get_id()
{
    return xq::platform::process_id();
}

const char *xq_version_get()
{
    return "2.4";
}
