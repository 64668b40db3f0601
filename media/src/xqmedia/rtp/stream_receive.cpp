// From the peer's RTP packets to the jitter buffer, or to DTMF digits.
#include <xqmedia/rtp/stream_internal.hpp>

namespace xqmedia::stream {

namespace {

struct rtp_packet {
    xqmedia_rtp_hdr header;
    xq::bytes payload;
};

bool is_telephone_event(const xqmedia_stream &stream, const xqmedia_rtp_hdr &header)
{
    return header.pt != 0 && header.pt == stream.info.rx_event_pt;
}

xqmedia_rtp_status judge(xqmedia_stream &stream, const xqmedia_rtp_hdr &header)
{
    xqmedia_rtp_session &session = stream.decoder.rtp;
    const xqmedia_rtp_status status = xqmedia_rtp_session_update(&session, header, !is_telephone_event(stream, header));
    if (status.any_flag())
        XQ_LOG(5, stream.name, "RTP status: badpt=%d, badssrc=%d, dup=%d, outorder=%d, probation=%d, restart=%d",
               status.wrong_pt, status.ssrc_changed, status.duplicate, status.out_of_order, status.probation,
               status.restart);
    if (status.wrong_pt)
        XQ_LOG(4, stream.name, "Bad RTP pt %d (expecting %d)", header.pt, session.default_pt);
    if (status.ssrc_changed) {
        const xq::lock_guard guard{stream.mutex};
        XQ_LOG(4, stream.name, "Changed RTP peer SSRC %d (previously %d)", header.ssrc, stream.rtcp.peer_ssrc);
        stream.rtcp.peer_ssrc = header.ssrc;
    }
    return status;
}

/// The digit that the packet starts, if it does.
std::optional<char> read_digit(xqmedia_stream &stream, const rtp_packet &packet)
{
    const auto event = telephone_event::read(packet.payload);
    if (!event)
        return std::nullopt;

    const auto digit = event->digit();
    if (!digit)
        XQ_LOG(5, stream.name, "Ignored RTP pkt with bad DTMF event %d", event->code);
    if (!digit || !stream.decoder.dtmf.starts_new_digit(*event, packet.header.ts))
        return std::nullopt;

    XQ_LOG(5, stream.name, "Received DTMF digit %c, vol=%d", *digit, event->volume);
    return digit;
}

void report_digit(xqmedia_stream &stream, char digit)
{
    xq::lock_guard guard{stream.mutex};
    if (const xqmedia_stream_dtmf_callback callback = stream.dtmf_callback) {
        void *user_data = stream.dtmf_user_data;
        guard.unlock();
        callback(&stream, user_data, digit);
        return;
    }

    if (stream.received_digits.full())
        stream.received_digits.erase(0);
    stream.received_digits.push_back(digit);
}

/// Stamps the frames by the clock that the peer really uses, and returns the ticks of one.
unsigned restamp_g722(xqmedia_stream &stream, std::span<xqmedia_frame> frames, std::uint32_t rtp_ts, bool in_sequence)
{
    g722_clock_detector &clock = *stream.decoder.g722_clock;
    if (clock.observe(rtp_ts, frames.size(), in_sequence)) {
        XQ_LOG(4, "stream", "G722 codec used, remote samples per frame detected = %d", clock.ticks_per_frame());
        xqmedia_jbuf_reset(stream.jitter_buffer);
    }
    for (std::size_t i = 0; i < frames.size(); ++i)
        frames[i].timestamp = rtp_ts + i * clock.ticks_per_frame();
    return clock.ticks_per_frame();
}

void buffer_audio(xqmedia_stream &stream, const rtp_packet &packet, const xqmedia_rtp_status &verdict)
{
    const xq::lock_guard guard{stream.mutex};
    if (verdict.restart) {
        xqmedia_jbuf_reset(stream.jitter_buffer);
        XQ_LOG(4, stream.name, "Jitter buffer reset");
        return;
    }

    std::array<xqmedia_frame, XQMEDIA_CODEC_MAX_FRAMES_PER_PACKET> parsed;
    std::size_t count = 0;
    const xq_status status = stream.codec->op->parse(stream.codec, packet.payload, packet.header.ts, parsed, &count);
    if (status != XQ_SUCCESS) {
        log_error(stream, "Codec parse() error", status);
        count = 0;
    }

    const std::span frames{parsed.data(), count};
    const unsigned ticks_per_frame = stream.decoder.g722_clock
                                         ? restamp_g722(stream, frames, packet.header.ts, verdict.advance == 1)
                                         : stream.rtp_ticks(stream.samples_per_codec_frame());
    for (const xqmedia_frame &frame : frames)
        xqmedia_jbuf_put_frame2(stream.jitter_buffer, frame.bytes(), frame.bit_info,
                                static_cast<int>(frame.timestamp / ticks_per_frame));
}

/// Returns the digit that the packet starts, if it does.
std::optional<char> consume(xqmedia_stream &stream, const rtp_packet &packet)
{
    const xqmedia_rtp_status verdict = judge(stream, packet.header);
    if (verdict.bad || packet.payload.empty())
        return std::nullopt;
    if (is_telephone_event(stream, packet.header))
        return verdict.duplicate || verdict.out_of_order ? std::nullopt : read_digit(stream, packet);

    buffer_audio(stream, packet, verdict);
    if (stream.info.dir == XQMEDIA_DIR_DECODING)
        check_report_timer(stream, packet.header.ts);
    return std::nullopt;
}

void count_packet(xqmedia_stream &stream, const rtp_packet &packet)
{
    const xq::lock_guard guard{stream.mutex};
    // Also while the decoder is paused, which judges nothing: the peer's reports count by it.
    stream.rtcp.peer_ssrc = packet.header.ssrc;
    xqmedia_rtcp_rx_rtp(&stream.rtcp, packet.header.seq, packet.header.ts, packet.payload.size());
}

void count_discarded(xqmedia_stream &stream)
{
    const xq::lock_guard guard{stream.mutex};
    ++stream.rtcp.stat.rx.discarded;
}

} // namespace

void on_rx_rtp(void *user_data, xq::bytes datagram, xq_status status)
{
    auto &stream = *static_cast<xqmedia_stream *>(user_data);
    if (status != XQ_SUCCESS)
        return log_error(stream, "RTP recv() error", status);
    // Such as a NAT keep-alive.
    if (datagram.size() < XQMEDIA_RTP_HEADER_SIZE)
        return;

    rtp_packet packet;
    status = xqmedia_rtp_decode_rtp(datagram, &packet.header, &packet.payload);
    if (status != XQ_SUCCESS) {
        log_error(stream, "RTP decode error", status);
        return count_discarded(stream);
    }

    // A stream that sends no RTP still tells its SSRC in its reports, which may have reached the source that the
    // peer took its address back from: the new one is taken here, before the next report (RFC 3550 8.2).
    if (stream.info.dir == XQMEDIA_DIR_DECODING)
        take_wanted_source(stream);
    const std::optional<char> digit = stream.decoder.paused ? std::nullopt : consume(stream, packet);
    count_packet(stream, packet);
    check_initial_report(stream);
    // Last of all, since the callback may destroy the stream.
    if (digit)
        report_digit(stream, *digit);
}

} // namespace xqmedia::stream
