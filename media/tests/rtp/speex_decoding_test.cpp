// A stream's Speex decoding, sample for sample against libspeex called directly on the same packets.
#include "media_rig.hpp"

#include <media/tests/support/wire_transport.hpp>
#include <tests/support/sound.hpp>

#include <speex/speex.h>

using namespace xq::test;
using namespace std::chrono_literals;

namespace {

struct speex_case {
    const char *name;
    const char *id;
    int library_mode;
    unsigned frames_per_packet;
};

constexpr speex_case cases[] = {
    {"Narrow", "speex/8000", SPEEX_MODEID_NB, 1},           {"Wide", "speex/16000", SPEEX_MODEID_WB, 1},
    {"UltraWide", "speex/32000", SPEEX_MODEID_UWB, 1},      {"NarrowTwoFrames", "speex/8000", SPEEX_MODEID_NB, 2},
    {"WideThreeFrames", "speex/16000", SPEEX_MODEID_WB, 3},
};

constexpr double pitch = 700;
/// Loud, as a steady tone from another phone may be.
constexpr double loud = 16000;
/// As our phones send about one datagram in ten twice.
constexpr unsigned doubled_every = 10;

/// A libspeex encoder's or decoder's state, with the bit buffer that it reads or writes, and its frame size.
template <auto Create, auto Control, auto Destroy>
class library_state {
public:
    explicit library_state(int mode) : state_{Create(speex_lib_get_mode(mode))}
    {
        speex_bits_init(&bits_);
        Control(state_, SPEEX_GET_FRAME_SIZE, &frame_size);
    }
    ~library_state()
    {
        speex_bits_destroy(&bits_);
        Destroy(state_);
    }
    library_state(const library_state &) = delete;
    library_state &operator=(const library_state &) = delete;

    int frame_size = 0;

protected:
    void *state_;
    SpeexBits bits_{};
};

class library_encoder : public library_state<speex_encoder_init, speex_encoder_ctl, speex_encoder_destroy> {
public:
    explicit library_encoder(int mode) : library_state{mode}
    {
        spx_int32_t quality = 8;
        speex_encoder_ctl(state_, SPEEX_SET_QUALITY, &quality);
    }

    /// The frames packed one after another, as RFC 5574 has them.
    packet encode(std::span<const std::int16_t> samples)
    {
        speex_bits_reset(&bits_);
        for (; !samples.empty(); samples = samples.subspan(frame_size)) {
            std::vector<std::int16_t> frame{samples.begin(), samples.begin() + frame_size};
            speex_encode_int(state_, frame.data(), &bits_);
        }
        packet payload(static_cast<std::size_t>(speex_bits_nbytes(&bits_)));
        payload.resize(static_cast<std::size_t>(
            speex_bits_write(&bits_, reinterpret_cast<char *>(payload.data()), static_cast<int>(payload.size()))));
        return payload;
    }
};

class library_decoder : public library_state<speex_decoder_init, speex_decoder_ctl, speex_decoder_destroy> {
public:
    explicit library_decoder(int mode) : library_state{mode}
    {
        spx_int32_t enhanced = 1;
        speex_decoder_ctl(state_, SPEEX_SET_ENH, &enhanced);
    }

    /// One frame after another from the one bit buffer, as the library's own tools do.
    audio decode(const packet &payload, unsigned frame_count)
    {
        speex_bits_read_from(&bits_, reinterpret_cast<const char *>(payload.data()), static_cast<int>(payload.size()));
        audio decoded(static_cast<std::size_t>(frame_size) * frame_count);
        for (unsigned i = 0; i < frame_count; ++i)
            EXPECT_EQ(speex_decode_int(state_, &bits_, &decoded[i * frame_size]), 0);
        return decoded;
    }
};

class SpeexDecoding : public media_rig, public testing::WithParamInterface<speex_case> {
protected:
    SpeexDecoding() : info{stream_info(GetParam().id, 20 * GetParam().frames_per_packet)} {}

    std::size_t frame_samples() const { return static_cast<std::size_t>(encoder.frame_size); }
    std::size_t packet_samples() const { return frame_samples() * GetParam().frames_per_packet; }

    /// The next packet of a loud steady tone. About one in ten comes twice, as from our phones.
    void send()
    {
        const std::size_t at = sent * packet_samples();
        const packet payload = encoder.encode(std::span{said.samples}.subspan(at, packet_samples()));
        const auto seq = static_cast<std::uint16_t>(1000 + sent++);
        const packet rtp =
            rtp_packet({.pt = info.rx_pt, .seq = seq, .ts = static_cast<std::uint32_t>(7 + at), .ssrc = 5}, payload);
        wire.deliver_rtp(rtp);
        if (seq % doubled_every == 0)
            wire.deliver_rtp(rtp);
        theirs.append(reference.decode(payload, GetParam().frames_per_packet));
    }

    /// One tick of the bridge.
    void play() { ours.append(get(stream)); }

    std::size_t packets_in_tone() const { return said.samples.size() / packet_samples(); }

    xqmedia_stream_info info;
    wire_transport wire;
    const xqmedia::owned_stream stream = start_stream(info, &wire);
    library_encoder encoder{GetParam().library_mode};
    library_decoder reference{GetParam().library_mode};
    const sound said = make_tone(pitch, info.codec.clock_rate, 10s, loud);
    std::size_t sent = 0;
    sound ours{info.codec.clock_rate};
    sound theirs{info.codec.clock_rate};
};

TEST_P(SpeexDecoding, GivesWhatLibspeexGivesForTheSamePackets)
{
    // A call's stream is played before the peer's first packet comes: nothing yet to conceal.
    for (int i = 0; i < 3; ++i) {
        play();
        EXPECT_EQ(ours.rms(), 0);
        ours.samples.clear();
    }
    while (sent < packets_in_tone()) {
        send();
        play();
    }

    ASSERT_EQ(ours.samples.size(), theirs.samples.size());
    const auto differ = std::ranges::mismatch(ours.samples, theirs.samples);
    EXPECT_EQ(differ.in1, ours.samples.end())
        << "first differs after " << (differ.in1 - ours.samples.begin()) * 1000 / info.codec.clock_rate << " ms";
    EXPECT_TRUE(is_tone(ours.after(1s), pitch, loud));
}

TEST_P(SpeexDecoding, KeepsInStepWhenPacketsComeLate)
{
    constexpr std::size_t late_every = 50;
    std::size_t late = 0;
    while (sent < packets_in_tone()) {
        if (sent % late_every == late_every / 2) {
            play();
            ++late;
        }
        send();
        play();
    }

    // What we played is what libspeex decoded, with a moment of silence where a packet was late.
    std::size_t heard_at = 0, silent_frames = 0;
    for (std::size_t at = 0; at < theirs.samples.size(); heard_at += frame_samples()) {
        ASSERT_LT(heard_at, ours.samples.size()) << "all that libspeex decoded was played";
        const auto frame = [&](const sound &whole, std::size_t start) {
            return audio(whole.samples.begin() + start, whole.samples.begin() + start + frame_samples());
        };
        if (frame(ours, heard_at) == frame(theirs, at))
            at += frame_samples();
        else if (frame(ours, heard_at) == audio(frame_samples(), 0))
            ++silent_frames;
        else
            FAIL() << "differs after " << at * 1000 / info.codec.clock_rate << " ms";
    }
    EXPECT_EQ(silent_frames, late * GetParam().frames_per_packet);
    EXPECT_TRUE(is_clean_tone(ours.after(1s), pitch, loud));
}

TEST_P(SpeexDecoding, KeepsInStepWhenTheJitterBufferShedsFrames)
{
    // Frames that wait longer than the network's jitter asks for are shed, one now and then.
    for (int i = 0; i < 3; ++i)
        send();
    while (sent < packets_in_tone()) {
        send();
        play();
    }

    // What we played is what libspeex decoded, but for the frames that were shed.
    const auto frames_of = [&](const sound &heard) {
        std::vector<audio> frames;
        for (auto at = heard.samples.begin(); at != heard.samples.end(); at += frame_samples())
            frames.emplace_back(at, at + frame_samples());
        return frames;
    };
    const std::vector<audio> played = frames_of(ours), decoded = frames_of(theirs);
    std::size_t shed = 0;
    for (std::size_t i = 0; i < played.size() && i + shed < decoded.size();)
        if (played[i] == decoded[i + shed])
            ++i;
        else
            ++shed;
    EXPECT_GT(shed, 0u);
    EXPECT_LE(played.size() + shed, decoded.size()) << "all played frames were found";
    EXPECT_TRUE(is_tone(ours.after(1s), pitch, loud));
}

INSTANTIATE_TEST_SUITE_P(, SpeexDecoding, testing::ValuesIn(cases), [](const auto &info) { return info.param.name; });

} // namespace
