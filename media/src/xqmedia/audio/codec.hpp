// What every codec and codec factory implements.
#pragma once

#include <xq/array.hpp>
#include <xq/list.hpp>
#include <xqmedia/audio/format.hpp>
#include <xqmedia/audio/frame.hpp>

struct xq_pool;
struct xqmedia_codec;
struct xqmedia_codec_factory;

/// The static payload types of our codecs (RFC 3551 section 6).
enum xqmedia_rtp_pt : unsigned {
    XQMEDIA_RTP_PT_PCMU = 0,
    XQMEDIA_RTP_PT_GSM = 3,
    XQMEDIA_RTP_PT_PCMA = 8,
    XQMEDIA_RTP_PT_G722 = 9,
    XQMEDIA_RTP_PT_L16_STEREO = 10,
    XQMEDIA_RTP_PT_L16_MONO = 11,
    /// From here on a payload type means what SDP says it does.
    XQMEDIA_RTP_PT_DYNAMIC = 96,
};

/// RFC 3551 4.5.2: G.722 samples at 16000 Hz, yet its RTP clock is announced and run at this rate.
inline constexpr unsigned XQMEDIA_G722_RTP_CLOCK_RATE = 8000;

inline constexpr std::size_t XQMEDIA_CODEC_MAX_FMTP_CNT = 16;
/// The most frames that a packet is parsed into.
inline constexpr std::size_t XQMEDIA_CODEC_MAX_FRAMES_PER_PACKET = 16;
/// The size of a buffer for a codec's id, NUL included.
inline constexpr std::size_t XQMEDIA_CODEC_ID_SIZE = 32;

/// Says which codec is meant.
struct xqmedia_codec_info {
    xqmedia_type type = XQMEDIA_TYPE_NONE;
    unsigned pt = 0;
    xq_str encoding_name;
    unsigned clock_rate = 0;
    unsigned channel_count = 0;
};

/// Prints an id such as "speex/16000/1" into the buffer and returns it; null when it does not fit with its NUL.
const char *xqmedia_codec_info_to_id(const xqmedia_codec_info &info, std::span<char> buffer);

/// One parameter of an "fmtp" attribute. A bare value has an empty name.
struct xqmedia_codec_fmtp_param {
    xq_str name;
    xq_str value;
};

using xqmedia_codec_fmtp = xq::fixed_vector<xqmedia_codec_fmtp_param, XQMEDIA_CODEC_MAX_FMTP_CNT>;

struct xqmedia_codec_param {
    /// Facts about the codec.
    struct {
        unsigned clock_rate = 0;
        unsigned channel_count = 0;
        std::uint32_t avg_bps = 0;
        std::uint32_t max_bps = 0;
        /// In bytes; 0 when it follows from the frame time and the maximum bit rate.
        unsigned max_rx_frame_size = 0;
        std::uint16_t frame_time_ms = 0;
        /// 0 when the encoder's frames are as long as the decoder's.
        std::uint16_t enc_frame_time_ms = 0;
        std::uint8_t pcm_bits_per_sample = 0;
        std::uint8_t pt = 0;
        /// A codec with any format but PCM exchanges extended frames.
        xqmedia_format_id format_id = XQMEDIA_FORMAT_PCM;
        /// Its decoder predicts each frame from those before it, and does not find its way back into a steady sound
        /// after a gap: it is to be given every frame that came, those that the jitter buffer sheds too.
        bool decodes_every_frame = false;
    } info;

    /// What its user may choose.
    struct {
        std::uint8_t frames_per_packet = 0;
        /// Voice-activity detection: silence is not sent.
        bool vad = false;
        /// Comfort noise.
        bool cng = false;
        /// Perceptual enhancement.
        bool penh = false;
        /// Packet-loss concealment.
        bool plc = false;
        /// What the peer asked for.
        xqmedia_codec_fmtp enc_fmtp;
        /// What we ask for.
        xqmedia_codec_fmtp dec_fmtp;
    } setting;
};

/// A copy in the pool, with its own fmtp texts.
[[nodiscard]] xqmedia_codec_param *xqmedia_codec_param_clone(xq_pool *pool, const xqmedia_codec_param &param);

/// A codec has no lock: its user makes one call at a time, except that parse, which reads only what open fixed, may run
/// beside the others. Nothing after open allocates.
///
/// Encode, decode and recover write at most `room` bytes to `output->buf`, which the caller sets, and fill in the rest
/// of `output`. Too little room is XQMEDIA_CODEC_EFRMTOOSHORT for coded bytes and XQMEDIA_CODEC_EPCMTOOSHORT for PCM.
struct xqmedia_codec_op {
    xq_status (*init)(xqmedia_codec *codec, xq_pool *pool);
    /// Starts encoder and decoder. A codec with several modes writes the frame time and bit rate that it settled on
    /// back into the parameters.
    xq_status (*open)(xqmedia_codec *codec, xqmedia_codec_param *param);
    xq_status (*close)(xqmedia_codec *codec);
    /// Applies changed settings to an open codec.
    xq_status (*modify)(xqmedia_codec *codec, const xqmedia_codec_param &param);
    /// Splits an RTP payload into as many frames as it holds and `frames` has room for. They point into the payload and
    /// are only for reading.
    xq_status (*parse)(xqmedia_codec *codec, xq::bytes payload, xq_timestamp timestamp, std::span<xqmedia_frame> frames,
                       std::size_t *count);
    /// Makes one packet's payload of one or more frames of PCM. Suppressed silence gives type none and size 0.
    xq_status (*encode)(xqmedia_codec *codec, const xqmedia_frame &input, std::size_t room, xqmedia_frame *output);
    /// Decodes one frame that parse found.
    xq_status (*decode)(xqmedia_codec *codec, const xqmedia_frame &input, std::size_t room, xqmedia_frame *output);
    /// Makes up a frame in place of a lost one. May be missing.
    xq_status (*recover)(xqmedia_codec *codec, std::size_t room, xqmedia_frame *output);
};

/// A codec's own state derives from this. The links are its factory's.
struct xqmedia_codec : xq_list_node {
    xqmedia_codec_factory *factory = nullptr;
    const xqmedia_codec_op *op = nullptr;
};

/// The codec manager calls these under its mutex.
struct xqmedia_codec_factory_op {
    /// Succeeds when this factory can make the codec.
    xq_status (*test_alloc)(xqmedia_codec_factory *factory, const xqmedia_codec_info &info);
    xq_status (*default_attr)(xqmedia_codec_factory *factory, const xqmedia_codec_info &info, xqmedia_codec_param *out);
    /// Lists as many of its codecs as there is room for. Their names must outlive the registration.
    xq_status (*enum_info)(xqmedia_codec_factory *factory, std::span<xqmedia_codec_info> infos, std::size_t *count);
    xq_status (*alloc_codec)(xqmedia_codec_factory *factory, const xqmedia_codec_info &info, xqmedia_codec **out);
    xq_status (*dealloc_codec)(xqmedia_codec_factory *factory, xqmedia_codec *codec);
    /// Unregisters the factory and releases what it holds. Required.
    xq_status (*deinit)(xqmedia_codec_factory *factory);
};

/// A factory's own state derives from this. The links are the codec manager's.
struct xqmedia_codec_factory : xq_list_node {
    const xqmedia_codec_factory_op *op = nullptr;
};
