// From the port's frames, or a DTMF digit in their place, to RTP packets.
#include <xqmedia/rtp/stream_internal.hpp>

#include <xq/pool.hpp>
#include <xqmedia/rtp/packet_size.hpp>

#include <algorithm>

namespace xqmedia::stream {

namespace {

/// Even silence is sent for this long, so that a NAT on the way opens for the peer's packets.
constexpr unsigned vad_suspension_ms = 600;

/// A codec with frames this long is not worth feeding with zeros.
constexpr unsigned silence_frame_limit = 960;

void set_vad(xqmedia_stream &stream, bool enabled)
{
    const xq::lock_guard guard{stream.mutex};
    stream.codec_param.setting.vad = enabled;
    stream.codec->op->modify(stream.codec, stream.codec_param);
}

void resume_vad_when_due(xqmedia_stream &stream)
{
    auto &sent = stream.encoder.samples_without_vad;
    if (!sent || *sent <= stream.codec_param.info.clock_rate * vad_suspension_ms / 1000)
        return;
    sent.reset();
    set_vad(stream, true);
    XQ_LOG(4, stream.name, "VAD re-enabled");
}

xq::mutable_bytes payload_room(const xqmedia_stream &stream)
{
    return stream.encoder.packet.subspan(XQMEDIA_RTP_HEADER_SIZE);
}

xq_status write_header(xqmedia_stream &stream, const xqmedia_rtp_outgoing &packet)
{
    const xq_status status = xqmedia_rtp_encode_rtp(&stream.encoder.rtp, packet, stream.encoder.packet);
    if (status != XQ_SUCCESS)
        log_error(stream, "RTP encode_rtp() error", status);
    return status;
}

xq_status transmit(xqmedia_stream &stream, std::size_t payload_size)
{
    XQ_TRY(xqmedia_transport_send_rtp(stream.transport,
                                      stream.encoder.packet.first(XQMEDIA_RTP_HEADER_SIZE + payload_size)));

    const xq::lock_guard guard{stream.mutex};
    xqmedia_rtcp_tx_rtp(&stream.rtcp, payload_size);
    stream.rtcp.stat.rtp_tx_last_ts = stream.encoder.rtp.out.ts;
    stream.rtcp.stat.rtp_tx_last_seq = stream.encoder.rtp.out.seq;
    return XQ_SUCCESS;
}

/// RFC 3550 8.2: as after a collision, the old SSRC says goodbye, and the next packet goes out under a new one and
/// numbers that start afresh, so that what a stranger learnt of the old ones takes nothing from the peer.
void change_source(xqmedia_stream &stream)
{
    if (!stream.info.rtcp_sdes_bye_disabled)
        if (const xq_status status = xqmedia_stream_send_rtcp_bye(&stream); status != XQ_SUCCESS)
            XQ_PERROR(4, stream.name, status, "Error sending RTCP BYE");

    const xq::lock_guard guard{stream.mutex};
    xqmedia_rtp_hdr &next = stream.encoder.rtp.out;
    const std::uint32_t old_ssrc = next.ssrc;
    xqmedia_rtp_session_change_source(&stream.encoder.rtp, stream.rtcp.peer_ssrc);
    xqmedia_rtcp_change_ssrc(&stream.rtcp, next.ssrc);
    // A stream that replaces this one carries on from here, not from the old numbers.
    stream.rtcp.stat.rtp_tx_last_seq = next.seq;
    XQ_LOG(4, stream.name,
           "Sending as SSRC 0x%08x, numbered afresh, in place of 0x%08x, which a source that took our media has "
           "learnt",
           next.ssrc, old_ssrc);
}

/// Sends the payload that lies ready, if there is one, and then lets `ts_catch_up` pass.
xq_status send_payload(xqmedia_stream &stream, xqmedia_rtp_outgoing packet, std::uint32_t ts_catch_up = 0)
{
    encoder_channel &encoder = stream.encoder;
    const bool talking = packet.payload_size > 0;
    if (talking && encoder.new_source_wanted.exchange(false))
        change_source(stream);
    if (std::exchange(encoder.talking, talking) != talking) {
        XQ_LOG(5, stream.name, "%s", talking ? "Start talksprut.." : "Starting silence");
        packet.marker = true;
    }

    XQ_TRY(write_header(stream, packet));
    check_report_timer(stream, encoder.rtp.out.ts);
    XQ_TRY(write_header(stream, {.ts_increment = ts_catch_up}));

    // A packet that cannot leave is lost like any other, and no reason for the bridge to give up on the port.
    if (const xq_status status = talking ? transmit(stream, packet.payload_size) : XQ_SUCCESS; status != XQ_SUCCESS)
        XQ_PERROR(4, stream.name, status, "Error sending RTP");
    return XQ_SUCCESS;
}

std::optional<dtmf_sender::packet> next_dtmf_packet(xqmedia_stream &stream, std::uint32_t frame_ticks)
{
    const xq::lock_guard guard{stream.mutex};
    return stream.dtmf_sender.next(frame_ticks);
}

xqmedia_rtp_outgoing prepare_event(const xqmedia_stream &stream, const dtmf_sender::packet &dtmf,
                                   std::uint32_t frame_ticks)
{
    if (dtmf.first)
        XQ_LOG(5, stream.name, "Sending DTMF digit id %c", *dtmf.event.digit());
    dtmf.event.write(payload_room(stream));
    return {
        .pt = stream.info.tx_event_pt,
        .marker = dtmf.first,
        .payload_size = telephone_event::size,
        .ts_increment = dtmf.first ? frame_ticks : 0,
    };
}

xq_status encode(xqmedia_stream &stream, const xqmedia_frame &frame, std::size_t *payload_size)
{
    const xq::mutable_bytes room = payload_room(stream);
    xqmedia_frame payload{.buf = room.data()};
    const xq_status status = stream.codec->op->encode(stream.codec, frame, room.size(), &payload);
    if (status != XQ_SUCCESS)
        log_error(stream, "Codec encode() error", status);
    *payload_size = payload.size;
    return status;
}

bool has_samples(const xqmedia_frame &frame)
{
    return frame.type == XQMEDIA_FRAME_TYPE_AUDIO && frame.buf;
}

/// A frame without content stands for one packet's worth of silence.
xq_status send_frame(xqmedia_stream &stream, const xqmedia_frame &frame)
{
    encoder_channel &encoder = stream.encoder;
    const std::size_t samples = has_samples(frame) ? frame.samples().size() : encoder.samples_per_packet;
    const std::uint32_t ticks = stream.rtp_ticks(samples);
    if (encoder.samples_without_vad)
        *encoder.samples_without_vad += samples / stream.codec_param.info.channel_count;

    if (const auto dtmf = next_dtmf_packet(stream, ticks))
        return send_payload(stream, prepare_event(stream, *dtmf, ticks), dtmf->ts_catch_up);

    std::size_t payload_size = 0;
    if (has_samples(frame) || frame.type == XQMEDIA_FRAME_TYPE_EXTENDED)
        XQ_TRY(encode(stream, frame, &payload_size));
    else if (!encoder.silence.empty())
        XQ_TRY(encode(stream, audio_frame(encoder.silence, frame.timestamp), &payload_size));
    return send_payload(stream, {.payload_size = payload_size, .ts_increment = ticks});
}

/// Cuts the port's frames into the encoder's.
xq_status send_rebuffered(xqmedia_stream &stream, const xqmedia_frame &frame)
{
    encoder_channel &encoder = stream.encoder;
    const std::size_t total = has_samples(frame) ? frame.samples().size() : stream.port.info.samples_per_frame();

    for (std::size_t taken = 0; taken < total;) {
        const mutable_samples room = encoder.rebuffer.subspan(encoder.rebuffered);
        const std::size_t count = std::min(total - taken, room.size());
        if (has_samples(frame))
            std::ranges::copy(frame.samples().subspan(taken, count), room.begin());
        else
            std::ranges::fill(room.first(count), 0);
        taken += count;

        encoder.rebuffered = (encoder.rebuffered + count) % encoder.rebuffer.size();
        if (encoder.rebuffered == 0)
            XQ_TRY(send_frame(stream, audio_frame(encoder.rebuffer, frame.timestamp)));
    }
    return XQ_SUCCESS;
}

} // namespace

void init_encoder(xqmedia_stream &stream, xq_pool *pool)
{
    encoder_channel &encoder = stream.encoder;
    const auto &codec = stream.codec_param.info;
    encoder.packet = xq::pool_buffer<std::uint8_t>(pool, XQMEDIA_RTP_HEADER_SIZE +
                                                             xqmedia_stream_payload_capacity(stream.codec_param));

    encoder.samples_per_packet = stream.port.info.samples_per_frame();
    if (codec.enc_frame_time_ms != 0 && codec.enc_frame_time_ms != codec.frame_time_ms) {
        encoder.samples_per_packet = stream.samples_in(codec.enc_frame_time_ms);
        encoder.rebuffer = xq::pool_buffer<std::int16_t>(pool, encoder.samples_per_packet);
    }
    if (codec.format_id == XQMEDIA_FORMAT_PCM && stream.samples_per_codec_frame() < silence_frame_limit)
        encoder.silence = xq::pool_array<std::int16_t>(pool, encoder.samples_per_packet);

    if (stream.codec_param.setting.vad) {
        encoder.samples_without_vad = 0;
        set_vad(stream, false);
        XQ_LOG(4, stream.name, "VAD temporarily disabled");
    }
}

void on_peer_took_back(void *user_data)
{
    static_cast<xqmedia_stream *>(user_data)->encoder.new_source_wanted = true;
}

void take_wanted_source(xqmedia_stream &stream)
{
    if (stream.encoder.new_source_wanted.exchange(false))
        change_source(stream);
}

xq_status put_frame(xqmedia_port *port, xqmedia_frame *frame)
{
    xqmedia_stream &stream = stream_of(port);
    if (stream.encoder.paused)
        return XQ_SUCCESS;

    resume_vad_when_due(stream);
    return stream.encoder.rebuffer.empty() ? send_frame(stream, *frame) : send_rebuffered(stream, *frame);
}

void end_digit_in_progress(xqmedia_stream &stream)
{
    const std::uint32_t ticks = stream.rtp_ticks(stream.encoder.samples_per_packet);
    xq::lock_guard guard{stream.mutex};
    const auto dtmf = stream.dtmf_sender.cut_short(ticks);
    guard.unlock();
    if (!dtmf)
        return;

    xq_status status = write_header(stream, prepare_event(stream, *dtmf, ticks));
    if (status == XQ_SUCCESS)
        status = transmit(stream, telephone_event::size);
    if (status != XQ_SUCCESS)
        XQ_PERROR(4, stream.name, status, "Error sending RTP/DTMF end packet");
}

} // namespace xqmedia::stream
