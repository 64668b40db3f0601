// The coders that are written here, against implementations that are not.

#include <codecs/g722/coder.hpp>
#include <tests/support/process.hpp>
#include <tests/support/runtime.hpp>
#include <tests/support/sound.hpp>
#include <xqmedia/audio/dsp/companding.hpp>

#include <spandsp/telephony.h>

#include <spandsp/g722.h>

#include <numeric>

using namespace std::chrono_literals;
using namespace xq::test;

namespace {

// Raw samples have no header, so the rate and the channel count must be given. Dither would add
// noise when sox narrows samples to 8 bits, and its codes could then not be compared one by one.
std::string through_sox(const char *from, const char *to, std::string_view data)
{
    const temp_dir files;
    const run_result result = run({"sox", "--no-dither", "-t", from, "-r", "8000", "-c", "1", files.write("in", data),
                                   "-t", to, files.path("out")});
    EXPECT_EQ(result.status, 0) << result.output;
    return read_file(files.path("out"));
}

const std::pair<const char *, const xqmedia::companding_law *> laws[] = {{"ul", &xqmedia::ulaw},
                                                                         {"al", &xqmedia::alaw}};

TEST(G711, ExpandsEveryCodeAsSoxDoes)
{
    std::vector<std::uint8_t> codes(256);
    std::iota(codes.begin(), codes.end(), 0);
    for (const auto &[sox_type, law] : laws) {
        std::vector<std::int16_t> ours(codes.size());
        law->expand(codes, ours);
        EXPECT_EQ(ours, raw_samples(through_sox(sox_type, "s16", xq::as_str(codes)))) << sox_type;
    }
}

TEST(G711, CompressesEverySampleAsSoxDoesButForRoundingAtAStepsBorder)
{
    EXPECT_EQ(xqmedia::ulaw.compress(0), 0xFF);
    EXPECT_EQ(xqmedia::alaw.compress(0), 0xD5);

    // sox rounds away the bits that G.711 has no use for, and we cut them off.
    constexpr std::size_t rounding = 4;
    // The sample at index i is i - 32768, so zero lies in the middle.
    sound every_sample{8000, std::vector<std::int16_t>(65536)};
    std::iota(every_sample.samples.begin(), every_sample.samples.end(), -32768);
    for (const auto &[sox_type, law] : laws) {
        const std::string theirs = through_sox("s16", sox_type, raw_bytes(every_sample));
        // Must end the test when it fails, since the loop uses an index into their codes for our
        // samples too.
        ASSERT_EQ(theirs.size(), every_sample.samples.size());
        for (std::size_t i = 0; i < theirs.size(); ++i) {
            // Where char is signed, the byte 0xFF in a string reads as -1 and would not equal 255
            // without the cast.
            const auto ours = static_cast<char>(law->compress(every_sample.samples[i]));
            // Where sox moves to the next code up to 4 samples before us, our code is still the
            // one it gave 4 samples earlier. If it moved at 100 and we at 104, samples 100 to 103
            // would match its codes for 96 to 99.
            ASSERT_TRUE(ours == theirs[i] || (i >= rounding && ours == theirs[i - rounding]))
                << sox_type << " sample " << every_sample.samples[i];
        }
    }
}

// At 64 kbit/s G.722 makes one byte of two samples at 16 kHz, so 320 samples become 160 bytes.
// Given no state to fill, spandsp allocates one, which the owner frees.
std::vector<std::uint8_t> reference_encode(const std::vector<std::int16_t> &pcm)
{
    std::vector<std::uint8_t> coded(pcm.size() / 2);
    const xq::owned<g722_encode_state_t, g722_encode_free> encoder{g722_encode_init(nullptr, 64000, 0)};
    g722_encode(encoder.get(), coded.data(), pcm.data(), static_cast<int>(pcm.size()));
    return coded;
}

// The length passed is in bytes here, but in samples when encoding.
std::vector<std::int16_t> reference_decode(const std::vector<std::uint8_t> &coded)
{
    std::vector<std::int16_t> pcm(2 * coded.size());
    const xq::owned<g722_decode_state_t, g722_decode_free> decoder{g722_decode_init(nullptr, 64000, 0)};
    g722_decode(decoder.get(), pcm.data(), coded.data(), static_cast<int>(coded.size()));
    return pcm;
}

/// Faint and loud, steady and noisy, in both bands: it reaches every code and step size.
sound varied_sound()
{
    // Each amplitude adds 1 s of babble and four tones of 200 ms, which makes 5.4 s or 86400
    // samples in all. The coder adapts to what came before, so the whole goes through one coder in
    // one piece.
    sound all{16000};
    for (const double amplitude : {30, 1000, 20000}) {
        all.append(make_babble(16000, 1s, amplitude).samples);
        for (const double frequency : {0, 300, 3000, 6500})
            all.append(make_tone(frequency, 16000, 200ms, amplitude).samples);
    }
    return all;
}

// Gives the index of the first difference, or the shorter length if there is none. Compared with
// the full size, a failure names the place where the coders part instead of printing thousands of
// values.
template <class Values>
std::size_t agreeing_start(const Values &ours, const Values &theirs)
{
    return std::mismatch(ours.begin(), ours.end(), theirs.begin(), theirs.end()).first - ours.begin();
}

TEST(G722, EncodesToTheBitAsSpandspDoes)
{
    const sound source = varied_sound();
    std::vector<std::uint8_t> ours(source.samples.size() / 2);
    xqmedia_g722_coder encoder;
    ASSERT_OK(xqmedia_g722_enc_init(&encoder));
    ASSERT_OK(xqmedia_g722_enc_encode(&encoder, source.samples, ours));
    EXPECT_EQ(agreeing_start(ours, reference_encode(source.samples)), ours.size());
}

// The input comes from the reference encoder, so that a fault in our encoder cannot show up here
// as one of the decoder.
TEST(G722, DecodesToTheBitAsSpandspDoes)
{
    const std::vector<std::uint8_t> coded = reference_encode(varied_sound().samples);
    std::vector<std::int16_t> ours(2 * coded.size());
    xqmedia_g722_coder decoder;
    ASSERT_OK(xqmedia_g722_dec_init(&decoder));
    ASSERT_OK(xqmedia_g722_dec_decode(&decoder, coded, ours));
    EXPECT_EQ(agreeing_start(ours, reference_decode(coded)), ours.size());

    // One sample less than the two that each byte needs.
    EXPECT_EQ(xqmedia_g722_dec_decode(&decoder, coded, std::span{ours}.subspan(1)), XQ_ETOOSMALL);
    EXPECT_EQ(xqmedia_g722_dec_decode(&decoder, {}, ours), XQ_EINVAL);
}

} // namespace
