// What the codecs with frames of a fixed size have in common: cutting packets into frames, suppressing silence and
// concealing losses.
#pragma once

#include <codecs/common/output_internal.hpp>
#include <xqmedia/audio/codec.hpp>
#include <xqmedia/errors.hpp>

struct xqmedia_plc;
struct xqmedia_silence_det;

namespace xqmedia::codecs {

struct framing {
    unsigned clock_rate = 0;
    unsigned channel_count = 0;
    unsigned frame_time_ms = 0;
    /// Of one coded frame.
    std::size_t coded_size = 0;

    constexpr unsigned samples_per_channel() const { return xqmedia::samples_per_frame(clock_rate, 1, frame_time_ms); }
    constexpr unsigned samples_per_frame() const { return samples_per_channel() * channel_count; }
    constexpr std::size_t pcm_size() const { return samples_per_frame() * sizeof(std::int16_t); }
};

class framed_codec : public xqmedia_codec {
public:
    /// Sets up silence suppression for these frames.
    [[nodiscard]] xq_status prepare_silence_detector(xq_pool *pool, framing frames);
    /// The same with loss concealment, for a codec that has none of its own.
    [[nodiscard]] xq_status prepare(xq_pool *pool, framing frames);

    const framing &frames() const { return frames_; }

    /// Whether the input is silence that need not be sent; the output is then complete. One frame still goes out every
    /// five seconds, to keep the way through NATs open.
    bool suppress_silence(const xqmedia_frame &input, xqmedia_frame *output);

    /// The body of an encode operation for a library that takes one frame at a time. `encode_block(samples, bytes)`
    /// tells whether it succeeded.
    template <class EncodeBlock>
    xq_status encode_blocks(const xqmedia_frame &input, std::size_t room, xqmedia_frame *output,
                            EncodeBlock &&encode_block)
    {
        const std::size_t count = input.size / frames_.pcm_size();
        if (input.size % frames_.pcm_size() != 0)
            return XQMEDIA_CODEC_EPCMFRMINLEN;
        if (room < count * frames_.coded_size)
            return XQMEDIA_CODEC_EFRMTOOSHORT;
        if (suppress_silence(input, output))
            return XQ_SUCCESS;

        set_audio(output, count * frames_.coded_size, input.timestamp);
        const std::size_t length = frames_.samples_per_frame();
        for (std::size_t i = 0; i < count; ++i)
            if (!encode_block(input.samples().subspan(i * length, length),
                              output->bytes().subspan(i * frames_.coded_size, frames_.coded_size)))
                return XQMEDIA_CODEC_EFAILED;
        return XQ_SUCCESS;
    }

    /// With concealment on, remembers the frame's samples and replaces them by the ones to play.
    void save_for_concealment(const xqmedia_frame &decoded);

    // Operations for a codec's table.
    static xq_status modify(xqmedia_codec *base, const xqmedia_codec_param &param);
    static xq_status parse(xqmedia_codec *base, xq::bytes payload, xq_timestamp timestamp,
                           std::span<xqmedia_frame> frames, std::size_t *count);
    static xq_status recover(xqmedia_codec *base, std::size_t room, xqmedia_frame *output);

    /// The dealloc_codec operation of a factory that reuses its codecs. Nothing of one call carries over to the next.
    static xq_status give_back(xqmedia_codec_factory *owner, xqmedia_codec *base);

private:
    framing frames_;
    bool suppresses_ = false;
    xqmedia_silence_det *detector_ = nullptr;
    xq_timestamp last_sent_ = 0;
    bool conceals_ = false;
    xqmedia_plc *plc_ = nullptr;
};

} // namespace xqmedia::codecs
