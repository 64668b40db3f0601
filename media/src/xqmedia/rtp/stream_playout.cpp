// From the jitter buffer to the port's frames, with the gaps concealed.
#include <xqmedia/rtp/stream_internal.hpp>

#include <xqmedia/errors.hpp>

#include <algorithm>

namespace xqmedia::stream {

namespace {

/// Made-up sound for any longer would be worse than silence.
constexpr unsigned max_concealment_ms = 240;

/// Logs each change between the kinds of frame that the jitter buffer gives. `remedy` ends the line of a gap.
void note_frame_type(xqmedia_stream &stream, xqmedia_jb_frame_type type, const char *remedy = "")
{
    playout_state &playout = stream.playout;
    if (std::exchange(playout.last_type, type) == type) {
        ++playout.last_type_count;
        return;
    }

    const unsigned previous_count = std::exchange(playout.last_type_count, 1);
    xqmedia_jb_state state;
    xqmedia_jbuf_get_state(stream.jitter_buffer, &state);
    switch (type) {
    case XQMEDIA_JB_NORMAL_FRAME:
        XQ_LOG(5, stream.name, "Jitter buffer starts returning normal frames (after %d empty/lost)", previous_count);
        break;
    case XQMEDIA_JB_MISSING_FRAME:
        XQ_LOG(5, stream.name, "Frame lost%s!", remedy);
        break;
    case XQMEDIA_JB_PREFETCHING:
        XQ_LOG(5, stream.name, "Jitter buffer is bufferring (prefetch=%d)%s", state.prefetch, remedy);
        break;
    case XQMEDIA_JB_EMPTY:
        XQ_LOG(5, stream.name, "Jitter buffer empty (prefetch=%d)%s", state.prefetch, remedy);
        break;
    }
}

bool decode(xqmedia_stream &stream, const xqmedia_jb_frame &buffered, std::size_t room, xqmedia_frame *output)
{
    // A frame's buffer is not const, but decode only reads it.
    const xqmedia_frame input{
        .type = XQMEDIA_FRAME_TYPE_AUDIO,
        .buf = const_cast<std::uint8_t *>(buffered.content.data()),
        .size = buffered.content.size(),
        .bit_info = buffered.bit_info,
    };
    const xq_status status = stream.codec->op->decode(stream.codec, input, room, output);
    if (status != XQ_SUCCESS)
        log_error(stream, "codec decode() error", status);
    return status == XQ_SUCCESS;
}

void decode_pcm(xqmedia_stream &stream, const xqmedia_jb_frame &buffered, mutable_samples step)
{
    stream.playout.concealed_in_a_row = 0;
    xqmedia_frame output = audio_frame(step);
    if (!decode(stream, buffered, output.size, &output))
        std::ranges::fill(step, 0);
}

/// Decodes the frames that the jitter buffer has shed from its head into the step, which is filled again afterwards:
/// the delay shrinks, and the decoder keeps in step with the encoder.
void decode_shed_frames(xqmedia_stream &stream, mutable_samples step)
{
    if (!stream.codec_param.info.decodes_every_frame)
        return;
    for (xqmedia_jb_frame shed = xqmedia_jbuf_get_discarded(stream.jitter_buffer); shed.type == XQMEDIA_JB_NORMAL_FRAME;
         shed = xqmedia_jbuf_get_discarded(stream.jitter_buffer))
        decode_pcm(stream, shed, step);
}

bool may_conceal(const xqmedia_stream &stream)
{
    return stream.codec->op->recover && stream.codec_param.setting.plc &&
           stream.playout.concealed_in_a_row * stream.codec_param.info.frame_time_ms < max_concealment_ms;
}

/// Makes up as many codec frames as it may, and leaves the rest of the gap silent. False when it made none.
bool conceal(xqmedia_stream &stream, mutable_samples gap)
{
    const std::size_t step_size = stream.samples_per_codec_frame();
    mutable_samples rest = gap;
    for (; !rest.empty() && may_conceal(stream); rest = rest.subspan(step_size)) {
        xqmedia_frame output = audio_frame(rest.first(step_size));
        if (stream.codec->op->recover(stream.codec, output.size, &output) != XQ_SUCCESS)
            break;
        ++stream.playout.concealed_in_a_row;
    }
    std::ranges::fill(rest, 0);
    return rest.size() < gap.size();
}

/// Fills a gap after the last frame that has come, where the next one may yet come late. A decoder that needs every
/// frame is left as it is, since made-up sound would set it off its track for good: silence fills the gap. False when
/// it made up nothing.
bool fill_gap_at_end(xqmedia_stream &stream, mutable_samples gap)
{
    if (!stream.codec_param.info.decodes_every_frame)
        return conceal(stream, gap);
    std::ranges::fill(gap, 0);
    return false;
}

void fill_pcm(xqmedia_stream &stream, mutable_samples buffer)
{
    const std::size_t step_size = stream.samples_per_codec_frame();
    for (mutable_samples rest = buffer; !rest.empty(); rest = rest.subspan(step_size)) {
        decode_shed_frames(stream, rest.first(step_size));
        const xqmedia_jb_frame buffered = xqmedia_jbuf_get_frame2(stream.jitter_buffer);
        if (buffered.type == XQMEDIA_JB_NORMAL_FRAME) {
            decode_pcm(stream, buffered, rest.first(step_size));
            note_frame_type(stream, buffered.type);
        } else if (buffered.type == XQMEDIA_JB_MISSING_FRAME) {
            note_frame_type(stream, buffered.type, conceal(stream, rest.first(step_size)) ? ", recovered" : "");
        } else {
            note_frame_type(stream, buffered.type, fill_gap_at_end(stream, rest) ? ", plc invoked" : "");
            return;
        }
    }
}

/// The codec appends the subframe itself.
void append_subframe(xqmedia_stream &stream, xqmedia_frame_ext &frame)
{
    const xqmedia_codec_op &op = *stream.codec->op;
    const xqmedia_jb_frame buffered = xqmedia_jbuf_get_frame2(stream.jitter_buffer);
    const bool appended = buffered.type == XQMEDIA_JB_NORMAL_FRAME
                              ? decode(stream, buffered, frame.size, &frame)
                              : op.recover && op.recover(stream.codec, frame.size, &frame) == XQ_SUCCESS;
    if (!appended)
        xqmedia_frame_ext_append_subframe(&frame, {}, 0, stream.samples_per_codec_frame());
    note_frame_type(stream, buffered.type);
}

xq_status give_nothing(xqmedia_frame *frame)
{
    frame->type = XQMEDIA_FRAME_TYPE_NONE;
    return XQ_SUCCESS;
}

} // namespace

xq_status get_pcm_frame(xqmedia_port *port, xqmedia_frame *frame)
{
    xqmedia_stream &stream = stream_of(port);
    if (stream.decoder.paused)
        return give_nothing(frame);
    if (frame->size < port->info.bytes_per_frame())
        return XQMEDIA_CODEC_EPCMTOOSHORT;

    *frame = audio_frame(frame->samples().first(port->info.samples_per_frame()));
    const xq::lock_guard guard{stream.mutex};
    fill_pcm(stream, frame->samples());
    return XQ_SUCCESS;
}

xq_status get_extended_frame(xqmedia_port *port, xqmedia_frame *frame)
{
    xqmedia_stream &stream = stream_of(port);
    if (stream.decoder.paused)
        return give_nothing(frame);

    auto &extended = *static_cast<xqmedia_frame_ext *>(frame);
    extended.type = XQMEDIA_FRAME_TYPE_EXTENDED;
    extended.samples_count = 0;
    extended.subframe_count = 0;

    const xq::lock_guard guard{stream.mutex};
    for (unsigned i = 0; i < stream.codec_param.setting.frames_per_packet; ++i)
        append_subframe(stream, extended);
    return XQ_SUCCESS;
}

} // namespace xqmedia::stream
