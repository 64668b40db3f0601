#include <bench/support/usage.hpp>

#include <system_error>

namespace xq::bench {
namespace {

double read_milliseconds(clockid_t clock)
{
    timespec now{};
    if (clock_gettime(clock, &now) != 0)
        throw std::system_error{errno, std::generic_category(), "the measured program has gone"};
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

clockid_t cpu_clock_of(const test::process &program)
{
    clockid_t clock{};
    if (const int error = clock_getcpuclockid(program.pid(), &clock))
        throw std::system_error{error, std::generic_category(), "the program to measure has gone"};
    return clock;
}

double status_mib(const test::process &program, std::string_view label)
{
    const std::string status = test::read_file("/proc/" + std::to_string(program.pid()) + "/status");
    return std::stod(status.substr(status.find(label)).substr(label.size())) / 1024;
}

} // namespace

cpu_meter::cpu_meter(const test::process &program) : cpu_meter{cpu_clock_of(program)} {}

cpu_meter::cpu_meter(clockid_t clock)
    : clock_{clock}, cpu_at_start_{read_milliseconds(clock)}, time_at_start_{read_milliseconds(CLOCK_MONOTONIC)}
{}

double cpu_meter::milliseconds() const
{
    return read_milliseconds(clock_) - cpu_at_start_;
}

double cpu_meter::percent_of_core() const
{
    return 100 * milliseconds() / (read_milliseconds(CLOCK_MONOTONIC) - time_at_start_);
}

double resident_mib(const test::process &program)
{
    return status_mib(program, "VmRSS:");
}

double peak_resident_mib(const test::process &program)
{
    return status_mib(program, "VmHWM:");
}

} // namespace xq::bench
