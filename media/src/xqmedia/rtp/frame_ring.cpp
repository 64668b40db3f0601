/*
 * Holds frames by sequence number in a circular array, so that they may arrive out of order and
 * still leave in order. The slot at head_ belongs to origin_, and a number's distance from origin_
 * gives its slot. Frames are copied in by put, may be marked by discard, and leave at the head,
 * where take reports an empty slot as a gap.
 */
#include <xqmedia/rtp/frame_ring_internal.hpp>

#include <algorithm>

namespace xqmedia {

namespace {

// Beyond these distances from the head, the sender has restarted its numbering.
constexpr frame_ring::sequence max_misorder = 100;
constexpr frame_ring::sequence max_dropout = 3000;

} // namespace

frame_ring::frame_ring(xq_pool *pool, std::size_t frame_size, int capacity)
    : frame_size_{frame_size}, contents_{xq::pool_buffer<std::uint8_t>(pool, frame_size * capacity)},
      slots_{xq::pool_array<slot>(pool, capacity)}
{}

void frame_ring::reset()
{
    remove_head(size_);
    origin_ = no_origin;
}

xq_status frame_ring::put(sequence seq, const frame &frame)
{
    if (frame.content.size() > frame_size_)
        return XQ_EINVAL;

    // A late frame is refused even by an empty ring, as take has moved origin_ on. From 100 back
    // it counts as a restart, and the held frames are renumbered to precede it: with three held
    // and 500 arriving, origin_ becomes 497.
    if (seq < origin_) {
        if (origin_ - seq < max_misorder)
            return XQ_ETOOSMALL;
        origin_ = seq - size_;
    }
    // With a capacity of 50, a distance of 60 is refused, while 3001 empties the ring and starts
    // afresh.
    if (size_ > 0 && seq - origin_ >= capacity()) {
        if (seq - origin_ <= max_dropout)
            return XQ_ETOOMANY;
        reset();
    }
    if (size_ == 0)
        origin_ = seq;

    const std::size_t index = index_of(seq);
    if (slots_[index].type != slot_type::missing)
        return XQ_EEXISTS;

    const xq::mutable_bytes copy = contents_.subspan(index * frame_size_, frame.content.size());
    xq::byte_writer{copy}.bytes(frame.content);
    slots_[index] = {slot_type::normal, {copy, frame.bit_info, frame.timestamp}};
    // Gaps count too: 10 followed by 13 makes the size 4.
    size_ = std::max(size_, static_cast<int>(seq - origin_) + 1);
    return XQ_SUCCESS;
}

std::optional<frame_ring::taken> frame_ring::take()
{
    bool skipped = false;
    while (size_ > 0 && slots_[head_].type == slot_type::discarded) {
        remove_head(1);
        skipped = true;
    }
    if (size_ == 0)
        return std::nullopt;

    // After a skip this slot's frame is withheld and removed as well, so the caller sees a gap.
    taken head{.seq = origin_};
    if (slots_[head_].type == slot_type::normal && !skipped)
        head.frame = slots_[head_].frame;
    remove_head(1);
    return head;
}

std::optional<frame_ring::frame> frame_ring::take_discarded()
{
    // A slot whose frame never came may be discarded too; the frame after it then conceals the gap.
    if (size_ == 0 || slots_[head_].type != slot_type::discarded || slots_[head_].frame.content.empty())
        return std::nullopt;
    const frame_ring::frame discarded = slots_[head_].frame;
    remove_head(1);
    return discarded;
}

int frame_ring::remove_head(sequence count)
{
    const int removed = static_cast<int>(std::min<sequence>(count, size_));
    for (int i = 0; i < removed; ++i) {
        if (slots_[head_].type == slot_type::discarded)
            --discarded_;
        slots_[head_] = {};
        head_ = (head_ + 1) % slots_.size();
    }
    origin_ += removed;
    size_ -= removed;
    return removed;
}

void frame_ring::discard(sequence seq)
{
    if (seq < origin_ || seq > newest())
        return;
    if (std::exchange(slots_[index_of(seq)].type, slot_type::discarded) != slot_type::discarded)
        ++discarded_;
}

std::size_t frame_ring::index_of(sequence seq) const
{
    return (head_ + static_cast<std::size_t>(seq - origin_)) % slots_.size();
}

} // namespace xqmedia
