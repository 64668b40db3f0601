// The system's sound devices, as the wave driver needs them. This is the only place that knows ALSA. A device's
// failures are XQMEDIA_AUDIODEV_WAVE_IN_ERROR_START or XQMEDIA_AUDIODEV_WAVE_OUT_ERROR_START plus the error number.
#pragma once

#include <xq/array.hpp>
#include <xq/bytes.hpp>
#include <xq/status.hpp>
#include <xqmedia/audio/format.hpp>

#include <array>
#include <chrono>

struct _snd_pcm;
struct xq_mutex;

namespace xqmedia::wave {

enum class direction { capture, playback };

/// What a device is opened by. NUL-terminated.
using device_address = std::array<char, 32>;

/// Whichever device the user's sound configuration prefers; often a sound server.
inline constexpr device_address mapper{"default"};

struct card_device {
    device_address address{};
    /// NUL-terminated.
    std::array<char, 64> name{};
};

using card_devices = xq::fixed_vector<card_device, 64>;

/// Keeps the system's own complaints off the console from here on.
void startup();
/// Frees what the system has cached.
void shutdown();

bool has_mapper(direction way);
card_devices list_card_devices(direction way);

struct device_settings {
    xqmedia_format_id format = XQMEDIA_FORMAT_PCM;
    unsigned clock_rate = 0;
    unsigned channel_count = 0;
    /// Of one channel.
    unsigned frame_length = 0;
    /// How many frames the device should hold, which makes its latency.
    unsigned buffer_count = 0;
};

/// Ends a wait from another thread.
class alarm {
public:
    alarm() = default;
    alarm(const alarm &) = delete;
    alarm &operator=(const alarm &) = delete;
    ~alarm();

    [[nodiscard]] xq_status open();
    /// Ends the current or else the next wait.
    void ring();
    void wait();

private:
    friend class device;

    void reset();

    int descriptor_ = -1;
};

/// One direction of a device, which moves whole frames and never blocks. Underruns, overruns and system suspension are
/// recovered from inside. Its user keeps the calls from overlapping.
class device {
public:
    device() = default;
    device(const device &) = delete;
    device &operator=(const device &) = delete;
    ~device();

    /// Leaves the device stopped.
    [[nodiscard]] xq_status open(const device_address &address, direction way, const device_settings &settings);
    bool is_open() const { return pcm_ != nullptr; }

    /// Playback starts with all buffers full of silence.
    [[nodiscard]] xq_status start();
    /// Drops what is buffered.
    [[nodiscard]] xq_status stop();

    /// How many frames can be read or written now.
    [[nodiscard]] xq_status count_ready(unsigned *count);
    /// Whether so many ready frames mean that half of the buffers are used up.
    bool is_pressing(unsigned ready_count) const { return 2 * ready_count >= buffer_count_; }

    /// Reads or writes a frame that is ready. What could not be read is silence.
    [[nodiscard]] xq_status transfer(xq::mutable_bytes frame);

    /// Until a frame may be ready, the alarm rings or the limit passes. The caller's hold on `lock` is given up
    /// meanwhile, and others may then start and stop the device.
    void wait(alarm &interruption, std::chrono::milliseconds limit, xq_mutex *lock);

private:
    std::size_t buffered_length() const { return std::size_t{buffer_count_} * settings_.frame_length; }
    xq_status configure_hardware();
    xq_status configure_wakeups();
    xq_status queue_silence();
    xq_status recover(long result);
    xq_status status_of(long result) const;

    _snd_pcm *pcm_ = nullptr;
    direction way_ = direction::capture;
    device_settings settings_;
    /// As granted.
    unsigned buffer_count_ = 0;
};

} // namespace xqmedia::wave
