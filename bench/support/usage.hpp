// What a program takes of the machine, as the kernel counts it.
#pragma once

#include <tests/support/process.hpp>

#include <ctime>

namespace xq::bench {

/// Counts CPU time, user and system together, from its creation on.
class cpu_meter {
public:
    /// Of the calling thread.
    cpu_meter() : cpu_meter{CLOCK_THREAD_CPUTIME_ID} {}
    /// Of all the program's threads, with those that have ended.
    explicit cpu_meter(const test::process &program);

    double milliseconds() const;
    double percent_of_core() const;

private:
    explicit cpu_meter(clockid_t clock);

    clockid_t clock_;
    double cpu_at_start_;
    double time_at_start_;
};

double resident_mib(const test::process &program);
double peak_resident_mib(const test::process &program);

} // namespace xq::bench
