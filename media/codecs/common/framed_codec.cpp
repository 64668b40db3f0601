#include <codecs/common/framed_codec_internal.hpp>

#include <codecs/common/factory_internal.hpp>
#include <xqmedia/audio/dsp/plc.hpp>
#include <xqmedia/audio/dsp/silence_detector.hpp>

#include <algorithm>

namespace xqmedia::codecs {

namespace {

constexpr unsigned longest_suppression_seconds = 5;

} // namespace

xq_status framed_codec::prepare_silence_detector(xq_pool *pool, framing frames)
{
    frames_ = frames;
    return xqmedia_silence_det_create(pool, frames.clock_rate, frames.samples_per_channel(), &detector_);
}

xq_status framed_codec::prepare(xq_pool *pool, framing frames)
{
    XQ_TRY(prepare_silence_detector(pool, frames));
    return xqmedia_plc_create(pool, frames.clock_rate, frames.channel_count, frames.samples_per_frame(), &plc_);
}

bool framed_codec::suppress_silence(const xqmedia_frame &input, xqmedia_frame *output)
{
    const auto since_last_sent = static_cast<std::uint32_t>(input.timestamp - last_sent_);
    if (suppresses_ && xqmedia_silence_det_detect(detector_, input.samples()) &&
        since_last_sent < frames_.clock_rate * longest_suppression_seconds) {
        set_nothing(output, input.timestamp);
        return true;
    }
    last_sent_ = input.timestamp;
    return false;
}

void framed_codec::save_for_concealment(const xqmedia_frame &decoded)
{
    if (conceals_)
        xqmedia_plc_save(plc_, decoded.samples());
}

xq_status framed_codec::modify(xqmedia_codec *base, const xqmedia_codec_param &param)
{
    auto &codec = static_cast<framed_codec &>(*base);
    codec.suppresses_ = param.setting.vad;
    codec.conceals_ = param.setting.plc;
    return XQ_SUCCESS;
}

xq_status framed_codec::parse(xqmedia_codec *base, xq::bytes payload, xq_timestamp timestamp,
                              std::span<xqmedia_frame> frames, std::size_t *count)
{
    const framing &shape = static_cast<framed_codec *>(base)->frames_;
    if (!count)
        return XQ_EINVAL;

    *count = std::min(frames.size(), payload.size() / shape.coded_size);
    for (std::size_t i = 0; i < *count; ++i)
        frames[i] = coded_frame(payload.subspan(i * shape.coded_size, shape.coded_size),
                                timestamp + i * shape.samples_per_channel());
    return XQ_SUCCESS;
}

xq_status framed_codec::recover(xqmedia_codec *base, std::size_t room, xqmedia_frame *output)
{
    auto &codec = static_cast<framed_codec &>(*base);
    if (!codec.conceals_)
        return XQ_EINVALIDOP;
    if (room < codec.frames_.pcm_size())
        return XQMEDIA_CODEC_EPCMTOOSHORT;

    set_audio(output, codec.frames_.pcm_size(), output->timestamp);
    return xqmedia_plc_generate(codec.plc_, output->samples());
}

xq_status framed_codec::give_back(xqmedia_codec_factory *owner, xqmedia_codec *base)
{
    if (!base || base->factory != owner)
        return XQ_EINVAL;

    auto &codec = static_cast<framed_codec &>(*base);
    codec.op->close(&codec);
    codec.last_sent_ = 0;
    xqmedia_silence_det_reset(codec.detector_);
    xqmedia_plc_reset(codec.plc_);
    return static_cast<codecs::factory *>(owner)->keep_for_reuse(&codec);
}

} // namespace xqmedia::codecs
