/*
 * Reads and writes what precedes the samples of a WAV file, with one table of supported encodings
 * serving both directions. Reading takes the fixed start of the file in one go, passes a single
 * byte_reader from the marker check to the format parser, then walks the later chunks until it
 * meets the data. The file position is part of the result: both directions end at the first
 * sample, so a caller can go on from there.
 */
#include <xqmedia/audio/ports/wav_header_internal.hpp>

#include <xq/log.hpp>
#include <xqmedia/errors.hpp>

#include <algorithm>

// A RIFF file is a tree of chunks, each a four-letter marker, a 32-bit length and that many bytes, padded to an even
// number. All numbers are little-endian.

namespace xqmedia {

namespace {

constexpr char sender[] = "wav_player";

constexpr std::uint32_t riff_marker = fourcc("RIFF");
constexpr std::uint32_t wave_marker = fourcc("WAVE");
constexpr std::uint32_t format_marker = fourcc("fmt ");
constexpr std::uint32_t fact_marker = fourcc("fact");
constexpr std::uint32_t data_marker = fourcc("data");

constexpr std::size_t chunk_header_size = 8;
constexpr std::uint32_t format_chunk_size = 16;
constexpr std::uint32_t fact_chunk_size = 4;
/// Where the format chunk's own bytes start.
constexpr std::size_t format_offset = 20;
// 20 + 16 + 8 = 44 bytes. The companded header adds a fact chunk of 8 + 4 and comes to 56.
constexpr std::size_t pcm_header_size = format_offset + format_chunk_size + chunk_header_size;
constexpr std::size_t companded_header_size = pcm_header_size + chunk_header_size + fact_chunk_size;

struct format_tag {
    std::uint16_t tag;
    xqmedia_format_id format;
    /// For a file with this tag whose sample size does not go with it.
    xq_status mismatch;
};

constexpr format_tag format_tags[] = {
    {1, XQMEDIA_FORMAT_PCM, XQMEDIA_EWAVEUNSUPP},
    {6, XQMEDIA_FORMAT_ALAW, XQMEDIA_ENOTVALIDWAVE},
    {7, XQMEDIA_FORMAT_ULAW, XQMEDIA_ENOTVALIDWAVE},
};

// Searches by whichever member is given, so that reading looks up a tag and writing looks up a
// format in the same rows. Null when no row matches.
template <class Field>
const format_tag *find_format(Field format_tag::*field, Field value)
{
    for (const format_tag &row : format_tags)
        if (row.*field == value)
            return &row;
    return nullptr;
}

/// `cut_short` when the file ends first.
xq_status read_at(xq_file_handle file, std::int64_t offset, xq::mutable_bytes buffer, xq_status cut_short)
{
    std::size_t count = 0;
    XQ_TRY(xq_file_setpos(file, offset, XQ_SEEK_START));
    XQ_TRY(xq_file_read(file, buffer, &count));
    return count == buffer.size() ? XQ_SUCCESS : cut_short;
}

// Widened before the addition: 5 becomes 6, and 0xFFFFFFFF becomes 0x100000000 rather than
// wrapping to 0.
std::int64_t padded(std::uint32_t chunk_length)
{
    return std::int64_t{chunk_length} + chunk_length % 2;
}

// Consumes 16 bytes, which leaves the reader at the length of the format chunk. The RIFF length is
// skipped unchecked; find_data takes its bounds from the file size instead.
xq_status check_markers(xq::byte_reader &in)
{
    const std::uint32_t riff = in.le32();
    in.skip(sizeof(std::uint32_t));
    const std::uint32_t wave = in.le32();
    const std::uint32_t format = in.le32();
    if (riff == riff_marker && wave == wave_marker && format == format_marker)
        return XQ_SUCCESS;

    XQ_LOG(4, sender, "actual value|expected riff=%x|%x, wave=%x|%x fmt=%x|%x", riff, riff_marker, wave, wave_marker,
           format, format_marker);
    return XQMEDIA_ENOTVALIDWAVE;
}

xq_status parse_format(xq::byte_reader &in, wav_header *out)
{
    const format_tag *known = find_format(&format_tag::tag, in.le16());
    if (!known)
        return XQMEDIA_EWAVEUNSUPP;

    // The format must be set before bytes_per_sample() is called, and the channel count before
    // block_size(). For 16-bit stereo PCM they give 16 bits and blocks of 4 bytes.
    out->format = known->format;
    out->channel_count = in.le16();
    out->clock_rate = in.le32();
    in.skip(sizeof(std::uint32_t));
    const unsigned block_size = in.le16();
    const unsigned bits_per_sample = in.le16();
    if (bits_per_sample != 8 * out->bytes_per_sample() || block_size != out->block_size())
        return known->mismatch;
    // Zero channels with a block size of 0 pass the comparison above, so they are caught here.
    return out->channel_count && out->clock_rate ? XQ_SUCCESS : XQMEDIA_EWAVEUNSUPP;
}

xq_status find_data(xq_file_handle file, std::int64_t file_size, std::int64_t offset, wav_header *out)
{
    // Each round moves on by at least the 8 bytes of a chunk header, so even empty chunks cannot
    // keep the loop going.
    while (offset < file_size) {
        std::array<std::uint8_t, chunk_header_size> chunk_header;
        XQ_TRY(read_at(file, offset, chunk_header, XQMEDIA_EWAVETOOSHORT));
        offset += chunk_header_size;

        xq::byte_reader in{chunk_header};
        const std::uint32_t marker = in.le32();
        const std::uint32_t length = in.le32();
        if (marker == data_marker) {
            out->data_length = length;
            return offset + length <= file_size ? XQ_SUCCESS : XQMEDIA_EWAVEUNSUPP;
        }
        offset += padded(length);
    }
    return XQMEDIA_EWAVETOOSHORT;
}

} // namespace

xq_status read_wav_header(xq_file_handle file, std::int64_t file_size, wav_header *out)
{
    if (file_size <= static_cast<std::int64_t>(pcm_header_size))
        return XQMEDIA_ENOTVALIDWAVE;

    std::array<std::uint8_t, format_offset + format_chunk_size> start;
    XQ_TRY(read_at(file, 0, start, XQMEDIA_ENOTVALIDWAVE));
    xq::byte_reader in{start};
    XQ_TRY(check_markers(in));
    const std::uint32_t format_length = in.le32();
    if (format_length < format_chunk_size)
        return XQMEDIA_ENOTVALIDWAVE;
    XQ_TRY(parse_format(in, out));
    // A format chunk may be longer than the 16 bytes parsed: with a length of 18 the search starts
    // at 20 + 18 = 38.
    return find_data(file, file_size, format_offset + padded(format_length), out);
}

// The header's format must have a row in format_tags, because its tag is read straight from the
// lookup.
xq_status write_wav_header(xq_file_handle file, const wav_header &header)
{
    const bool companded = header.format != XQMEDIA_FORMAT_PCM;
    const std::size_t size = companded ? companded_header_size : pcm_header_size;
    // A recording may outgrow the 32-bit lengths. Its first 4 GB can then still be played.
    const auto data_length = static_cast<std::uint32_t>(std::min<std::uint64_t>(header.data_length, UINT32_MAX - size));

    std::array<std::uint8_t, companded_header_size> buffer;
    xq::byte_writer out{buffer};
    // The RIFF length leaves out its own marker and length field: 1000 bytes of PCM give 44 - 8 +
    // 1000 = 1036. The cap on data_length keeps this sum within 32 bits.
    out.le32(riff_marker).le32(static_cast<std::uint32_t>(size - chunk_header_size + data_length)).le32(wave_marker);
    out.le32(format_marker).le32(format_chunk_size).le16(find_format(&format_tag::format, header.format)->tag);
    out.le16(static_cast<std::uint16_t>(header.channel_count)).le32(header.clock_rate);
    out.le32(header.clock_rate * header.block_size()).le16(static_cast<std::uint16_t>(header.block_size()));
    out.le16(static_cast<std::uint16_t>(8 * header.bytes_per_sample()));
    if (companded)
        out.le32(fact_marker).le32(fact_chunk_size).le32(data_length);
    out.le32(data_marker).le32(data_length);

    XQ_TRY(xq_file_setpos(file, 0, XQ_SEEK_START));
    return xq_file_write(file, out.written());
}

} // namespace xqmedia
