// Waiting for a condition, in real time.
#pragma once

#include <chrono>
#include <functional>

namespace xq::test {

/// Long enough for a loaded machine under a sanitizer; only a failing test waits it out.
inline constexpr std::chrono::milliseconds patience = std::chrono::seconds{20};

/// Asks about once a millisecond; false when the limit passes first. The condition may itself poll an event loop.
[[nodiscard]] bool wait_until(const std::function<bool()> &condition, std::chrono::milliseconds limit = patience);

} // namespace xq::test
