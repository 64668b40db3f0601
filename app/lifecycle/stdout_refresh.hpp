// A line on standard output every few seconds, for a program that reads the phone through a pipe and must not block.
#pragma once

#include <app/options/config.hpp>
#include <xq/thread.hpp>

namespace app {

/// Runs the thread "stdout" while it lives, if --stdout-refresh asks for that. Period and text outlast a restart.
class stdout_refresher {
public:
    explicit stdout_refresher(const xqsua_app_config &config);
    ~stdout_refresher();
    stdout_refresher(const stdout_refresher &) = delete;
    stdout_refresher &operator=(const stdout_refresher &) = delete;

private:
    xq_semaphore *stop_ = nullptr;
    xq_thread *thread_ = nullptr;
};

} // namespace app
