// The jitter buffer's storage: a window of consecutive sequence numbers, each with a slot for its frame.
#pragma once

#include <xq/bytes.hpp>
#include <xq/pool.hpp>

#include <optional>

namespace xqmedia {

class frame_ring {
public:
    using sequence = std::int64_t;

    struct frame {
        xq::bytes content;
        std::uint32_t bit_info = 0;
        std::uint32_t timestamp = 0;
    };

    frame_ring(xq_pool *pool, std::size_t frame_size, int capacity);

    /// Empties the ring and forgets how far it has got.
    void reset();

    /// XQ_EINVAL for a frame that is too large, XQ_ETOOSMALL for one that comes too late, XQ_ETOOMANY for one that lies
    /// beyond the window and XQ_EEXISTS for a duplicate. A number that is far off either way starts a new numbering.
    xq_status put(sequence seq, const frame &frame);

    /// What take() finds at the head. The content stays valid until the next put.
    struct taken {
        sequence seq = 0;
        /// None for a frame that never came, and for the first one after discarded slots: concealing that one hides
        /// the seam.
        std::optional<frame_ring::frame> frame;
    };

    /// None when nothing is left but discarded slots.
    std::optional<taken> take();

    /// Removes the head slot when it is a discarded frame that came, and returns that frame. The content stays valid
    /// until the next put. take() then finds no slot skipped, and gives the frame after it as it is.
    std::optional<frame_ring::frame> take_discarded();

    /// Returns how many slots went.
    int remove_head(sequence count);

    /// Makes take() pass over the slot, when it lies in the window.
    void discard(sequence seq);

    std::size_t frame_size() const { return frame_size_; }
    int capacity() const { return static_cast<int>(slots_.size()); }
    /// From the head to the newest frame, whether the slots between are filled or not.
    int size() const { return size_; }
    int effective_size() const { return size_ - discarded_; }
    /// The number of the head slot.
    sequence origin() const { return origin_; }
    sequence newest() const { return origin_ + size_ - 1; }

private:
    enum class slot_type { missing, normal, discarded };

    struct slot {
        slot_type type = slot_type::missing;
        frame_ring::frame frame;
    };

    /// Below any real number. It is not restored when the ring drains, or late frames would play again.
    static constexpr sequence no_origin = -9999;

    std::size_t index_of(sequence seq) const;

    std::size_t frame_size_;
    xq::mutable_bytes contents_;
    std::span<slot> slots_;
    std::size_t head_ = 0;
    int size_ = 0;
    int discarded_ = 0;
    sequence origin_ = no_origin;
};

} // namespace xqmedia
