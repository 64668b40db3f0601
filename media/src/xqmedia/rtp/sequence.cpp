/*
 * Judges a sequence number by its distance ahead of the highest one, modulo 65536: a source on
 * probation must show numbers in a row, while a settled one may skip some, run late or restart.
 */
#include <xqmedia/rtp/sequence.hpp>

namespace {

constexpr unsigned modulus = 65536;
constexpr unsigned probation_packets = 2;

xqmedia_rtp_status update_in_probation(xqmedia_rtp_seq_tracking &tracking, std::uint16_t seq, std::uint16_t delta)
{
    tracking.highest = seq;
    if (delta == 1) {
        --tracking.probation;
        return {.probation = tracking.probation > 0, .advance = 1};
    }
    tracking.probation = probation_packets - 1;
    return {.bad = true, .duplicate = delta == 0, .out_of_order = delta != 0, .probation = true};
}

xqmedia_rtp_status update_after_jump(xqmedia_rtp_seq_tracking &tracking, std::uint16_t seq)
{
    // With 100 as the highest, 9000 is refused and makes 9001 the candidate; when 9001 comes,
    // tracking starts over from there.
    if (seq == tracking.restart_candidate) {
        tracking = {.highest = seq, .base = seq};
        return {.probation = true, .restart = true, .advance = 1};
    }
    tracking.restart_candidate = static_cast<std::uint16_t>(seq + 1);
    return {.bad = true, .out_of_order = true};
}

} // namespace

void xqmedia_rtp_seq_init(xqmedia_rtp_seq_tracking *tracking, std::uint16_t seq)
{
    *tracking = {.highest = static_cast<std::uint16_t>(seq - 1), .base = seq, .probation = probation_packets};
}

xqmedia_rtp_status xqmedia_rtp_seq_update(xqmedia_rtp_seq_tracking *tracking, std::uint16_t seq)
{
    const auto delta = static_cast<std::uint16_t>(seq - tracking->highest);
    if (tracking->probation > 0)
        return update_in_probation(*tracking, seq, delta);
    if (delta == 0)
        return {.duplicate = true};
    // Must precede the jump test, which these distances would also meet. Packets at most 99 behind
    // end here, which keeps count_late_packet inside its 100 bits.
    if (delta > modulus - XQMEDIA_RTP_MAX_MISORDER)
        return {.out_of_order = true};
    if (delta >= XQMEDIA_RTP_MAX_DROPOUT)
        return update_after_jump(*tracking, seq);

    // From 65534 to 3 the distance is 5, and the smaller number shows the wrap.
    if (seq < tracking->highest)
        tracking->cycles += modulus;
    tracking->highest = seq;
    return {.advance = delta};
}
