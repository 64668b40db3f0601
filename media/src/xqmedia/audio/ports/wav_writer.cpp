/*
 * Encodes frames of 16-bit samples into a buffer, and writes the buffer to the file when the next
 * frame would not fit. Creation writes a header with a data length of 0 to hold its place, frames
 * are appended behind it, and destruction flushes the rest and overwrites that header with the
 * final length. The format stays the same in between, so both headers have the same size.
 */
#include <xqmedia/audio/ports/wav_writer.hpp>

#include <xq/log.hpp>
#include <xq/pool.hpp>
#include <xqmedia/audio/dsp/companding.hpp>
#include <xqmedia/audio/ports/wav_header_internal.hpp>
#include <xqmedia/errors.hpp>

namespace {

constexpr char sender[] = "wav_writer";

struct wav_writer : xqmedia_port {
    xq_file_handle file = nullptr;
    /// Its data length counts what has reached the file.
    xqmedia::wav_header header;
    xq::mutable_bytes buffer;
    std::size_t buffered = 0;
};

// Compared as whole values, not as flags: 3 matches neither and gives PCM.
xqmedia_format_id format_for(unsigned options)
{
    return options == XQMEDIA_FILE_WRITE_ALAW   ? XQMEDIA_FORMAT_ALAW
           : options == XQMEDIA_FILE_WRITE_ULAW ? XQMEDIA_FORMAT_ULAW
                                                : XQMEDIA_FORMAT_PCM;
}

// The buffer counts as empty even when the write fails, so those bytes are dropped rather than
// retried, and data_length grows by successful writes alone.
xq_status flush(wav_writer &writer)
{
    const xq::bytes data = writer.buffer.first(std::exchange(writer.buffered, 0));
    XQ_TRY(xq_file_write(writer.file, data));
    writer.header.data_length += data.size();
    return XQ_SUCCESS;
}

xq_status put_frame(xqmedia_port *port, xqmedia_frame *frame)
{
    auto &writer = static_cast<wav_writer &>(*port);
    if (frame->type != XQMEDIA_FRAME_TYPE_AUDIO)
        return XQ_SUCCESS;

    const xqmedia::samples pcm = frame->samples();
    const std::size_t size = pcm.size() * writer.header.bytes_per_sample();
    // With a buffer of 4000 bytes and frames of 320, twelve frames fill 3840 and the thirteenth
    // causes a flush. A frame that fills the buffer exactly does not.
    if (writer.buffered + size > writer.buffer.size())
        XQ_TRY(flush(writer));
    // An oversized frame is refused after the flush, so earlier frames have been written out by
    // then.
    if (size > writer.buffer.size())
        return XQMEDIA_EFRMFILETOOBIG;

    xq::byte_writer out{writer.buffer.subspan(writer.buffered)};
    if (const auto *law = xqmedia::companding_law_of(writer.header.format))
        law->compress(pcm, out.reserve(size));
    else
        for (const std::int16_t sample : pcm)
            out.le16(static_cast<std::uint16_t>(sample));
    writer.buffered += size;
    return XQ_SUCCESS;
}

xq_status on_destroy(xqmedia_port *port)
{
    auto &writer = static_cast<wav_writer &>(*port);
    // Must precede the header, whose length includes this last part. A failure is kept and
    // returned after the file has been closed.
    const xq_status flushed = flush(writer);
    // Even on a full disk the header can be completed, which saves what has been recorded.
    xq::owned_file file{std::exchange(writer.file, nullptr)};
    XQ_TRY(xqmedia::write_wav_header(file.get(), writer.header));
    XQ_TRY(xq_file_close(file.release()));
    return flushed;
}

} // namespace

xq_status xqmedia_wav_writer_port_create(xq_pool *pool, const char *file_name, unsigned clock_rate,
                                         unsigned channel_count, unsigned samples_per_frame, unsigned bits_per_sample,
                                         unsigned options, std::size_t buffer_size, xqmedia_port **out)
{
    if (!pool || !file_name || !out || bits_per_sample != XQMEDIA_PCM_BITS)
        return XQ_EINVAL;

    auto *writer = xq::pool_new<wav_writer>(pool);
    xqmedia_port_info_init(&writer->info, xq_str_dup(pool, file_name), XQMEDIA_SIG_PORT_WAV_WRITER, clock_rate,
                           channel_count, bits_per_sample, samples_per_frame);
    writer->put_frame = put_frame;
    writer->on_destroy = on_destroy;
    writer->header = {format_for(options), clock_rate, channel_count};
    writer->buffer = xq::pool_buffer<std::uint8_t>(pool, buffer_size ? buffer_size : xqmedia::default_wav_buffer_size);

    xq::owned_file file;
    XQ_TRY(xq_file_open(file_name, XQ_O_WRONLY, file.out()));
    XQ_TRY(xqmedia::write_wav_header(file.get(), writer->header));
    writer->file = file.release();

    XQ_LOG(4, sender, "File writer '%.*s' created: samp.rate=%d, bufsize=%uKB", XQ_STR_ARG(writer->info.name),
           clock_rate, static_cast<unsigned>(writer->buffer.size() / 1000));
    *out = writer;
    return XQ_SUCCESS;
}
