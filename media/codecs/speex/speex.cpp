/*
 * Adapts libspeex to the codec factory interface, with one row of a shared table for each of three
 * sampling rates. Registration fills in the rows by asking trial encoders for their frame size and
 * bit rates, and only then makes the factory known; a codec allocated afterwards points at its
 * row. A codec gets its library states when opened and loses them when closed or handed back. On
 * the receiving side parse cuts a payload into frames that may start in the middle of a byte,
 * decode uses the bit offset noted there, and recover fills in for a missing frame.
 */
#include <codecs/speex/speex.hpp>

#include <codecs/factory_internal.hpp>
#include <codecs/output_internal.hpp>
#include <codecs/speex/packet_internal.hpp>
#include <xq/log.hpp>

#include <speex/speex.h>

#include <algorithm>

namespace {

using namespace xqmedia::codecs;

constexpr char sender[] = "speex_codec";

constexpr unsigned frame_time_ms = 20;
constexpr unsigned latest_start_bit = 7;
constexpr int highest_setting = 10;
constexpr int lowest_uwb_quality = 5;

struct speex_band {
    int library_mode;
    xqmedia_speex_option disabled_by;
    xqmedia_codec_info info;

    // Filled in at registration.
    bool enabled = false;
    int quality = 0;
    int complexity = 0;
    std::size_t samples_per_frame = 0;
    std::uint32_t bit_rate = 0;
    std::uint32_t max_bit_rate = 0;

    std::size_t pcm_size() const { return samples_per_frame * sizeof(std::int16_t); }
};

/// In the order in which they are offered.
speex_band bands[] = {
    {SPEEX_MODEID_UWB, XQMEDIA_SPEEX_NO_UWB, {XQMEDIA_TYPE_AUDIO, 99, "speex", 32000, 1}},
    {SPEEX_MODEID_WB, XQMEDIA_SPEEX_NO_WB, {XQMEDIA_TYPE_AUDIO, 98, "speex", 16000, 1}},
    {SPEEX_MODEID_NB, XQMEDIA_SPEEX_NO_NB, {XQMEDIA_TYPE_AUDIO, 97, "speex", 8000, 1}},
};

/// The narrowest that is wide enough.
const speex_band &band_for(unsigned clock_rate)
{
    // The rows run from wide to narrow, so the last match is the narrowest: 11025 Hz matches 32000
    // and 16000 but not 8000, and gets the 16000 Hz row. A rate above 32000 matches none and keeps
    // the first row, which is why test_alloc compares the rate again.
    const speex_band *chosen = &bands[0];
    for (const speex_band &band : bands)
        if (clock_rate <= band.info.clock_rate)
            chosen = &band;
    return *chosen;
}

void set_encoder(void *encoder, int request, spx_int32_t value)
{
    speex_encoder_ctl(encoder, request, &value);
}

void set_decoder(void *decoder, int request, spx_int32_t value)
{
    speex_decoder_ctl(decoder, request, &value);
}

std::uint32_t ask_encoder(void *encoder, int request)
{
    spx_int32_t value = 0;
    speex_encoder_ctl(encoder, request, &value);
    return static_cast<std::uint32_t>(value);
}

/// Null when the library fails.
void *create_encoder(const speex_band &band)
{
    void *encoder = speex_encoder_init(speex_lib_get_mode(band.library_mode));
    if (encoder) {
        set_encoder(encoder, SPEEX_SET_QUALITY, band.quality);
        set_encoder(encoder, SPEEX_SET_SAMPLING_RATE, static_cast<spx_int32_t>(band.info.clock_rate));
        // Voice detection is off until modify sets what the parameters ask for.
        set_encoder(encoder, SPEEX_SET_VAD, false);
        set_encoder(encoder, SPEEX_SET_COMPLEXITY, band.complexity);
    }
    return encoder;
}

xq_status configure(speex_band &band, unsigned options, int quality, int complexity)
{
    // Raises only this band's copy: a quality of 3 becomes 5 here and stays 3 for the other two.
    if (band.library_mode == SPEEX_MODEID_UWB && quality < lowest_uwb_quality) {
        XQ_LOG(5, sender, "Adjusting quality to 5 for uwb");
        quality = lowest_uwb_quality;
    }
    // A disabled band is still measured below, because test_alloc and default_attr serve it all
    // the same; only enum_info leaves it out.
    band.enabled = !(options & band.disabled_by);
    band.quality = quality;
    band.complexity = complexity;

    void *encoder = create_encoder(band);
    if (!encoder)
        return XQMEDIA_CODEC_EFAILED;
    band.samples_per_frame = ask_encoder(encoder, SPEEX_GET_FRAME_SIZE);
    band.bit_rate = ask_encoder(encoder, SPEEX_GET_BITRATE);
    // The rate at the chosen quality has been read by now; raising the quality any earlier would
    // make bit_rate the highest rate too.
    set_encoder(encoder, SPEEX_SET_QUALITY, highest_setting);
    band.max_bit_rate = ask_encoder(encoder, SPEEX_GET_BITRATE);
    speex_encoder_destroy(encoder);
    return XQ_SUCCESS;
}

/// The bit buffers exist while their states do.
struct speex_codec : xqmedia_codec {
    const speex_band *band = nullptr;
    void *encoder = nullptr;
    SpeexBits encoder_bits{};
    void *decoder = nullptr;
    SpeexBits decoder_bits{};
    /// The library's concealment, run on a decoder that has decoded nothing yet, leaves it in a state from which a
    /// steady sound grows into loud noise over the next seconds. There is nothing to conceal then anyway.
    bool has_decoded = false;
};

// Also serves open_codec and dealloc_codec. Each pointer is nulled as its state goes, so closing
// twice, or after only the encoder was made, frees nothing twice.
xq_status close_codec(xqmedia_codec *base)
{
    auto &codec = static_cast<speex_codec &>(*base);
    if (codec.encoder) {
        speex_encoder_destroy(std::exchange(codec.encoder, nullptr));
        speex_bits_destroy(&codec.encoder_bits);
    }
    if (codec.decoder) {
        speex_decoder_destroy(std::exchange(codec.decoder, nullptr));
        speex_bits_destroy(&codec.decoder_bits);
    }
    return XQ_SUCCESS;
}

// Needs both states, so open_codec calls it last. The one vad setting switches voice detection and
// discontinuous transmission together.
xq_status modify(xqmedia_codec *base, const xqmedia_codec_param &param)
{
    auto &codec = static_cast<speex_codec &>(*base);
    set_encoder(codec.encoder, SPEEX_SET_VAD, param.setting.vad);
    set_encoder(codec.encoder, SPEEX_SET_DTX, param.setting.vad);
    set_decoder(codec.decoder, SPEEX_SET_ENH, param.setting.penh);
    return XQ_SUCCESS;
}

xq_status open_codec(xqmedia_codec *base, xqmedia_codec_param *param)
{
    if (!param)
        return XQ_EINVAL;

    auto &codec = static_cast<speex_codec &>(*base);
    // A codec that is opened again gives up its old states first; otherwise they would leak.
    close_codec(base);
    codec.encoder = create_encoder(*codec.band);
    if (!codec.encoder)
        return XQMEDIA_CODEC_EFAILED;
    speex_bits_init(&codec.encoder_bits);

    codec.decoder = speex_decoder_init(speex_lib_get_mode(codec.band->library_mode));
    if (!codec.decoder) {
        close_codec(base);
        return XQMEDIA_CODEC_EFAILED;
    }
    speex_bits_init(&codec.decoder_bits);
    codec.has_decoded = false;
    set_decoder(codec.decoder, SPEEX_SET_SAMPLING_RATE, static_cast<spx_int32_t>(codec.band->info.clock_rate));
    return modify(base, *param);
}

xq_status parse(xqmedia_codec *base, xq::bytes payload, xq_timestamp timestamp, std::span<xqmedia_frame> frames,
                std::size_t *count)
{
    if (!count)
        return XQ_EINVAL;

    const speex_band &band = *static_cast<speex_codec *>(base)->band;
    std::size_t start = 0;
    for (*count = 0; *count < frames.size(); ++*count) {
        const std::optional<std::size_t> end = speex_frame_end(payload, start);
        // A frame that starts and ends within the same byte stops the walk, as no frame at all
        // does: a 5-bit header without data, starting at bit 0, ends at bit 5, and 5 / 8 equals 0
        // / 8. What follows is dropped without an error.
        if (!end || *end / 8 == start / 8)
            break;

        // Frames share bytes where they meet. With 300-bit frames, the second runs from bit 300 to
        // 600: it gets bytes 37 to 74 and a bit_info of 4, while byte 37 also ends the first.
        const xq::bytes data = payload.first((*end + 7) / 8).subspan(start / 8);
        frames[*count] = coded_frame(data, timestamp + *count * band.samples_per_frame);
        frames[*count].bit_info = start % 8;
        start = *end;
    }
    return XQ_SUCCESS;
}

xq_status encode(xqmedia_codec *base, const xqmedia_frame &input, std::size_t room, xqmedia_frame *output)
{
    auto &codec = static_cast<speex_codec &>(*base);
    set_nothing(output, input.timestamp);
    if (input.type != XQMEDIA_FRAME_TYPE_AUDIO) {
        output->type = input.type;
        return XQ_SUCCESS;
    }
    // Whole frames only. An empty input passes, encodes nothing and leaves the output as
    // set_nothing made it.
    if (input.size % codec.band->pcm_size() != 0)
        return XQMEDIA_CODEC_EPCMFRMINLEN;

    speex_bits_reset(&codec.encoder_bits);
    bool worth_sending = false;
    std::size_t size = 0;
    for (auto rest = input.samples(); !rest.empty(); rest = rest.subspan(codec.band->samples_per_frame)) {
        // The bits of all frames run on in one buffer without padding between them, so two of 300
        // bits take 75 bytes, not 76. The library returns 0 for a frame that need not be sent; a
        // single other one is enough to send the whole packet.
        worth_sending |= speex_encode_int(codec.encoder, rest.data(), &codec.encoder_bits) != 0;
        size = static_cast<std::size_t>(speex_bits_nbytes(&codec.encoder_bits));
        if (size > room)
            return XQMEDIA_CODEC_EFRMTOOSHORT;
    }

    if (worth_sending) {
        set_audio(output, size, input.timestamp);
        speex_bits_write(&codec.encoder_bits, xq::as_chars(output->bytes()).data(), static_cast<int>(size));
    }
    return XQ_SUCCESS;
}

bool decode_frame(speex_codec &codec, const xqmedia_frame &input, std::int16_t *pcm)
{
    // parse gives offsets from 0 to 7 only; 8 or more would skip a whole byte.
    if (input.size == 0 || input.bit_info >= 8)
        return false;

    SpeexBits &bits = codec.decoder_bits;
    speex_bits_read_from(&bits, xq::as_str(input.bytes()).data(), static_cast<int>(input.size));
    speex_bits_advance(&bits, static_cast<int>(input.bit_info));
    // Set whatever the outcome, as the decoder is no longer fresh from here on.
    codec.has_decoded = true;
    // The library reads zeros past the end of a cut frame, and tells of that only through the bit buffer.
    return speex_decode_int(codec.decoder, &bits, pcm) == 0 && speex_bits_remaining(&bits) >= 0;
}

xq_status decode(xqmedia_codec *base, const xqmedia_frame &input, std::size_t room, xqmedia_frame *output)
{
    auto &codec = static_cast<speex_codec &>(*base);
    if (room < codec.band->pcm_size())
        return XQMEDIA_CODEC_EPCMTOOSHORT;

    // Anything but audio becomes one frame of silence, and the decoder's state is left alone.
    if (input.type != XQMEDIA_FRAME_TYPE_AUDIO)
        std::fill_n(output->samples().data(), codec.band->samples_per_frame, 0);
    else if (!decode_frame(codec, input, output->samples().data()))
        return XQMEDIA_CODEC_EBADBITSTREAM;
    set_audio(output, codec.band->pcm_size(), input.timestamp);
    return XQ_SUCCESS;
}

xq_status recover(xqmedia_codec *base, std::size_t room, xqmedia_frame *output)
{
    auto &codec = static_cast<speex_codec &>(*base);
    if (room < codec.band->pcm_size())
        return XQMEDIA_CODEC_EPCMTOOSHORT;

    output->size = codec.band->pcm_size();
    if (codec.has_decoded)
        speex_decode_int(codec.decoder, nullptr, output->samples().data());
    else
        std::ranges::fill(output->samples(), 0);
    return XQ_SUCCESS;
}

constexpr xqmedia_codec_op codec_operations{
    .init = init_nothing,
    .open = open_codec,
    .close = close_codec,
    .modify = modify,
    .parse = parse,
    .encode = encode,
    .decode = decode,
    .recover = recover,
};

xq_status test_alloc(xqmedia_codec_factory *, const xqmedia_codec_info &info)
{
    const xqmedia_codec_info &ours = band_for(info.clock_rate).info;
    const bool supported = info.type == ours.type && xq::iequals(info.encoding_name, ours.encoding_name) &&
                           info.clock_rate == ours.clock_rate;
    return supported ? XQ_SUCCESS : XQMEDIA_CODEC_EUNSUP;
}

xq_status default_attr(xqmedia_codec_factory *, const xqmedia_codec_info &info, xqmedia_codec_param *out)
{
    const speex_band &band = band_for(info.clock_rate);
    *out = default_param(band.info, band.bit_rate, frame_time_ms, 1);
    out->info.max_bps = band.max_bit_rate;
    // Within a packet a frame may start at any bit of its first byte.
    const unsigned most_bits = band.max_bit_rate * frame_time_ms / 1000 + latest_start_bit;
    // For example, 24600 bit/s gives 492 bits in 20 ms; with 7 bits of offset that is 499, which
    // rounds up to 63 bytes.
    out->info.max_rx_frame_size = (most_bits + 7) / 8;
    out->info.pt = static_cast<std::uint8_t>(info.pt);
    out->info.decodes_every_frame = true;
    out->setting.cng = true;
    out->setting.penh = true;
    return XQ_SUCCESS;
}

xq_status enum_info(xqmedia_codec_factory *, std::span<xqmedia_codec_info> infos, std::size_t *count)
{
    xq::fixed_vector<xqmedia_codec_info, std::size(bands)> offered;
    for (const speex_band &band : bands)
        if (band.enabled)
            offered.push_back(band.info);
    return list_codecs(offered, infos, count);
}

xq_status alloc_codec(xqmedia_codec_factory *base, const xqmedia_codec_info &info, xqmedia_codec **out)
{
    const auto prepare = [](speex_codec &, xq_pool *) { return XQ_SUCCESS; };
    XQ_TRY(static_cast<factory *>(base)->reuse_or_make<speex_codec>(codec_operations, prepare, out));
    // Set on every allocation, because a codec kept for reuse may have served another band.
    static_cast<speex_codec *>(*out)->band = &band_for(info.clock_rate);
    return XQ_SUCCESS;
}

xq_status dealloc_codec(xqmedia_codec_factory *owner, xqmedia_codec *base)
{
    if (!base || base->factory != owner)
        return XQ_EINVAL;
    // Closed before it is kept, so that a codec waiting for reuse holds no library states.
    close_codec(base);
    return static_cast<factory *>(owner)->keep_for_reuse(base);
}

constexpr xqmedia_codec_factory_op factory_operations{
    .test_alloc = test_alloc,
    .default_attr = default_attr,
    .enum_info = enum_info,
    .alloc_codec = alloc_codec,
    .dealloc_codec = dealloc_codec,
    .deinit = deinit_factory,
};

factory speex_factory{factory_operations, "speex", "speex", 4000};

} // namespace

xq_status xqmedia_codec_speex_init(xqmedia_endpt *endpt, unsigned options, int quality, int complexity)
{
    // Returning before the table is touched matters: existing codecs read their rows, and new
    // settings would change them in use.
    if (speex_factory.registered())
        return XQ_SUCCESS;

    if (quality < 0)
        quality = XQMEDIA_SPEEX_DEFAULT_QUALITY;
    if (complexity < 0)
        complexity = XQMEDIA_SPEEX_DEFAULT_COMPLEXITY;
    if (quality > highest_setting || complexity < 1 || complexity > highest_setting)
        return XQ_EINVAL;

    // The rows are complete before the factory can be found. If one fails, nothing is registered,
    // and the next call fills them all again.
    for (speex_band &band : bands)
        XQ_TRY(configure(band, options, quality, complexity));
    return speex_factory.register_with(endpt);
}

xq_status xqmedia_codec_speex_deinit()
{
    return speex_factory.unregister();
}
