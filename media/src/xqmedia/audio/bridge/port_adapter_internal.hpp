// Lets the bridge treat every port as if it had the bridge's own rate, channels and frame time.
#pragma once

#include <xqmedia/audio/dsp/resampler.hpp>
#include <xqmedia/audio/port.hpp>

namespace xqmedia {

/// The shape of a frame.
struct frame_shape {
    unsigned clock_rate = 0;
    unsigned channel_count = 0;
    unsigned samples_per_frame = 0;

    static frame_shape of(const xqmedia_port_info &info)
    {
        return {info.clock_rate(), info.channel_count(), info.samples_per_frame()};
    }

    bool usable() const { return clock_rate && channel_count && length() && samples_per_frame % channel_count == 0; }
    /// The samples of one channel.
    unsigned length() const { return samples_per_frame / channel_count; }
    bool operator==(const frame_shape &) const = default;
};

/// Each of read, write and write_nothing stands for one tick. They may call the port several times or not at all, and
/// leave it alone from the moment that it is detached, which the port itself may bring about.
class port_adapter {
public:
    [[nodiscard]] xq_status attach(xq_pool *pool, xqmedia_port *port, frame_shape bridge,
                                   xqmedia_resample_method method);
    /// Frees the resamplers.
    void detach();

    /// False, with anything in the frame, when the port has no audio to give.
    bool read(mutable_samples frame);
    /// May change the frame.
    void write(mutable_samples frame, xq_timestamp timestamp);
    /// Gives the port a frame of type none for each of its own frame times, so that a stream keeps its timing.
    void write_nothing(xq_timestamp timestamp);

private:
    /// Samples at the port's rate that wait to make up a whole frame.
    struct sample_queue {
        mutable_samples storage;
        std::size_t count = 0;

        mutable_samples room() const { return storage.subspan(count); }
        void drop_front(std::size_t dropped);
    };

    xq_status fetch(mutable_samples buffer, bool *is_audio);
    xq_timestamp port_time(xq_timestamp bridge_time) const;

    xqmedia_port *port_ = nullptr;
    frame_shape own_;
    frame_shape bridge_;
    /// The samples of one channel, at the port's rate, in one tick.
    unsigned tick_length_ = 0;

    // Null at equal rates.
    xqmedia_resample *rx_resampler_ = nullptr;
    xqmedia_resample *tx_resampler_ = nullptr;
    // Without storage when the shapes are equal. What is received has the bridge's channels, what is sent the port's.
    sample_queue received_;
    sample_queue to_send_;
    /// The time, in samples of one channel, for which the port has had no frame.
    unsigned heartbeat_ = 0;
};

} // namespace xqmedia
