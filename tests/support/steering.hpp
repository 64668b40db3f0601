// Control over the monotonic clock and xq_rand, for the whole process, while these objects live.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace xq::test {

/// Makes a 32-second time-out pass in a millisecond. Sleeps and poll timeouts stay in real time.
class steered_clock {
public:
    enum mode {
        /// Moves only by advance(): timers fall at exact times.
        frozen,
        /// Also moves by itself: for tests with real peers or worker threads.
        running,
    };

    explicit steered_clock(mode initial = frozen);
    ~steered_clock();
    steered_clock(const steered_clock &) = delete;
    steered_clock &operator=(const steered_clock &) = delete;

    void advance(std::chrono::nanoseconds duration);

    /// Since it was made.
    std::chrono::milliseconds elapsed() const;
};

/// Makes xq_rand give these values, and then the last one for ever. The default never doubles a datagram and never
/// picks the random registration refresh.
class steered_random {
public:
    explicit steered_random(std::vector<std::int32_t> values = {1});
    ~steered_random();
    steered_random(const steered_random &) = delete;
    steered_random &operator=(const steered_random &) = delete;

    void set(std::vector<std::int32_t> values);
};

} // namespace xq::test
