/*
 * Checks the WAV writer and player against an independent tool and against files built byte by
 * byte. The writer's output is read back after its port is destroyed, and the player's frames are
 * compared with known samples. Most handmade files hold a counting ramp, so a lost, repeated or
 * misplaced sample shows at once. The fixture uses one path and one port throughout, so opening a
 * file replaces what was there before.
 */
#include <media/tests/support/sound_ports.hpp>
#include <tests/support/runtime.hpp>
#include <tests/support/temp_dir.hpp>
#include <xqmedia/audio/ports/wav_player.hpp>
#include <xqmedia/audio/ports/wav_writer.hpp>
#include <xqmedia/errors.hpp>

#include <numeric>
#include <thread>

using namespace std::chrono_literals;
using namespace xq::test;

namespace {

using owned_port = xq::owned<xqmedia_port, xqmedia_port_destroy>;

// Lowest byte first: 16056 is 0x3EB8 and gives B8 3E 00 00 for size 4. The size must not exceed 4,
// as a larger shift of a 32-bit value is undefined.
std::string little_endian(std::uint32_t value, std::size_t size)
{
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i)
        bytes += static_cast<char>(value >> 8 * i);
    return bytes;
}

/// Counts up from 1, so that every sample tells its place.
sound ramp(std::size_t length)
{
    sound counting{8000, std::vector<std::int16_t>(length)};
    std::iota(counting.samples.begin(), counting.samples.end(), 1);
    return counting;
}

/// A file in which anything can be wrong.
struct wav_file {
    std::string riff = "RIFF";
    // Changes only the number in the header. The block itself stays 16 bytes, so a larger value
    // makes the reader take the first bytes of before_data as part of it.
    std::uint32_t format_length = 16;
    std::uint16_t tag = 1;
    std::uint16_t channels = 1;
    std::uint32_t rate = 8000;
    std::uint16_t block_size = 2;
    std::uint16_t bits = 16;
    std::string before_data;
    // 400 samples are 800 bytes, or two and a half frames of 20 ms.
    std::string data = raw_bytes(ramp(400));
    // When empty, the true size of the data is written.
    std::optional<std::uint32_t> data_length;
    std::string after_data;
    std::size_t cut_to = std::string::npos;

    std::string bytes() const
    {
        // The overall length and the byte rate are written as zero, so a file that opens shows
        // that the player does not rely on them. With before_data empty, the samples start at byte
        // 44.
        const std::string all = riff + little_endian(0, 4) + "WAVEfmt " + little_endian(format_length, 4) +
                                little_endian(tag, 2) + little_endian(channels, 2) + little_endian(rate, 4) +
                                little_endian(0, 4) + little_endian(block_size, 2) + little_endian(bits, 2) +
                                before_data + "data" + little_endian(data_length.value_or(data.size()), 4) + data +
                                after_data;
        return all.substr(0, cut_to);
    }
};

class Wav : public testing::Test {
protected:
    xq_status open(unsigned options = 0, std::size_t buffer_size = 0)
    {
        return xqmedia_wav_player_port_create(base.pool(), path.c_str(), 0, options, buffer_size, port.out());
    }

    xq_status open(const wav_file &file, unsigned options = 0, std::size_t buffer_size = 0)
    {
        files.write("sound.wav", file.bytes());
        return open(options, buffer_size);
    }

    // Also checks that the frame type agrees with the status: audio on success, none on anything
    // else.
    xq_status next_status()
    {
        std::vector<std::int16_t> buffer(port->info.samples_per_frame());
        xqmedia_frame frame = xqmedia::audio_frame(buffer);
        const xq_status status = xqmedia_port_get_frame(port.get(), &frame);
        EXPECT_EQ(frame.type, status == XQ_SUCCESS ? XQMEDIA_FRAME_TYPE_AUDIO : XQMEDIA_FRAME_TYPE_NONE);
        return status;
    }

    runtime base;
    temp_dir files;
    // Must come after the folder, from which it is initialised.
    const std::string path = files.path("sound.wav");
    owned_port port;
};

TEST_F(Wav, SoxReadsWhatTheWriterWrote)
{
    const sound source = make_stereo(make_tone(440, 8000, 1s), make_tone(700, 8000, 1s));
    // One second in stereo is 16000 samples: 44 + 2 * 16000 = 32044 bytes as PCM, and 56 + 16000 =
    // 16056 with one byte per sample.
    const std::pair<unsigned, std::size_t> kinds[] = {
        {XQMEDIA_FILE_WRITE_PCM, 32044}, {XQMEDIA_FILE_WRITE_ALAW, 16056}, {XQMEDIA_FILE_WRITE_ULAW, 16056}};
    for (const auto &[option, file_size] : kinds) {
        ASSERT_OK(xqmedia_wav_writer_port_create(base.pool(), path.c_str(), 8000, 2, 320, 16, option, 0, port.out()));
        put_frames(port.get(), source);
        xqmedia_frame nothing;
        // A frame without audio is accepted and adds nothing, as the file size below confirms.
        EXPECT_OK(xqmedia_port_put_frame(port.get(), &nothing));
        EXPECT_EQ(next_status(), XQ_EINVALIDOP);
        // Destroyed by hand so that the status can be checked and the file is complete before it
        // is read. Releasing it first prevents a second destruction.
        EXPECT_OK(xqmedia_port_destroy(port.release()));

        EXPECT_EQ(read_file(path).size(), file_size);
        EXPECT_EQ(read_file(path).substr(4, 4), little_endian(file_size - 8, 4));
        const sound read = read_wav(path);
        EXPECT_EQ(read.duration(), 1s);
        EXPECT_TRUE(is_tone(read.channel(0), 440));
        EXPECT_TRUE(is_tone(read.channel(1), 700));
        // PCM comes back exactly, while A-law and mu-law must lose some precision.
        EXPECT_EQ(read.samples == source.samples, option == XQMEDIA_FILE_WRITE_PCM);
    }
}

TEST_F(Wav, TheWriterReportsWhatItCannotStore)
{
    const auto create = [&](const std::string &name, std::size_t buffer_size) {
        return xqmedia_wav_writer_port_create(base.pool(), name.c_str(), 8000, 1, 160, 16, 0, buffer_size, port.out());
    };
    EXPECT_EQ(create(files.path("no/such/folder.wav"), 0), xq_status_from_os(ENOENT));
    EXPECT_EQ(create("/dev/full", 0), xq_status_from_os(ENOSPC));

    ASSERT_OK(create(path, 100));
    sound frame_samples = ramp(160);
    xqmedia_frame frame = xqmedia::audio_frame(frame_samples.samples);
    // The frame takes 320 bytes and can never fit a buffer of 100.
    EXPECT_EQ(xqmedia_port_put_frame(port.get(), &frame), XQMEDIA_EFRMFILETOOBIG);
}

TEST_F(Wav, ThePlayerPlaysWhatSoxWroteAndPadsTheLastFrameWithSilence)
{
    const sound mono = make_tone(440, 11025, 510ms);
    for (const sound &source : {mono, make_stereo(mono, make_tone(700, 11025, 510ms))}) {
        for (const char *encoding : {"signed", "a-law", "mu-law"}) {
            SCOPED_TRACE(encoding);
            write_wav(path, source, {"-e", encoding});
            ASSERT_OK(open(XQMEDIA_FILE_NO_LOOP));
            // 20 ms at 11025 Hz would be 220.5 samples, which is cut to 220.
            EXPECT_EQ(port->info.samples_per_frame(), 220 * source.channel_count);

            // Taken from the file rather than from the source, because the encoding may already
            // have changed the samples.
            sound expected = read_wav(path);
            // 510 ms are about 5622 samples per channel, or 25.6 frames. Growing to 26 frames
            // fills the rest with zeros, the silence that the player must add.
            expected.samples.resize(26 * port->info.samples_per_frame());
            EXPECT_EQ(take_frames(port.get(), 100).samples, expected.samples);
            EXPECT_EQ(next_status(), XQ_EEOF);
        }
    }
}

TEST_F(Wav, ThePlayerLoopsWithoutASeamAndPlaysOnlyTheData)
{
    // The variants put odd lengths with a padding byte, foreign chunks before and after the data,
    // and half a sample at its end. None of these bytes may be heard.
    const wav_file variants[] = {
        {},
        {.format_length = 19, .before_data = "xyz."},
        {.before_data = "LIST" + little_endian(3, 4) + "odd."},
        {.after_data = "LIST" + little_endian(4, 4) + "tail"},
        {.data = raw_bytes(ramp(400)) + "?"},
    };
    sound twice = ramp(400);
    twice.append(ramp(400).samples);
    for (const wav_file &file : variants) {
        // 333 bytes is neither a whole number of frames nor of samples, so reads cross the
        // buffer's edge at awkward places.
        for (const std::size_t buffer_size : {0, 333}) {
            ASSERT_OK(open(file, 0, buffer_size));
            // Five frames are 800 samples, two full rounds. The third frame spans the seam, with
            // its first half from the end and its second from the start.
            EXPECT_EQ(take_frames(port.get(), 5).samples, twice.samples) << &file - variants;
        }
    }
}

TEST_F(Wav, CutAndLyingFilesGetTheirStatus)
{
    // Some rows aim at arithmetic: 0xFFFFFFF8 plus an 8-byte chunk header wraps to 0 in 32 bits,
    // and a rate of 49 gives less than one sample in 20 ms.
    const std::pair<wav_file, xq_status> cases[] = {
        {{.cut_to = 0}, XQMEDIA_ENOTVALIDWAVE},
        {{.cut_to = 44}, XQMEDIA_ENOTVALIDWAVE},
        {{.cut_to = 500}, XQMEDIA_EWAVEUNSUPP},
        {{.riff = "RIFX"}, XQMEDIA_ENOTVALIDWAVE},
        {{.format_length = 14}, XQMEDIA_ENOTVALIDWAVE},
        {{.format_length = 0xFFFFFFFF}, XQMEDIA_EWAVETOOSHORT},
        {{.tag = 3}, XQMEDIA_EWAVEUNSUPP},
        {{.tag = 6}, XQMEDIA_ENOTVALIDWAVE},
        {{.block_size = 1, .bits = 8}, XQMEDIA_EWAVEUNSUPP},
        {{.channels = 2}, XQMEDIA_EWAVEUNSUPP},
        {{.channels = 0, .block_size = 0}, XQMEDIA_EWAVEUNSUPP},
        {{.rate = 0}, XQMEDIA_EWAVEUNSUPP},
        {{.rate = 49}, XQMEDIA_EWAVEUNSUPP},
        {{.channels = 32767, .rate = 0xFFFFFFFF, .block_size = 65534}, XQMEDIA_EWAVETOOSHORT},
        {{.before_data = "LIST" + little_endian(0xFFFFFFF8, 4)}, XQMEDIA_EWAVETOOSHORT},
        {{.before_data = "LIST" + little_endian(2, 4) + "..", .cut_to = 50}, XQMEDIA_EWAVETOOSHORT},
        {{.data_length = 100}, XQMEDIA_EWAVETOOSHORT},
        {{.data_length = 0xFFFFFFFF}, XQMEDIA_EWAVEUNSUPP},
    };
    // Has to come before the loop, as the first row creates the file.
    EXPECT_EQ(open(), XQ_ENOTFOUND);
    for (const auto &row : cases)
        EXPECT_EQ(open(row.first), row.second) << "row " << &row - cases;
    // A buffer of 100 bytes cannot hold one frame of 320.
    EXPECT_EQ(open(wav_file{}, 0, 100), XQ_EINVAL);
}

TEST_F(Wav, ALoopingPlayerStopsWhenItsFileIsEmptiedUnderIt)
{
    ASSERT_OK(open(wav_file{}));
    files.write("sound.wav", "");
    // The 400 samples read at opening are still played, rounded up to three frames. The next round
    // finds no data and ends the playback.
    EXPECT_EQ(take_frames(port.get(), 100).duration(), 60ms);
    EXPECT_EQ(next_status(), XQ_EEOF);
}

TEST_F(Wav, TheEndOfFileCallbackRunsOncePerRoundAndMayStopAndRewind)
{
    ASSERT_OK(open({.data = raw_bytes(ramp(320))}));
    int rounds = 0;
    // Two rounds are allowed to go on. In the third the callback moves the position and then
    // reports the end, so playback stops there but can resume from the new place.
    ASSERT_OK(xqmedia_wav_player_set_eof_cb(port.get(), &rounds, [](xqmedia_port *player, void *count) {
        if (++*static_cast<int *>(count) < 3)
            return XQ_SUCCESS;
        EXPECT_OK(xqmedia_wav_player_port_set_pos(player, 201));
        return XQ_EEOF;
    }));
    EXPECT_EQ(take_frames(port.get(), 100).samples.size(), 3 * 320u);
    EXPECT_EQ(rounds, 3);
    // Byte 201 lies inside a sample and is rounded down to sample 100, whose value in the ramp is
    // 101.
    EXPECT_EQ(take_frames(port.get(), 1).samples.at(0), 101);
}

TEST_F(Wav, PlayerOperationsCheckThePortAndThePosition)
{
    ASSERT_OK(open({.tag = 7, .block_size = 1, .bits = 8}));
    xqmedia_wav_player_info info;
    ASSERT_OK(xqmedia_wav_player_get_info(port.get(), &info));
    EXPECT_EQ(info.format_id, XQMEDIA_FORMAT_ULAW);
    // One byte per sample turns the same 800 bytes into 800 samples, and position 800 is already
    // past the last.
    EXPECT_EQ(info.size_samples, 800u);
    EXPECT_EQ(xqmedia_wav_player_port_set_pos(port.get(), 800), XQ_EINVAL);

    tape_port other{{8000}};
    EXPECT_EQ(xqmedia_wav_player_get_info(&other, &info), XQ_EINVALIDOP);
    EXPECT_EQ(xqmedia_wav_player_port_set_pos(&other, 0), XQ_EINVALIDOP);
    // Here the status comes back negated, unlike in the two calls above.
    EXPECT_EQ(xqmedia_wav_player_set_eof_cb(&other, nullptr, nullptr), -XQ_EINVALIDOP);
}

TEST_F(Wav, APlayerMayBeRewoundWhileAnotherThreadPlaysIt)
{
    ASSERT_OK(open(wav_file{}));
    // Joins when it goes out of scope, even if an assertion leaves the test early, so the port
    // outlives the thread.
    std::jthread rewinder{[&] {
        for (int i = 0; i < 2000; ++i)
            EXPECT_OK(xqmedia_wav_player_port_set_pos(port.get(), 0));
    }};
    for (int i = 0; i < 2000; ++i) {
        const std::vector<std::int16_t> frame = take_frames(port.get(), 1).samples;
        // A rewind may fall between frames but not inside one. The last sample must be 159 places
        // after the first, counted round 400: a frame that starts with 321 ends with 479 % 400 + 1
        // = 80.
        ASSERT_EQ(frame.back(), (frame.front() + 158) % 400 + 1);
    }
}

} // namespace
