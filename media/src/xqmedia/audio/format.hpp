// Media formats, and the arithmetic between frame times and sample counts.
//
// "Samples per frame" always counts 16-bit values, so a stereo frame counts both channels. Timestamps count the samples
// of one channel.
#pragma once

#include <xqmedia/types.hpp>

#include <array>
#include <cstdint>

inline constexpr unsigned XQMEDIA_PCM_BITS = 16;

namespace xqmedia {

/// Four letters as a number, the first in its lowest byte.
constexpr std::uint32_t fourcc(const char (&letters)[5])
{
    std::uint32_t code = 0;
    for (int i = 3; i >= 0; --i)
        code = code << 8 | static_cast<unsigned char>(letters[i]);
    return code;
}

/// The samples in a frame of so many milliseconds. Where the rate does not divide evenly (11025 Hz), every channel
/// still gets the same number.
constexpr unsigned samples_per_frame(unsigned clock_rate, unsigned channel_count, unsigned frame_time_ms)
{
    return static_cast<unsigned>(std::uint64_t{clock_rate} * frame_time_ms / 1000 * channel_count);
}

/// The time of a frame, rounded down.
constexpr unsigned frame_time_usec(unsigned clock_rate, unsigned channel_count, unsigned samples_per_frame)
{
    if (!clock_rate || !channel_count)
        return 0;
    return static_cast<unsigned>(std::uint64_t{samples_per_frame} * 1'000'000 / channel_count / clock_rate);
}

constexpr unsigned frame_time_ms(unsigned clock_rate, unsigned channel_count, unsigned samples_per_frame)
{
    return frame_time_usec(clock_rate, channel_count, samples_per_frame) / 1000;
}

/// How many samples a rate yields in a frame time. Rounding to nearest undoes the loss in frame_time_usec.
constexpr unsigned samples_in_usec(std::uint64_t samples_per_second, unsigned usec)
{
    return static_cast<unsigned>((samples_per_second * usec + 500'000) / 1'000'000);
}

} // namespace xqmedia

enum xqmedia_format_id : std::uint32_t {
    /// 16-bit linear samples in the host's byte order.
    XQMEDIA_FORMAT_PCM = 0,
    XQMEDIA_FORMAT_ALAW = xqmedia::fourcc("ALAW"),
    XQMEDIA_FORMAT_ULAW = xqmedia::fourcc("uLAW"),
};

enum xqmedia_format_detail_type : std::uint32_t { XQMEDIA_FORMAT_DETAIL_NONE, XQMEDIA_FORMAT_DETAIL_AUDIO };

struct xqmedia_audio_format_detail {
    unsigned clock_rate = 0;
    unsigned channel_count = 0;
    unsigned frame_time_usec = 0;
    unsigned bits_per_sample = 0;
    std::uint32_t avg_bps = 0;
    std::uint32_t max_bps = 0;

    constexpr unsigned samples_per_frame() const
    {
        return xqmedia::samples_in_usec(std::uint64_t{clock_rate} * channel_count, frame_time_usec);
    }
};

struct xqmedia_format {
    xqmedia_format_id id = XQMEDIA_FORMAT_PCM;
    xqmedia_type type = XQMEDIA_TYPE_NONE;
    xqmedia_format_detail_type detail_type = XQMEDIA_FORMAT_DETAIL_NONE;
    xqmedia_audio_format_detail audio;

    constexpr std::size_t bytes_per_frame() const
    {
        if (id == XQMEDIA_FORMAT_PCM)
            return std::size_t{audio.samples_per_frame()} * audio.bits_per_sample / 8;
        return std::uint64_t{audio.avg_bps} * audio.frame_time_usec / 8'000'000;
    }
};

constexpr void xqmedia_format_copy(xqmedia_format *destination, const xqmedia_format &source)
{
    *destination = source;
}

/// Null unless the format has an audio detail.
constexpr const xqmedia_audio_format_detail *xqmedia_format_get_audio_detail(const xqmedia_format &format)
{
    return format.detail_type == XQMEDIA_FORMAT_DETAIL_AUDIO ? &format.audio : nullptr;
}

namespace xqmedia {

/// "PCM" or the four letters of a format id, for the length of an expression: `xqmedia::format_name{id}.c_str()`.
class format_name {
public:
    explicit constexpr format_name(xqmedia_format_id id)
    {
        const std::uint32_t letters = id == XQMEDIA_FORMAT_PCM ? fourcc("PCM\0") : std::uint32_t{id};
        for (unsigned i = 0; i < 4; ++i)
            text_[i] = static_cast<char>(letters >> 8 * i);
    }

    const char *c_str() const { return text_.data(); }

private:
    std::array<char, 5> text_{};
};

} // namespace xqmedia
