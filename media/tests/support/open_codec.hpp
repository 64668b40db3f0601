// A codec that is driven as a stream would drive it.
#pragma once

#include <media/tests/support/media_runtime.hpp>
#include <tests/support/sound.hpp>

namespace xq::test {

class open_codec {
public:
    /// With its default parameters, but sending silence too.
    open_codec(media_runtime &media, xq_str id);
    open_codec(media_runtime &media, xq_str id, const xqmedia_codec_param &wanted);
    ~open_codec();
    open_codec(const open_codec &) = delete;
    open_codec &operator=(const open_codec &) = delete;

    xqmedia_codec *get() const { return codec_; }
    const xqmedia_codec_op *operator->() const { return codec_->op; }
    const xqmedia_codec_param &param() const { return param_; }
    unsigned samples_per_frame() const;

    /// One packet's payload; empty when it is suppressed.
    std::vector<std::uint8_t> encode(std::span<const std::int16_t> samples, xq_timestamp timestamp = 0);
    std::vector<xqmedia_frame> parse(bytes payload, xq_timestamp timestamp = 0);
    /// All frames of a payload.
    std::vector<std::int16_t> decode(bytes payload);
    std::vector<std::int16_t> recover();

    /// What becomes of a sound that is encoded in packets of so many frames and decoded again.
    sound carry(const sound &source, unsigned frames_per_packet = 1);

private:
    xqmedia_codec_mgr *manager_;
    xqmedia_codec *codec_ = nullptr;
    xqmedia_codec_param param_;
};

} // namespace xq::test
