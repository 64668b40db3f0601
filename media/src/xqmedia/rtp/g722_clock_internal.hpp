// How fast the RTP clock of a G.722 peer runs. RFC 3551 4.5.2 wants half the sampling rate, but some peers use all of
// it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xqmedia {

class g722_clock_detector {
public:
    /// Assumes the full rate until a packet shows otherwise.
    explicit g722_clock_detector(unsigned samples_per_frame) : full_{samples_per_frame}, detected_{samples_per_frame} {}

    /// What one frame adds to the peer's RTP timestamp.
    unsigned ticks_per_frame() const { return detected_; }

    /// `in_sequence` says that no packet lies between this one and the last. True, once, when the matter is settled.
    bool observe(std::uint32_t rtp_ts, std::size_t frame_count, bool in_sequence)
    {
        if (packets_to_go_ == 0)
            return false;

        if (in_sequence && last_frame_count_ > 0 && rtp_ts > last_ts_) {
            // Any other step is a gap of silence. Even the full rate may be one, which is why it must be seen so often.
            const std::size_t step = (rtp_ts - last_ts_) / last_frame_count_;
            if (step == full_ / 2) {
                detected_ = full_ / 2;
                packets_to_go_ = 0;
            } else if (step == full_) {
                --packets_to_go_;
            }
        }
        last_ts_ = rtp_ts;
        last_frame_count_ = frame_count;
        return packets_to_go_ == 0;
    }

private:
    unsigned full_;
    unsigned detected_;
    unsigned packets_to_go_ = 50;
    std::uint32_t last_ts_ = 0;
    std::size_t last_frame_count_ = 0;
};

} // namespace xqmedia
