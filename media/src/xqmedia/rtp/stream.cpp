// A stream's life, and what its owner may ask of it.
#include <xqmedia/rtp/stream.hpp>

#include <xqmedia/audio/codec_manager.hpp>
#include <xqmedia/endpoint/endpoint.hpp>
#include <xqmedia/errors.hpp>
#include <xqmedia/rtp/packet_size.hpp>
#include <xqmedia/rtp/stream_internal.hpp>

#include <algorithm>

using namespace xqmedia::stream;

namespace {

// Builds a stream in a fixed order, hands out its port and copies of its state, and takes it down
// again. Creation copies the settings, opens the codec, and sizes the port and the jitter buffer
// from the parameters that the codec settled on. Attaching to the transport comes last, because
// packets may arrive from then on. A step that fails is undone by the same release that
// destruction ends with. The owner's functions touch the statistics, the digits and the DTMF
// callback only under the stream's lock.
constexpr int default_jitter_buffer_ms = 500;

// The assignment copies pointers, so the encoding name and the parameters are cloned into the
// pool. A null `param` stays null, and open_codec then asks the codec manager for defaults.
void copy_info(xqmedia_stream &stream, xq_pool *pool, const xqmedia_stream_info &info)
{
    stream.info = info;
    stream.info.codec.encoding_name = xq_str_dup(pool, info.codec.encoding_name);
    if (info.param)
        stream.info.param = xqmedia_codec_param_clone(pool, *info.param);
}

// On failure, a codec that was already allocated stays in stream.codec, where release finds it.
xq_status open_codec(xqmedia_stream &stream, xq_pool *pool)
{
    XQ_TRY(xqmedia_codec_mgr_alloc_codec(stream.codec_mgr, stream.info.codec, &stream.codec));

    xqmedia_codec_param &param = stream.codec_param;
    if (stream.info.param)
        param = *stream.info.param;
    else
        XQ_TRY(xqmedia_codec_mgr_get_default_param(stream.codec_mgr, stream.info.codec, &param));
    // Later steps divide by the frame time and the channel count, so zeros must be turned away
    // here.
    if (param.info.clock_rate == 0 || param.info.channel_count == 0 || param.info.frame_time_ms == 0)
        return XQ_EINVAL;
    // Keeps the maximum from falling below the average: an average of 64000 with a maximum of 0
    // gives 64000 for both.
    param.info.max_bps = std::max(param.info.max_bps, param.info.avg_bps);

    XQ_TRY(stream.codec->op->init(stream.codec, pool));
    XQ_TRY(stream.codec->op->open(stream.codec, &param));
    // Only now, since opening may have changed the frame time.
    param.setting.frames_per_packet = xqmedia_stream_fit_frames_per_packet(param, param.setting.frames_per_packet);
    return XQ_SUCCESS;
}

xq_status init_port(xqmedia_stream &stream)
{
    const auto &codec = stream.codec_param.info;
    xqmedia_port &port = stream.port;
    // A frame of the port is one packet's worth: at 8000 Hz mono, with codec frames of 20 ms and
    // two of them per packet, 160 * 2 = 320 samples. So open_codec must have settled
    // frames_per_packet before this.
    XQ_TRY(xqmedia_port_info_init(&port.info, stream.name.c_str(), XQMEDIA_SIG_PORT_STREAM, codec.clock_rate,
                                  codec.channel_count, XQMEDIA_PCM_BITS,
                                  stream.samples_per_codec_frame() * stream.codec_param.setting.frames_per_packet));
    port.port_data.pointer = &stream;
    port.put_frame = put_frame;
    port.get_frame = get_pcm_frame;

    // For any other format the port announces the codec's own, and the getter changes with it;
    // put_frame serves both kinds.
    if (codec.format_id != XQMEDIA_FORMAT_PCM) {
        port.info.format.id = codec.format_id;
        port.info.format.audio.avg_bps = codec.avg_bps;
        port.info.format.audio.max_bps = codec.max_bps;
        port.get_frame = get_extended_frame;
    }
    return XQ_SUCCESS;
}

xq_status create_jitter_buffer(xqmedia_stream &stream, xq_pool *pool)
{
    const xqmedia_stream_jb_setting &setting = stream.info.jitter_buffer;
    const int frame_ms = stream.codec_param.info.frame_time_ms;
    // Whole frames in so many milliseconds, rounded down. With frames of 20 ms, 50 gives 2, and -1
    // gives the fallback.
    const auto frames_or = [&](int ms, int fallback) { return ms < frame_ms ? fallback : ms / frame_ms; };

    // Rounded up, so that the buffer covers at least the time asked for: 130 ms in frames of 20 ms
    // gives 129 / 20 + 1 = 7. Without a setting it is 500 / 20 = 25, and the largest prefetch then
    // defaults to 25 * 4 / 5 = 20.
    const int max_count =
        setting.max_length < frame_ms ? default_jitter_buffer_ms / frame_ms : (setting.max_length - 1) / frame_ms + 1;
    const std::size_t frame_size = stream.codec_param.info.max_rx_frame_size
                                       ? stream.codec_param.info.max_rx_frame_size
                                       : xqmedia_stream_max_frame_size(stream.codec_param);
    XQ_TRY(xqmedia_jbuf_create(pool, stream.name.c_str(), frame_size, frame_ms, max_count, &stream.jitter_buffer));

    // Limits that contradict each other leave the buffer's own defaults in place.
    xqmedia_jbuf_set_adaptive(stream.jitter_buffer, frames_or(setting.initial_prefetch, 0),
                              frames_or(setting.min_prefetch, 1), frames_or(setting.max_prefetch, max_count * 4 / 5));
    return XQ_SUCCESS;
}

void init_channels(xqmedia_stream &stream, xq_pool *pool)
{
    const xqmedia_stream_info &info = stream.info;
    // Both sessions start from the same SSRC and numbers and differ only in their payload type.
    const auto start_session = [&](xqmedia_rtp_session *session, std::uint8_t pt) {
        xqmedia_rtp_session_init2(
            session, {.default_pt = pt, .ssrc = info.ssrc, .seq = info.rtp_seq, .ts = info.rtp_ts.value_or(0)});
    };
    start_session(&stream.decoder.rtp, info.rx_pt);
    start_session(&stream.encoder.rtp, info.tx_pt);

    if (stream.is_g722())
        stream.decoder.g722_clock.emplace(stream.samples_per_codec_frame() / stream.codec_param.info.channel_count);
    init_encoder(stream, pool);
}

/// Also of a half-built stream. No callback may come any more.
void release(xqmedia_stream &stream)
{
    // A creation that failed early may have no codec or no jitter buffer yet.
    if (stream.codec) {
        stream.codec->op->close(stream.codec);
        xqmedia_codec_mgr_dealloc_codec(stream.codec_mgr, stream.codec);
    }
    if (stream.jitter_buffer)
        xqmedia_jbuf_destroy(stream.jitter_buffer);
    xq_mutex_destroy(stream.mutex);
    // This comes last because a stream that made its own pool lives in it. With the caller's pool
    // this is null, and the memory stays with the caller.
    xq_pool_release(stream.own_pool);
}

} // namespace

xq_status xqmedia_stream_create(xqmedia_endpt *endpt, xq_pool *pool, const xqmedia_stream_info &info,
                                xqmedia_transport *transport, void *user_data, xqmedia_stream **out)
{
    if (!endpt || !transport || !out)
        return XQ_EINVAL;

    xq::owned_pool own_pool{pool ? nullptr : xqmedia_endpt_create_pool(endpt, "strm%p", 1000, 1000)};
    if (!pool && !(pool = own_pool.get()))
        return XQ_ENOMEM;

    auto *stream = xq::pool_new<xqmedia_stream>(pool);
    // The pool changes hands here, from the local owner to the stream. From the next line on,
    // release gives it back on every early return.
    stream->own_pool = own_pool.release();
    xq::scope_exit undo{[&] { release(*stream); }};

    stream->name = {"strm%p", stream};
    stream->user_data = user_data;
    stream->codec_mgr = xqmedia_endpt_get_codec_mgr(endpt);
    stream->transport = transport;
    copy_info(*stream, pool, info);
    XQ_TRY(xq_mutex_create_simple(pool, stream->name, &stream->mutex));
    XQ_TRY(open_codec(*stream, pool));
    XQ_TRY(init_port(*stream));
    XQ_TRY(create_jitter_buffer(*stream, pool));
    init_channels(*stream, pool);
    init_reports(*stream, pool);
    const xqmedia_transport_receiver receiver{
        .user_data = stream,
        .on_rx_rtp = on_rx_rtp,
        .on_rx_rtcp = on_rx_rtcp,
        .on_peer_took_back = on_peer_took_back,
    };
    // This is the last step that can fail, for two reasons. Callbacks may run before it returns,
    // so all that they use must be ready; and release does not detach, so nothing after it may
    // need undoing.
    XQ_TRY(xqmedia_transport_attach(transport, info.remote_rtp, info.remote_rtcp, receiver));
    undo.dismiss();

    // The report leaves through the transport, so it has to wait for the attachment. Failing to
    // send it does not fail the creation.
    if (!info.rtcp_sdes_bye_disabled)
        xqmedia_stream_send_rtcp_sdes(stream);
    XQ_LOG(5, "stream", "Stream %s created", stream->name.c_str());
    *out = stream;
    return XQ_SUCCESS;
}

xq_status xqmedia_stream_destroy(xqmedia_stream *stream)
{
    if (!stream)
        return XQ_EINVAL;

    // The goodbye must leave while the stream is still attached.
    if (!stream->info.rtcp_sdes_bye_disabled)
        xqmedia_stream_send_rtcp_bye(stream);
    end_digit_in_progress(*stream);
    // Must come before release, which relies on no callback running any more.
    xqmedia_transport_detach(stream->transport);
    release(*stream);
    return XQ_SUCCESS;
}

// Turns the direction bits into two pause flags: with only the encoding bit set, the encoder runs
// and the decoder stays paused. No lock is taken, since the flags are atomic and `info` is fixed
// at creation.
xq_status xqmedia_stream_start(xqmedia_stream *stream)
{
    if (!stream)
        return XQ_EINVALIDOP;

    stream->encoder.paused = !(stream->info.dir & XQMEDIA_DIR_ENCODING);
    stream->decoder.paused = !(stream->info.dir & XQMEDIA_DIR_DECODING);
    XQ_LOG(4, stream->name, "Encoder stream %s", stream->encoder.paused ? "paused" : "started");
    XQ_LOG(4, stream->name, "Decoder stream %s", stream->decoder.paused ? "paused" : "started");
    return XQ_SUCCESS;
}

xq_status xqmedia_stream_get_port(xqmedia_stream *stream, xqmedia_port **out)
{
    if (!stream || !out)
        return XQ_EINVAL;
    *out = &stream->port;
    return XQ_SUCCESS;
}

// The settings are copied without the lock because they do not change after creation. What the
// copy points to lives only as long as the stream's pool.
xq_status xqmedia_stream_get_info(const xqmedia_stream *stream, xqmedia_stream_info *out)
{
    if (!stream || !out)
        return XQ_EINVAL;
    *out = stream->info;
    const xq::lock_guard guard{stream->mutex};
    // A stream that replaces this one before it has sent again is to take a new SSRC of its own.
    out->ssrc = stream->encoder.new_source_wanted ? 0 : stream->encoder.rtp.out.ssrc;
    return XQ_SUCCESS;
}

xq_status xqmedia_stream_get_stat(const xqmedia_stream *stream, xqmedia_rtcp_stat *out)
{
    if (!stream || !out)
        return XQ_EINVAL;
    // The whole record is copied under the lock, so that a report handled meanwhile cannot leave
    // it half old and half new.
    const xq::lock_guard guard{stream->mutex};
    *out = stream->rtcp.stat;
    return XQ_SUCCESS;
}

void *xqmedia_stream_get_user_data(const xqmedia_stream *stream)
{
    return stream ? stream->user_data : nullptr;
}

xq_status xqmedia_stream_dial_dtmf(xqmedia_stream *stream, xq_str digits)
{
    if (!stream)
        return XQ_EINVAL;
    if (stream->info.tx_event_pt.value_or(0) == 0)
        return XQMEDIA_RTP_EREMNORFC2833;
    const xq::lock_guard guard{stream->mutex};
    return stream->dtmf_sender.queue(digits);
}

xq_status xqmedia_stream_set_dtmf_callback(xqmedia_stream *stream, xqmedia_stream_dtmf_callback callback,
                                           void *user_data)
{
    if (!stream)
        return XQ_EINVAL;
    // Both are set under one lock, so that a new callback never meets the old user data. As the
    // lock is not held during a callback, one that has already begun may still be running when
    // this returns. Digits stored earlier are not passed to the new callback.
    const xq::lock_guard guard{stream->mutex};
    stream->dtmf_callback = callback;
    stream->dtmf_user_data = user_data;
    return XQ_SUCCESS;
}

// Empties the store as it reads, so a second call with no new digits between gives an empty list.
// The stream must not be null here.
xqmedia_dtmf_digits xqmedia_stream_get_dtmf(xqmedia_stream *stream)
{
    const xq::lock_guard guard{stream->mutex};
    return std::exchange(stream->received_digits, {});
}
