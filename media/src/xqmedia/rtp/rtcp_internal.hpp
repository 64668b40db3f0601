// The wire layout and the units that the writer and the reader of RTCP share.
#pragma once

#include <xqmedia/rtp/rtcp_session.hpp>

namespace xqmedia::rtcp {

enum class packet_type : std::uint8_t { sender_report = 200, receiver_report = 201, sdes = 202, bye = 203 };

inline constexpr std::size_t word_size = 4;

/// LSR, DLSR and round-trip times count in 1/65536 s.
inline constexpr unsigned short_ntp_rate = 65536;

/// The cumulative loss is a signed field of 24 bits (RFC 3550 6.4.1): duplicates drive it below zero.
inline constexpr std::int32_t max_cumulative_lost = 0x7fffff;
inline constexpr unsigned cumulative_lost_bits = 24;

/// What a receiver tells of one source (RFC 3550 6.4.1).
struct report_block {
    std::uint32_t ssrc = 0;
    /// In 256ths.
    std::uint8_t fraction_lost = 0;
    std::int32_t cumulative_lost = 0;
    std::uint32_t extended_highest_seq = 0;
    std::uint32_t jitter = 0;
    std::uint32_t lsr = 0;
    std::uint32_t dlsr = 0;
};

/// The time since a reading of the high-resolution counter, in units of 1/rate s, wrapping at 32 bits.
std::uint32_t ticks_since(xq_timestamp start, unsigned rate);

/// Adds a duration in RTP timestamp units to a statistic of microseconds.
void add_duration(const xqmedia_rtcp_session &session, xq_math_stat *stat, std::uint64_t rtp_units);

/// Adds the duration of so many packets to the direction's loss periods.
void add_loss_period(const xqmedia_rtcp_session &session, xqmedia_rtcp_stream_stat *direction, std::uint32_t packets);

/// Notes that a report on this direction was just made or received.
void mark_updated(xqmedia_rtcp_stream_stat *direction);

} // namespace xqmedia::rtcp
