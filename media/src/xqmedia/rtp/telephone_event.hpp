// DTMF digits as RTP telephone events (RFC 2833). Neither the sender nor the receiver has a lock.
#pragma once

#include <xq/array.hpp>
#include <xq/bytes.hpp>
#include <xq/status.hpp>

#include <optional>

namespace xqmedia {

struct telephone_event {
    static constexpr std::size_t size = 4;

    std::uint8_t code = 0;
    bool end = false;
    /// In dBm0, without the sign.
    std::uint8_t volume = 0;
    /// So far, in RTP timestamp units.
    std::uint16_t duration = 0;

    /// None for a payload that is too short.
    static std::optional<telephone_event> read(xq::bytes payload);
    void write(xq::mutable_bytes payload) const;

    /// One of "0123456789*#ABCDR"; none for any other event.
    std::optional<char> digit() const;
};

/// The digits that wait to be sent. Each takes the place of the audio for as long as it lasts.
class dtmf_sender {
public:
    struct packet {
        telephone_event event;
        /// The first of its digit, which alone moves the RTP timestamp: all packets of a digit share it.
        bool first = false;
        /// After the last packet of a digit: what the RTP timestamp has to catch up.
        std::uint32_t ts_catch_up = 0;
    };

    /// All of the digits or none: XQ_ETOOMANY when 32 or more would wait, else XQMEDIA_RTP_EINDTMF for a character
    /// that is no digit in either case.
    xq_status queue(xq_str digits);

    /// What to send in place of a frame of `frame_duration` RTP timestamp units; none when no digit waits.
    std::optional<packet> next(std::uint32_t frame_duration);

    /// Drops all digits, and returns the packet that ends the one in progress.
    std::optional<packet> cut_short(std::uint32_t frame_duration);

private:
    xq::fixed_vector<std::uint8_t, 31> codes_;
    // Of the first digit.
    std::uint32_t duration_ = 0;
    unsigned end_packets_ = 0;
};

/// Tells the start of a digit from the further packets of the last one.
class dtmf_receiver {
public:
    /// For the events of digits, in the order in which they were sent.
    bool starts_new_digit(const telephone_event &event, std::uint32_t rtp_ts);

private:
    /// Its end bit stays set once seen.
    std::optional<telephone_event> last_;
    std::uint32_t last_ts_ = 0;
};

} // namespace xqmedia
