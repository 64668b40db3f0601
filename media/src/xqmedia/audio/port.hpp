// Media ports: whatever produces or consumes audio, one frame at a time. A kind of port derives from xqmedia_port.
#pragma once

#include <xqmedia/audio/format.hpp>
#include <xqmedia/audio/frame.hpp>

/// Names the kind of a port, so that an operation for one kind can refuse the others.
enum xqmedia_port_signature : std::uint32_t {
    XQMEDIA_SIG_PORT_TONEGEN = xqmedia::fourcc("PATO"),
    XQMEDIA_SIG_PORT_NULL = xqmedia::fourcc("PANU"),
    XQMEDIA_SIG_PORT_WAV_PLAYER = xqmedia::fourcc("PAWP"),
    XQMEDIA_SIG_PORT_WAV_WRITER = xqmedia::fourcc("PAWW"),
    XQMEDIA_SIG_PORT_CONF = xqmedia::fourcc("PACF"),
    XQMEDIA_SIG_PORT_RESAMPLE = xqmedia::fourcc("PARE"),
    XQMEDIA_SIG_PORT_STREAM = xqmedia::fourcc("PAST"),
};

struct xqmedia_port_info {
    /// The port's creator keeps the text alive.
    xq_str name;
    std::uint32_t signature = 0;
    xqmedia_dir dir = XQMEDIA_DIR_NONE;
    xqmedia_format format;

    constexpr unsigned clock_rate() const { return format.audio.clock_rate; }
    constexpr unsigned channel_count() const { return format.audio.channel_count; }
    constexpr unsigned bits_per_sample() const { return format.audio.bits_per_sample; }
    constexpr unsigned samples_per_frame() const { return format.audio.samples_per_frame(); }
    constexpr std::size_t bytes_per_frame() const { return format.bytes_per_frame(); }
};

/// Each operation may be missing.
struct xqmedia_port {
    xqmedia_port_info info;

    /// For the owner's use.
    struct {
        void *pointer = nullptr;
        std::int32_t number = 0;
    } port_data;

    /// Takes one frame, and may change its samples.
    xq_status (*put_frame)(xqmedia_port *port, xqmedia_frame *frame) = nullptr;
    /// Fills a frame whose buffer and size the caller supplies.
    xq_status (*get_frame)(xqmedia_port *port, xqmedia_frame *frame) = nullptr;
    /// Releases what the port holds. Its memory goes with the pool that it was created from.
    xq_status (*on_destroy)(xqmedia_port *port) = nullptr;
};

/// Describes a PCM port that works in both directions.
xq_status xqmedia_port_info_init(xqmedia_port_info *info, xq_str name, std::uint32_t signature, unsigned clock_rate,
                                 unsigned channel_count, unsigned bits_per_sample, unsigned samples_per_frame);

/// A port without the operation gives XQ_EINVALIDOP and a frame of type none.
xq_status xqmedia_port_get_frame(xqmedia_port *port, xqmedia_frame *frame);
/// A port without the operation gives XQ_EINVALIDOP.
xq_status xqmedia_port_put_frame(xqmedia_port *port, xqmedia_frame *frame);
/// Nothing may be calling the port any more: take it out of the bridge first.
xq_status xqmedia_port_destroy(xqmedia_port *port);

namespace xqmedia {

/// Whether frames can pass unchanged from one port to the other: XQMEDIA_ENCCLOCKRATE, XQMEDIA_ENCSAMPLESPFRAME or
/// XQMEDIA_ENCCHANNEL for the first thing that differs.
[[nodiscard]] xq_status check_same_framing(const xqmedia_port_info &a, const xqmedia_port_info &b);

} // namespace xqmedia
