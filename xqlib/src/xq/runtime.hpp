// Starting and stopping the base runtime. Init, shutdown and xq_atexit run on the main thread while no worker does.
#pragma once

#include <xq/status.hpp>

/// Counted: the first init does the work and the matching last shutdown undoes it.
[[nodiscard]] xq_status xq_init();
void xq_shutdown();

/// Adds a function for the last shutdown to run, the latest first. XQ_ETOOMANY after 32.
xq_status xq_atexit(void (*function)());

using xq_main_func = int (*)(int argc, char *argv[]);

/// Runs the application's main function.
int xq_run_app(xq_main_func main_function, int argc, char *argv[]);

/// The global recursive mutex, for the rare process-wide table.
void xq_critical_section_enter();
void xq_critical_section_leave();

std::uint32_t xq_process_get_id();

const char *xq_version_get();

/// Logs the build settings at level 3.
void xq_config_dump();

namespace xq {

/// Holds the global mutex while it lives.
class [[nodiscard]] critical_section {
public:
    critical_section() { xq_critical_section_enter(); }
    ~critical_section() { xq_critical_section_leave(); }
    critical_section(const critical_section &) = delete;
    critical_section &operator=(const critical_section &) = delete;
};

} // namespace xq
