/*
 * Lets a test stand at either end of a media path, playing a sound into the frames a port is asked
 * for and collecting the frames it is given. The constructor installs play and record as the
 * port's callbacks, and both cast the port back to tape_port, so they fit no other kind of port.
 * take_frames and put_frames drive a port from outside, through the library's own calls.
 */
#include <media/tests/support/sound_ports.hpp>

#include <tests/support/runtime.hpp>

namespace xq::test {

namespace {

xq_status play(xqmedia_port *port, xqmedia_frame *frame)
{
    auto &tape = static_cast<tape_port &>(*port);
    const xqmedia::mutable_samples out = frame->samples();
    EXPECT_EQ(out.size(), port->info.samples_per_frame());

    frame->type = XQMEDIA_FRAME_TYPE_NONE;
    // A tail shorter than a frame is not played: with 400 samples and frames of 160, two frames
    // are audio, then position stays at 320 and later frames are of type none.
    if (tape.position + out.size() <= tape.playing.samples.size()) {
        std::copy_n(&tape.playing.samples[tape.position], out.size(), out.begin());
        tape.position += out.size();
        frame->type = XQMEDIA_FRAME_TYPE_AUDIO;
    }
    return XQ_SUCCESS;
}

xq_status record(xqmedia_port *port, xqmedia_frame *frame)
{
    auto &tape = static_cast<tape_port &>(*port);
    if (frame->type == XQMEDIA_FRAME_TYPE_AUDIO) {
        EXPECT_EQ(frame->size, port->info.bytes_per_frame());
        tape.recorded.append(frame->samples());
    } else {
        tape.gaps.push_back(frame->timestamp);
    }
    return XQ_SUCCESS;
}

} // namespace

// The format of recorded is read from playing, as to_play has been moved from by then. This relies
// on playing being declared before recorded.
tape_port::tape_port(sound to_play, unsigned frame_time_ms)
    : playing{std::move(to_play)}, recorded{playing.clock_rate, {}, playing.channel_count}
{
    xqmedia_port_info_init(&info, "tape", 0, playing.clock_rate, playing.channel_count, XQMEDIA_PCM_BITS,
                           xqmedia::samples_per_frame(playing.clock_rate, playing.channel_count, frame_time_ms));
    get_frame = play;
    put_frame = record;
}

sound take_frames(xqmedia_port *port, unsigned count)
{
    sound taken{port->info.clock_rate(), {}, port->info.channel_count()};
    std::vector<std::int16_t> buffer(port->info.samples_per_frame());
    for (unsigned i = 0; i < count; ++i) {
        // Timestamps count samples per channel: after 320 stereo samples the next frame is stamped
        // 160.
        xqmedia_frame frame = xqmedia::audio_frame(buffer, taken.samples.size() / taken.channel_count);
        if (xqmedia_port_get_frame(port, &frame) != XQ_SUCCESS || frame.type != XQMEDIA_FRAME_TYPE_AUDIO)
            break;
        taken.append(frame.samples());
    }
    return taken;
}

void put_frames(xqmedia_port *port, const sound &source)
{
    std::vector<std::int16_t> buffer(port->info.samples_per_frame());
    for (std::size_t start = 0; start + buffer.size() <= source.samples.size(); start += buffer.size()) {
        std::copy_n(&source.samples[start], buffer.size(), buffer.begin());
        xqmedia_frame frame = xqmedia::audio_frame(buffer, start / source.channel_count);
        EXPECT_OK(xqmedia_port_put_frame(port, &frame));
    }
}

} // namespace xq::test
