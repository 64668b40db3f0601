// What an RTCP session knows about both directions of its stream. All of it can be copied freely.
#pragma once

#include <xq/array.hpp>
#include <xq/math.hpp>
#include <xq/str.hpp>
#include <xq/time.hpp>

#include <array>

/// The items of a source description, with their numbers on the wire (RFC 3550 6.5).
enum xqmedia_rtcp_sdes_type : std::uint8_t {
    XQMEDIA_RTCP_SDES_END = 0,
    XQMEDIA_RTCP_SDES_CNAME = 1,
    XQMEDIA_RTCP_SDES_NAME = 2,
    XQMEDIA_RTCP_SDES_EMAIL = 3,
    XQMEDIA_RTCP_SDES_PHONE = 4,
    XQMEDIA_RTCP_SDES_LOC = 5,
    XQMEDIA_RTCP_SDES_TOOL = 6,
    XQMEDIA_RTCP_SDES_NOTE = 7,
};

/// The peer's source description, with room for 64 characters in all.
class xqmedia_rtcp_peer_sdes {
public:
    static constexpr std::size_t capacity = 64;

    /// Points into this record; empty for an item that the peer did not send.
    xq_str item(xqmedia_rtcp_sdes_type type) const { return {text_.data() + items_[type].start, items_[type].size}; }

    /// False when there is no room left.
    bool store(xqmedia_rtcp_sdes_type type, xq_str text)
    {
        if (text.size() > capacity - text_.size())
            return false;
        items_[type] = {text_.size(), text.size()};
        for (const char c : text)
            text_.push_back(c);
        return true;
    }

private:
    struct extent {
        std::size_t start;
        std::size_t size;
    };

    std::array<extent, XQMEDIA_RTCP_SDES_NOTE + 1> items_{};
    xq::fixed_vector<char, capacity> text_;
};

/// One direction. For the transmit side, `lost`, `loss_period` and `jitter` are what the peer reports.
struct xqmedia_rtcp_stream_stat {
    /// Local wall-clock time of the last report: ours for the receive side, the peer's for the transmit side.
    xq_time_val update_time;
    std::uint32_t update_count = 0;

    std::uint32_t packets = 0;
    /// Of payload.
    std::uint64_t bytes = 0;
    std::uint32_t discarded = 0;
    /// Packets that have not arrived so far: one that turns up late moves from here to `reordered`.
    std::uint32_t lost = 0;
    std::uint32_t reordered = 0;
    std::uint32_t duplicates = 0;

    // In microseconds.
    xq_math_stat loss_period;
    xq_math_stat jitter;
};

struct xqmedia_rtcp_stat {
    /// Local wall-clock time.
    xq_time_val start;
    xqmedia_rtcp_stream_stat tx;
    xqmedia_rtcp_stream_stat rx;
    /// In microseconds.
    xq_math_stat rtt;

    // Of the last packet sent: where a stream that replaces this one carries on.
    std::uint32_t rtp_tx_last_ts = 0;
    std::uint16_t rtp_tx_last_seq = 0;

    xqmedia_rtcp_peer_sdes peer_sdes;
};
