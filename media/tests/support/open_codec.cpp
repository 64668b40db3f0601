/*
 * Takes one codec through its life: the constructor allocates, initialises and opens it, and the
 * destructor closes it and gives it back to the manager. In between, carry() cuts a sound into
 * packets and sends each through encode() and decode(), which splits the payload with parse()
 * first.
 */
#include <media/tests/support/open_codec.hpp>

namespace xq::test {

namespace {

xqmedia_codec_param without_vad(xqmedia_codec_param param)
{
    param.setting.vad = false;
    return param;
}

} // namespace

open_codec::open_codec(media_runtime &media, xq_str id) : open_codec{media, id, without_vad(media.default_param(id))} {}

open_codec::open_codec(media_runtime &media, xq_str id, const xqmedia_codec_param &wanted)
    : manager_{media.codec_manager()}, param_{wanted}
{
    EXPECT_OK(xqmedia_codec_mgr_alloc_codec(manager_, media.codec_info(id), &codec_));
    EXPECT_OK(codec_->op->init(codec_, media.pool()));
    EXPECT_OK(codec_->op->open(codec_, &param_));
}

open_codec::~open_codec()
{
    // Closing comes first, because the codec is no longer ours once it is deallocated.
    EXPECT_OK(codec_->op->close(codec_));
    EXPECT_OK(xqmedia_codec_mgr_dealloc_codec(manager_, codec_));
}

unsigned open_codec::samples_per_frame() const
{
    return xqmedia::samples_per_frame(param_.info.clock_rate, param_.info.channel_count, param_.info.frame_time_ms);
}

std::vector<std::uint8_t> open_codec::encode(std::span<const std::int16_t> samples, xq_timestamp timestamp)
{
    std::vector<std::int16_t> input{samples.begin(), samples.end()};
    // Leaves as many bytes as the samples take, so a payload may not be larger than its input.
    std::vector<std::uint8_t> payload(samples.size_bytes());
    xqmedia_frame output{.buf = payload.data()};
    EXPECT_OK(codec_->op->encode(codec_, xqmedia::audio_frame(input, timestamp), payload.size(), &output));
    // An empty output must be marked as no frame, which is how a suppressed packet shows.
    EXPECT_EQ(output.type, output.size ? XQMEDIA_FRAME_TYPE_AUDIO : XQMEDIA_FRAME_TYPE_NONE);
    EXPECT_EQ(output.timestamp, timestamp);
    payload.resize(output.size);
    return payload;
}

std::vector<xqmedia_frame> open_codec::parse(bytes payload, xq_timestamp timestamp)
{
    std::vector<xqmedia_frame> frames(XQMEDIA_CODEC_MAX_FRAMES_PER_PACKET);
    std::size_t count = 0;
    EXPECT_OK(codec_->op->parse(codec_, payload, timestamp, frames, &count));
    frames.resize(count);
    return frames;
}

std::vector<std::int16_t> open_codec::decode(bytes payload)
{
    sound decoded;
    // Holds one frame and is used again for the next, so the samples are appended before the loop
    // goes on.
    std::vector<std::int16_t> buffer(samples_per_frame());
    for (const xqmedia_frame &frame : parse(payload)) {
        xqmedia_frame output{.buf = buffer.data()};
        EXPECT_OK(codec_->op->decode(codec_, frame, std::span{buffer}.size_bytes(), &output));
        decoded.append(output.samples());
    }
    return decoded.samples;
}

std::vector<std::int16_t> open_codec::recover()
{
    std::vector<std::int16_t> buffer(samples_per_frame());
    xqmedia_frame output{.buf = buffer.data()};
    EXPECT_OK(codec_->op->recover(codec_, std::span{buffer}.size_bytes(), &output));
    buffer.resize(output.samples().size());
    return buffer;
}

sound open_codec::carry(const sound &source, unsigned frames_per_packet)
{
    sound heard{source.clock_rate, {}, source.channel_count};
    const std::size_t length = samples_per_frame() * frames_per_packet;
    // Counts samples of all channels, so the timestamp divides by the channel count: in stereo,
    // sample 320 has timestamp 160. A rest shorter than a packet is left out: with a length of
    // 160, 400 samples give two packets and 80 are dropped.
    for (std::size_t start = 0; start + length <= source.samples.size(); start += length)
        heard.append(decode(encode(std::span{source.samples}.subspan(start, length), start / source.channel_count)));
    return heard;
}

} // namespace xq::test
