#include <tests/support/steering.hpp>

#include <xq/platform/clock.hpp>
#include <xq/platform/random.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace xq::test {
namespace {

using std::chrono::nanoseconds;

// Relaxed, so that reading the clock does not order threads and hide their races from ThreadSanitizer.
std::atomic<nanoseconds::rep> origin;
std::atomic<nanoseconds::rep> skipped;

nanoseconds frozen_time()
{
    return nanoseconds{origin.load(std::memory_order_relaxed) + skipped.load(std::memory_order_relaxed)};
}

nanoseconds running_time()
{
    return platform::system_monotonic_time() + nanoseconds{skipped.load(std::memory_order_relaxed)};
}

std::mutex random_mutex;
std::vector<std::int32_t> random_values;

std::uint32_t next_random_value()
{
    const std::lock_guard guard{random_mutex};
    const std::int32_t value = random_values.front();
    if (random_values.size() > 1)
        random_values.erase(random_values.begin());
    return static_cast<std::uint32_t>(value);
}

} // namespace

steered_clock::steered_clock(mode initial)
{
    // A whole millisecond, so that timers fall exactly when they are due.
    origin = nanoseconds{std::chrono::ceil<std::chrono::milliseconds>(platform::system_monotonic_time())}.count();
    skipped = 0;
    platform::steer_monotonic_time(initial == frozen ? frozen_time : running_time);
}

steered_clock::~steered_clock()
{
    platform::steer_monotonic_time(nullptr);
}

void steered_clock::advance(nanoseconds duration)
{
    skipped.fetch_add(duration.count(), std::memory_order_relaxed);
}

std::chrono::milliseconds steered_clock::elapsed() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(platform::monotonic_time() - nanoseconds{origin});
}

steered_random::steered_random(std::vector<std::int32_t> values)
{
    set(std::move(values));
    platform::steer_pseudo_random(next_random_value);
}

steered_random::~steered_random()
{
    platform::steer_pseudo_random(nullptr);
}

void steered_random::set(std::vector<std::int32_t> values)
{
    const std::lock_guard guard{random_mutex};
    random_values = std::move(values);
}

} // namespace xq::test
