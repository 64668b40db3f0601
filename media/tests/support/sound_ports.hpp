// A media port with which a test plays a sound and records one.
#pragma once

#include <tests/support/sound.hpp>
#include <xqmedia/audio/port.hpp>

namespace xq::test {

/// It has no lock.
struct tape_port : xqmedia_port {
    /// Takes its rate and channels from the sound.
    explicit tape_port(sound to_play, unsigned frame_time_ms = 20);

    /// After its end, frames are of type none.
    sound playing;
    std::size_t position = 0;

    sound recorded;
    /// The timestamps of the frames of type none that it was given.
    std::vector<xq_timestamp> gaps;
};

/// What a port gives in so many frames, up to the first that is not audio.
sound take_frames(xqmedia_port *port, unsigned count);

/// Hands a port all the whole frames of a sound.
void put_frames(xqmedia_port *port, const sound &source);

} // namespace xq::test
