/*
 * Puts a table of codec modes through the same checks, then tests what is peculiar to single
 * codecs. Each parameterized test opens its codec anew with silence suppression off, makes a tone
 * in the codec's own rate and channels, and passes it through encode, parse and decode or has lost
 * frames made up. Tests of refusals call the codec's functions directly, as they need the status
 * and exact buffer sizes. Room is counted in bytes, PCM lengths in samples of all channels, and
 * timestamps in samples of one channel.
 */
#include <media/tests/support/open_codec.hpp>
#include <tests/support/allocation_counter.hpp>
#include <tests/support/log_capture.hpp>
#include <xqmedia/errors.hpp>

using namespace std::chrono_literals;
using namespace xq::test;

namespace {

// One row of the table: a codec as it is looked up, and what the shared tests expect of it. The
// name becomes part of the test's name, so it must be unique and made of letters and digits.
struct codec_mode {
    const char *name;
    const char *id;
    /// Of one frame.
    std::size_t coded_size;
    /// For a frame that lacks its second half.
    xq_status when_cut;
    // Null for codecs other than iLBC, whose parameters are then left at their defaults.
    const char *ilbc_mode = nullptr;
};

// The sizes follow from the frame time. PCMU has one byte per sample, so 80 bytes are 10 ms at 8
// kHz; L16/8000/1 has two, so 320 bytes are 20 ms; L16/44100/2 has four for each pair, so 1764
// bytes are 441 pairs or 10 ms.
constexpr codec_mode modes[] = {
    {"Pcmu", "PCMU", 80, XQMEDIA_CODEC_EFRMINLEN},
    {"Pcma", "PCMA", 80, XQMEDIA_CODEC_EFRMINLEN},
    {"G722", "G722", 80, XQMEDIA_CODEC_EFRMTOOSHORT},
    {"Gsm", "GSM", 33, XQMEDIA_CODEC_EFRMTOOSHORT},
    {"Ilbc20", "iLBC", 38, XQMEDIA_CODEC_EFRMINLEN, "20"},
    {"Ilbc30", "iLBC", 50, XQMEDIA_CODEC_EFRMINLEN, "30"},
    {"SpeexNarrow", "speex/8000", 38, XQMEDIA_CODEC_EBADBITSTREAM},
    {"SpeexWide", "speex/16000", 70, XQMEDIA_CODEC_EBADBITSTREAM},
    {"SpeexUltraWide", "speex/32000", 74, XQMEDIA_CODEC_EBADBITSTREAM},
    {"L16Mono8000", "L16/8000/1", 320, XQMEDIA_CODEC_EFRMINLEN},
    {"L16Stereo8000", "L16/8000/2", 640, XQMEDIA_CODEC_EFRMINLEN},
    {"L16Mono16000", "L16/16000/1", 640, XQMEDIA_CODEC_EFRMINLEN},
    {"L16Stereo16000", "L16/16000/2", 1280, XQMEDIA_CODEC_EFRMINLEN},
    {"L16Mono44100", "L16/44100/1", 882, XQMEDIA_CODEC_EFRMINLEN},
    {"L16Stereo44100", "L16/44100/2", 1764, XQMEDIA_CODEC_EFRMINLEN},
};

constexpr double pitch = 440;

class EveryCodec : public testing::TestWithParam<codec_mode> {
protected:
    // Runs while the fixture is still being built, to initialize the codec, and so may use only
    // members declared before it. Suppression is off so that a frame is coded whatever it holds.
    // iLBC gets the same mode both ways, since it would otherwise settle on one by itself.
    xqmedia_codec_param wanted_param()
    {
        xqmedia_codec_param param = media.default_param(GetParam().id);
        param.setting.vad = false;
        if (GetParam().ilbc_mode)
            param.setting.enc_fmtp = param.setting.dec_fmtp = {{"mode", GetParam().ilbc_mode}};
        return param;
    }

    /// A second channel is silent, so that it shows when the two get mixed up.
    sound tone(std::chrono::milliseconds duration) const
    {
        const unsigned rate = codec.param().info.clock_rate;
        const sound mono = make_tone(pitch, rate, duration);
        return codec.param().info.channel_count == 1 ? mono : make_stereo(mono, make_tone(0, rate, duration));
    }

    sound as_sound(std::vector<std::int16_t> samples) const
    {
        return {codec.param().info.clock_rate, std::move(samples), codec.param().info.channel_count};
    }

    // Cuts one second of tone to length, so the frames asked for must fit in a second, or the rest
    // would be zeros. The most that is asked for, 20 frames of 30 ms, takes 600 ms.
    std::vector<std::int16_t> frames_of_tone(unsigned count) const
    {
        std::vector<std::int16_t> samples = tone(1s).samples;
        samples.resize(count * codec.samples_per_frame());
        return samples;
    }

    // Must stay ahead of the codec, which is opened from it and must be closed before it goes.
    media_runtime media;
    open_codec codec{media, GetParam().id, wanted_param()};
};

TEST_P(EveryCodec, CarriesPitchAndLevelInPacketsOfOneAndOfSeveralFrames)
{
    // 900 ms divide evenly into packets of one or three frames of 10, 20 or 30 ms, so no part of
    // the tone is left over and the duration can be compared exactly.
    for (const unsigned frames_per_packet : {1, 3}) {
        const sound heard = codec.carry(tone(900ms), frames_per_packet);
        EXPECT_EQ(heard.duration(), 900ms);
        // The first 300 ms are left out, as a codec needs some time to settle on a tone. The
        // remaining 600 ms must hold it without a break.
        EXPECT_TRUE(is_tone(heard.channel(0).after(300ms), pitch, default_amplitude, 2)) << frames_per_packet;
        EXPECT_TRUE(holds_tone(heard.channel(0).after(300ms), pitch, 600ms)) << frames_per_packet;
    }
}

TEST_P(EveryCodec, CutsAPacketIntoWholeFramesWithTheirTimestamps)
{
    EXPECT_EQ(codec.encode(frames_of_tone(1)).size(), GetParam().coded_size);

    std::vector<std::uint8_t> payload = codec.encode(frames_of_tone(3));
    // Five bytes are less than any frame in the table, so only the third frame is damaged and the
    // two before it must still be found.
    payload.resize(payload.size() - 5);
    const std::vector<xqmedia_frame> frames = codec.parse(payload, 1000);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].timestamp, 1000u);
    // A stereo frame of L16/8000/2 has 320 samples but lasts 160 ticks, so its second timestamp is
    // 1160.
    EXPECT_EQ(frames[1].timestamp, 1000 + codec.samples_per_frame() / codec.param().info.channel_count);

    // More frames than a packet may hold are not an error: parsing stops at the limit.
    EXPECT_EQ(codec.parse(codec.encode(frames_of_tone(20))).size(), XQMEDIA_CODEC_MAX_FRAMES_PER_PACKET);
    EXPECT_TRUE(codec.parse({}).empty());
}

TEST_P(EveryCodec, ConcealsALostFrameAndFadesOverALongLoss)
{
    // Gives the codec a past from which to make up the lost frame.
    codec.carry(tone(600ms));
    const sound made_up = as_sound(codec.recover());
    ASSERT_EQ(made_up.samples.size(), codec.samples_per_frame());
    EXPECT_GT(made_up.channel(0).amplitude_at(pitch), default_amplitude / 3);
    // Exactly zero, since the second channel has been silent and nothing of the first may leak
    // into it.
    EXPECT_EQ(made_up.channel_count == 2 ? made_up.channel(1).rms() : 0, 0);

    // With the first one this makes 31 lost frames, which is 310 ms even for the shortest frame
    // time. By then the made-up sound must have faded to less than a tenth.
    for (int i = 0; i < 30; ++i)
        codec.recover();
    EXPECT_LT(as_sound(codec.recover()).rms(), default_amplitude / 10);
    // After the loss the codec may take up to 200 ms to find its way back to the tone.
    EXPECT_TRUE(holds_tone(codec.carry(tone(600ms)).channel(0), pitch, 400ms));
}

TEST_P(EveryCodec, RefusesACutFrameAndTooLittleRoom)
{
    std::vector<std::int16_t> pcm = frames_of_tone(1);
    std::vector<std::uint8_t> payload = codec.encode(pcm);
    const xqmedia_frame coded = codec.parse(payload).at(0);
    // In bytes, as the codec counts room. Each call below gets one byte less than a frame needs,
    // which must already be refused.
    const std::size_t pcm_size = std::span{pcm}.size_bytes();

    xqmedia_frame cut = coded;
    cut.size /= 2;
    xqmedia_frame output{.buf = pcm.data()};
    EXPECT_EQ(codec->decode(codec.get(), cut, pcm_size, &output), GetParam().when_cut);
    EXPECT_EQ(codec->decode(codec.get(), coded, pcm_size - 1, &output), XQMEDIA_CODEC_EPCMTOOSHORT);
    EXPECT_EQ(codec->recover(codec.get(), pcm_size - 1, &output), XQMEDIA_CODEC_EPCMTOOSHORT);

    output.buf = payload.data();
    EXPECT_EQ(codec->encode(codec.get(), xqmedia::audio_frame(pcm), payload.size() - 1, &output),
              XQMEDIA_CODEC_EFRMTOOSHORT);
}

TEST_P(EveryCodec, SuppressesSilenceButNeverFallsSilentForGood)
{
    xqmedia_codec_param param = codec.param();
    param.setting.vad = true;
    // Changes the codec while it is open, so suppression has to take effect without opening it
    // again.
    ASSERT_OK(codec->modify(codec.get(), param));

    const std::vector<std::int16_t> silence(codec.samples_per_frame());
    // Six seconds of silence, which is 300 frames of 20 ms. With comfort noise up to a tenth of
    // them, here 30, may be sent; without it just one, which still shows the peer that the stream
    // is alive.
    const unsigned count = 6000 / param.info.frame_time_ms;
    unsigned sent = 0;
    for (unsigned i = 0; i < count; ++i)
        sent += !codec.encode(silence, i * silence.size() / param.info.channel_count).empty();
    EXPECT_GE(sent, 1u);
    EXPECT_LE(sent, param.setting.cng ? count / 10 : 1);
    // The timestamp follows straight on the six seconds, 48000 at 8 kHz. Speech must get through
    // with its very first frame.
    EXPECT_FALSE(codec.encode(frames_of_tone(1), 6 * param.info.clock_rate).empty());
}

TEST_P(EveryCodec, AllocatesNothingOnceOpen)
{
    std::vector<std::int16_t> pcm = frames_of_tone(1);
    // Larger than the largest coded frame in the table, which has 1764 bytes.
    std::vector<std::uint8_t> payload(2000);

    // Created after the buffers, so that only the codec's own calls are counted.
    const allocation_counter allocations;
    for (int i = 0; i < 20; ++i) {
        xqmedia_frame coded{.buf = payload.data()};
        // Serves first as the encoder's input and then as room for the decoder, whose output takes
        // its place.
        xqmedia_frame decoded = xqmedia::audio_frame(pcm);
        codec->encode(codec.get(), decoded, payload.size(), &coded);
        codec->decode(codec.get(), coded, decoded.size, &decoded);
        codec->recover(codec.get(), decoded.size, &decoded);
    }
    EXPECT_EQ(allocations.count(), 0u);

    codec.recover();
    EXPECT_GT(allocations.count(), 0u) << "the counter must see a vector being made";
}

INSTANTIATE_TEST_SUITE_P(Codecs, EveryCodec, testing::ValuesIn(modes),
                         [](const auto &mode) { return mode.param.name; });

// The room for PCM is a whole frame, so a refusal must be due to the bytes themselves.
xq_status decode_status(open_codec &codec, std::vector<std::uint8_t> bytes)
{
    std::vector<std::int16_t> pcm(codec.samples_per_frame());
    xqmedia_frame output = xqmedia::audio_frame(pcm);
    return codec->decode(codec.get(), {XQMEDIA_FRAME_TYPE_AUDIO, bytes.data(), bytes.size()}, output.size, &output);
}

xq_status encode_status(open_codec &codec, std::size_t sample_count)
{
    std::vector<std::int16_t> pcm(sample_count);
    std::vector<std::uint8_t> payload(1000);
    xqmedia_frame output{.buf = payload.data()};
    return codec->encode(codec.get(), xqmedia::audio_frame(pcm), payload.size(), &output);
}

TEST(Codecs, RefuseCorruptFramesAndPcmOfTheWrongLength)
{
    media_runtime media;
    open_codec gsm{media, "GSM"};
    open_codec speex{media, "speex/8000"};
    open_codec ilbc{media, "iLBC"};
    open_codec g722{media, "G722"};

    // A packed GSM frame begins with the bits 1101, which zeros lack. For Speex, 0x50 begins with
    // 0 1010, narrowband sub-mode 10, which is not defined.
    EXPECT_EQ(decode_status(gsm, std::vector<std::uint8_t>(33, 0x00)), XQMEDIA_CODEC_EBADBITSTREAM);
    EXPECT_EQ(decode_status(speex, std::vector<std::uint8_t>(38, 0x50)), XQMEDIA_CODEC_EBADBITSTREAM);
    // 100 samples are no whole number of frames for these three, whose frames have 160 or 240.
    // G.722 codes samples in pairs, so there an odd count is what fails.
    for (open_codec *codec : {&gsm, &speex, &ilbc})
        EXPECT_EQ(encode_status(*codec, 100), XQMEDIA_CODEC_EPCMFRMINLEN);
    EXPECT_EQ(encode_status(g722, 161), XQMEDIA_CODEC_EFAILED);
}

// Closing the first codec leaves its memory to the next one, which gets the same address. Whatever
// was not reset would show: the 200 ms of tone in the made-up frame, or a silence detector that
// still remembers speech and sends the first silent frame.
TEST(Codecs, AReusedCodecRemembersNothingOfItsLastCall)
{
    media_runtime media;
    for (const char *id : {"PCMU", "G722", "GSM"}) {
        const unsigned rate = media.codec_info(id).clock_rate;
        xqmedia_codec *first = nullptr;
        {
            open_codec codec{media, id, media.default_param(id)};
            codec.carry(make_tone(pitch, rate, 200ms));
            first = codec.get();
        }
        open_codec codec{media, id, media.default_param(id)};
        EXPECT_EQ(codec.get(), first);
        EXPECT_EQ((sound{rate, codec.recover()}.rms()), 0) << id;
        EXPECT_TRUE(codec.encode(std::vector<std::int16_t>(codec.samples_per_frame())).empty()) << id;
    }
}

TEST(Codecs, G711KeepsItsPayloadTypeAndConcealsOnlyWhenAsked)
{
    media_runtime media;
    xqmedia_codec_param param = media.default_param("PCMU");
    param.setting.plc = false;
    open_codec codec{media, "PCMU", param};

    // Code 0 is the most negative value of mu-law, -32124.
    EXPECT_EQ(codec.decode(std::vector<std::uint8_t>(80, 0)), std::vector<std::int16_t>(80, -32124));
    xqmedia_frame output;
    // 160 bytes are room enough for the 80 samples of a frame, so the refusal comes from
    // concealment being off and not from the size.
    EXPECT_EQ(codec->recover(codec.get(), 160, &output), XQ_EINVALIDOP);
    EXPECT_EQ(codec->modify(codec.get(), media.default_param("PCMA")), XQMEDIA_EINVALIDPT);
}

TEST(Codecs, L16IsBigEndian)
{
    media_runtime media;
    open_codec codec{media, "L16/8000/1"};
    // The second sample, -2, is 0xFFFE.
    EXPECT_EQ(codec.encode(std::vector<std::int16_t>{0x1234, -2}), (std::vector<std::uint8_t>{0x12, 0x34, 0xFF, 0xFE}));
}

TEST(Codecs, G722SendsShiftedSamplesUntilItHasDecodedANegativeOne)
{
    media_runtime media;
    open_codec sender{media, "G722"};
    open_codec receiver{media, "G722"};
    const sound tone = make_tone(pitch, 16000, 100ms);

    // The shift is by two bits, so the receiver hears the tone at a quarter of its level.
    const std::vector<std::uint8_t> shifted = sender.encode(tone.samples);
    EXPECT_TRUE(is_tone(sound{16000, receiver.decode(shifted)}.after(30ms), pitch, default_amplitude / 4));

    // Called for its effect on the sender alone: the tone it decodes has negative samples, which
    // ends the shifting.
    sender.decode(shifted);
    EXPECT_TRUE(is_tone(sound{16000, receiver.decode(sender.encode(tone.samples))}.after(30ms), pitch));
}

TEST(Codecs, IlbcSettlesOnOneModeForBothDirections)
{
    media_runtime media;
    log_capture log;
    xqmedia_codec_param param = media.default_param("iLBC");
    // Only the decoder is told to use 20, yet both directions come out at 30.
    param.setting.dec_fmtp = {{"MODE", "20"}};
    open_codec codec{media, "iLBC", param};
    EXPECT_EQ(codec.param().info.frame_time_ms, 30);
    EXPECT_TRUE(log.contains("Normalized iLBC encoder and decoder modes to 30"));

    // iLBC has frames of 20 and 30 ms only.
    param.setting.enc_fmtp = {{"mode", "25"}};
    EXPECT_EQ(codec->open(codec.get(), &param), XQMEDIA_CODEC_EINMODE);
}

/// Pads as Speex does. "0x38" stands for 38 zeros.
std::vector<std::uint8_t> packed(const std::string &fields)
{
    std::string bits;
    std::istringstream words{fields};
    // The number after "0x" is read as decimal, so it is a count and no hexadecimal value. Other
    // words are taken as bits.
    for (std::string word; words >> word;)
        bits += word.starts_with("0x") ? std::string(std::stoul(word.substr(2)), '0') : word;
    // Adds a zero and then ones up to the next full byte, or nothing if the bits already end on
    // one. The 43 bits of "00001 0x38" get 01111 and make 6 bytes.
    bits += std::string{"01111111"}.substr(0, (8 - bits.size() % 8) % 8);

    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < bits.size(); i += 8)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(bits.substr(i, 8), nullptr, 2)));
    return bytes;
}

TEST(Codecs, SpeexMakesUpOnlySilenceBeforeItsFirstFrame)
{
    // The library's concealment would leave its decoder in a state from which a steady tone grows into loud noise.
    media_runtime media;
    for (const char *id : {"speex/8000", "speex/16000", "speex/32000"}) {
        SCOPED_TRACE(id);
        open_codec codec{media, id};
        const unsigned clock_rate = codec.param().info.clock_rate;
        EXPECT_EQ(codec.recover(), std::vector<std::int16_t>(codec.samples_per_frame(), 0));
        // Five seconds of a loud tone give a fault the time to build up, and all but the first
        // second must be clean.
        const sound heard = codec.carry(make_tone(pitch, clock_rate, 5s, 4 * default_amplitude));
        EXPECT_TRUE(is_clean_tone(heard.after(1s), pitch, 4 * default_amplitude));
    }
}

TEST(Codecs, SpeexAsksForRoomForItsLongestFrameAtAnyBitOffset)
{
    // Narrowband sub-mode 2 has 119 bits, and sub-mode 7, the longest, has 492.
    media_runtime media;
    open_codec codec{media, "speex/8000"};
    // The first frame ends after 119 bits, so the second starts at bit 7 of byte 14, the worst
    // offset there is. Its 7 + 492 bits touch 63 bytes, and that is the room the codec has to ask
    // for.
    const auto payload = packed("00010 0x114 00111 0x487");
    const std::vector<xqmedia_frame> frames = codec.parse(payload);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].bit_info, 7u);
    EXPECT_EQ(frames[1].size, codec.param().info.max_rx_frame_size);
}

// In the first row the second frame starts at bit 43, which is bit 3 of byte 5, and its 3 + 43
// bits touch 6 bytes. In the second row the wideband layers of 36 and 4 bits belong to the frame
// before them: 83 bits, 11 bytes. In the third, in-band messages of 17 and 18 bits count towards
// the frame that follows: 78 bits, 10 bytes. The fourth ends at the terminator 01111.
TEST(Codecs, SpeexFindsOnlyFramesThatLieWithinThePayload)
{
    // Narrowband sub-mode 1 has 43 bits and wideband sub-mode 1 has 36. Frames are shown as "first bit+bytes".
    const std::pair<const char *, const char *> cases[] = {
        {"00001 0x38 00001 0x38", "0+6 3+6 "},
        {"00001 0x38 1001 0x32 1000 00001 0x38", "0+11 3+6 "},
        {"01110 1000 0x8 01101 00001 0x8 00001 0x38", "0+10 "},
        {"00001 0x38 01111 00001 0x38", "0+6 "},
        {"00001 0x38 00001 0x20", "0+6 "},
        {"00001 0x38 1100 0x40", ""},
        {"00001 0x38 1101 0x40", ""},
        {"00001 0x38 1000 1000 1000", ""},
        {"01110 1111 0x20", ""},
        {"01101 11111 0x100", ""},
        {"01001 0x100", ""},
    };
    media_runtime media;
    // The other rows hold frames or messages that run past the end, undefined sub-modes, and a
    // third wideband layer where Speex allows two. A bad layer also costs the narrowband frame it
    // belongs to, though that lies wholly within the payload.
    open_codec codec{media, "speex/32000"};
    for (const auto &[fields, expected] : cases) {
        std::string found;
        for (const xqmedia_frame &frame : codec.parse(packed(fields)))
            found += std::to_string(frame.bit_info) + "+" + std::to_string(frame.size) + " ";
        EXPECT_EQ(found, expected) << fields;
    }
}

} // namespace
