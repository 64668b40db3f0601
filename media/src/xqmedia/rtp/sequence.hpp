// Following the sequence numbers of an incoming RTP stream, after RFC 3550 A.1.
#pragma once

#include <cstdint>
#include <optional>

/// A packet up to this far ahead of the highest sequence number follows on from it, despite the packets between.
inline constexpr unsigned XQMEDIA_RTP_MAX_DROPOUT = 3000;
/// A packet this far behind the highest sequence number is no longer late, but part of another numbering.
inline constexpr unsigned XQMEDIA_RTP_MAX_MISORDER = 100;

/// The verdict on one received packet. With no flag set it is the newest so far and fit for use.
struct xqmedia_rtp_status {
    /// The packet is not to be used.
    bool bad = false;
    bool wrong_pt = false;
    bool ssrc_changed = false;
    bool duplicate = false;
    bool out_of_order = false;
    bool probation = false;
    bool restart = false;
    /// By how much the highest sequence number grew: 1 for the very next packet, 0 for one that is not the newest.
    std::uint16_t advance = 0;

    bool any_flag() const
    {
        return bad || wrong_pt || ssrc_changed || duplicate || out_of_order || probation || restart;
    }

    bool operator==(const xqmedia_rtp_status &) const = default;
};

struct xqmedia_rtp_seq_tracking {
    std::uint16_t highest = 0;
    /// 65536 for each time that the numbers wrapped.
    std::uint32_t cycles = 0;
    std::uint16_t base = 0;
    /// After a large jump: the number that would confirm that the sender has restarted.
    std::optional<std::uint16_t> restart_candidate;
    /// Packets in sequence that are still needed before the source is trusted.
    unsigned probation = 0;

    std::uint32_t extended_highest() const { return cycles + highest; }
};

/// Prepares for a first packet with this number, which must then be passed to xqmedia_rtp_seq_update like any other.
void xqmedia_rtp_seq_init(xqmedia_rtp_seq_tracking *tracking, std::uint16_t seq);

xqmedia_rtp_status xqmedia_rtp_seq_update(xqmedia_rtp_seq_tracking *tracking, std::uint16_t seq);
