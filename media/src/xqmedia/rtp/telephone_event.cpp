#include <xqmedia/rtp/telephone_event.hpp>

#include <xqmedia/errors.hpp>

#include <algorithm>

namespace xqmedia {

namespace {

/// Indexed by event code.
constexpr std::string_view digit_of_code = "0123456789*#ABCDR";

constexpr std::uint8_t end_bit = 0x80;
constexpr std::uint8_t volume_mask = 0x3f;

constexpr std::uint8_t sent_volume = 10;
constexpr std::uint32_t digit_duration = 1600;
// RFC 2833 3.6: the end is repeated, since nothing after it would make up for its loss.
constexpr unsigned end_packet_count = 3;

std::size_t code_of(char digit)
{
    return digit_of_code.find(xq::to_upper(digit));
}

} // namespace

std::optional<telephone_event> telephone_event::read(xq::bytes payload)
{
    xq::byte_reader in{payload};
    const std::uint8_t code = in.u8();
    const std::uint8_t flags = in.u8();
    const std::uint16_t duration = in.be16();
    if (!in.ok())
        return std::nullopt;
    return telephone_event{code, (flags & end_bit) != 0, static_cast<std::uint8_t>(flags & volume_mask), duration};
}

void telephone_event::write(xq::mutable_bytes payload) const
{
    xq::byte_writer{payload}.u8(code).u8(end ? volume | end_bit : volume).be16(duration);
}

std::optional<char> telephone_event::digit() const
{
    if (code >= digit_of_code.size())
        return std::nullopt;
    return digit_of_code[code];
}

xq_status dtmf_sender::queue(xq_str digits)
{
    if (codes_.size() + digits.size() > codes_.capacity())
        return XQ_ETOOMANY;
    if (std::ranges::any_of(digits, [](char digit) { return code_of(digit) == std::string_view::npos; }))
        return XQMEDIA_RTP_EINDTMF;

    for (const char digit : digits)
        codes_.push_back(static_cast<std::uint8_t>(code_of(digit)));
    return XQ_SUCCESS;
}

std::optional<dtmf_sender::packet> dtmf_sender::next(std::uint32_t frame_duration)
{
    if (codes_.empty())
        return std::nullopt;

    packet next{.first = duration_ == 0};
    duration_ = std::min(duration_ + frame_duration, digit_duration);
    next.event = {codes_.front(), duration_ == digit_duration, sent_volume, static_cast<std::uint16_t>(duration_)};

    if (next.event.end && ++end_packets_ == end_packet_count) {
        // The digit and the repeats of its end have taken this long, of which the first packet told one frame.
        next.ts_catch_up = digit_duration + (end_packet_count - 1) * frame_duration - frame_duration;
        codes_.erase(0);
        duration_ = 0;
        end_packets_ = 0;
    }
    return next;
}

std::optional<dtmf_sender::packet> dtmf_sender::cut_short(std::uint32_t frame_duration)
{
    std::optional<packet> last = duration_ > 0 ? next(frame_duration) : std::nullopt;
    if (last)
        last->event.end = true;
    *this = {};
    return last;
}

bool dtmf_receiver::starts_new_digit(const telephone_event &event, std::uint32_t rtp_ts)
{
    // Until the end, a new timestamp proves nothing: some senders move it with every packet.
    const bool continues =
        last_ && event.code == last_->code && event.duration >= last_->duration && !(last_->end && rtp_ts != last_ts_);
    const bool ended = event.end || (continues && last_->end);
    last_ = event;
    last_->end = ended;
    last_ts_ = rtp_ts;
    return !continues;
}

} // namespace xqmedia
