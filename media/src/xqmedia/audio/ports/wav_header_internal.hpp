// The header of a RIFF/WAVE file: everything that comes before the samples.
#pragma once

#include <xq/file.hpp>
#include <xqmedia/audio/format.hpp>

namespace xqmedia {

inline constexpr std::size_t default_wav_buffer_size = 4000;

struct wav_header {
    xqmedia_format_id format = XQMEDIA_FORMAT_PCM;
    unsigned clock_rate = 0;
    unsigned channel_count = 0;
    /// In bytes.
    std::uint64_t data_length = 0;

    unsigned bytes_per_sample() const { return format == XQMEDIA_FORMAT_PCM ? 2 : 1; }
    /// The bytes of one sample of every channel.
    unsigned block_size() const { return bytes_per_sample() * channel_count; }
};

/// Reads from the start of the file, and leaves it at the first sample. The data is known to lie within the file.
[[nodiscard]] xq_status read_wav_header(xq_file_handle file, std::int64_t file_size, wav_header *out);

/// Writes at the start of the file, and leaves it at the first sample.
[[nodiscard]] xq_status write_wav_header(xq_file_handle file, const wav_header &header);

} // namespace xqmedia
