// Waiting for descriptors to become ready.
#pragma once

#include <xq/platform/error.hpp>

#include <chrono>
#include <optional>
#include <span>

namespace xq::platform {

inline constexpr short poll_readable = 0x1;
inline constexpr short poll_writable = 0x4;
/// An error, a hang-up or a closed descriptor; reported without being asked for.
inline constexpr short poll_failed = 0x8 | 0x10 | 0x20;

struct poll_entry {
    int descriptor;
    short wanted;
    short ready;
};

/// Waits, without limit when there is no timeout, and fills in `ready`. A signal counts as nothing being ready.
xq_status poll(std::span<poll_entry> entries, std::optional<std::chrono::milliseconds> timeout);

/// A descriptor that any thread can make readable, to end another's wait.
class wake_signal {
public:
    xq_status open();
    void close();

    int descriptor() const { return descriptor_; }
    void raise();
    void clear();
    /// Whether it is raised by the time that the limit has passed. It stays raised.
    bool wait_for(std::chrono::milliseconds limit) const;

private:
    int descriptor_ = -1;
};

} // namespace xq::platform
