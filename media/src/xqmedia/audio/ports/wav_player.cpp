#include <xqmedia/audio/ports/wav_player.hpp>

#include <xq/lock_guard.hpp>
#include <xq/log.hpp>
#include <xq/pool.hpp>
#include <xqmedia/audio/dsp/companding.hpp>
#include <xqmedia/audio/ports/wav_header_internal.hpp>
#include <xqmedia/errors.hpp>

#include <algorithm>

namespace {

constexpr char sender[] = "wav_player";
constexpr unsigned default_frame_time_ms = 20;

struct wav_player : xqmedia_port {
    bool loops = true;
    xqmedia::wav_header header;
    std::int64_t file_size = 0;
    std::int64_t data_offset = 0;

    /// Guards all that follows. The end-of-file callback may take it again.
    xq_mutex *mutex = nullptr;
    xq_file_handle file = nullptr;
    /// How far into the data the file has been read. Always whole blocks, so that the channels keep their places.
    std::uint64_t position = 0;
    xq::mutable_bytes buffer;
    /// The part of the buffer that has not been played.
    xq::bytes unplayed;
    /// The last sample has been played, and the next get_frame has yet to decide whether to go on.
    bool at_end = false;
    xqmedia_wav_player_eof_cb on_eof = nullptr;

    std::uint64_t whole_blocks(std::uint64_t size) const { return size - size % header.block_size(); }
};

xq_status check_kind(const xqmedia_port *port)
{
    if (!port)
        return XQ_EINVAL;
    return port->info.signature == XQMEDIA_SIG_PORT_WAV_PLAYER ? XQ_SUCCESS : XQ_EINVALIDOP;
}

/// Leaves nothing unplayed at the end of the data, which comes early in a file that was cut while open.
xq_status refill(wav_player &player)
{
    player.unplayed = {};
    const std::uint64_t wanted =
        std::min<std::uint64_t>(player.buffer.size(), player.header.data_length - player.position);
    std::size_t count = 0;
    XQ_TRY(xq_file_setpos(player.file, player.data_offset + static_cast<std::int64_t>(player.position), XQ_SEEK_START));
    XQ_TRY(xq_file_read(player.file, player.buffer.first(wanted), &count));

    player.unplayed = player.buffer.first(player.whole_blocks(count));
    player.position += player.unplayed.size();
    return XQ_SUCCESS;
}

/// Has something unplayed ready, unless the player does not loop and is at its end, or the file has lost all its data.
xq_status read_on(wav_player &player)
{
    XQ_TRY(refill(player));
    if (!player.unplayed.empty())
        return XQ_SUCCESS;

    player.at_end = true;
    if (!player.loops)
        return XQ_SUCCESS;
    player.position = 0;
    return refill(player);
}

/// Fills as much of the room as is unplayed, and returns how much that was.
std::size_t take_samples(wav_player &player, xqmedia::mutable_samples room)
{
    const std::size_t count = std::min(room.size(), player.unplayed.size() / player.header.bytes_per_sample());
    xq::byte_reader in{player.unplayed};
    if (const auto *law = xqmedia::companding_law_of(player.header.format))
        law->expand(in.bytes(count), room);
    else
        std::generate_n(room.begin(), count, [&in] { return static_cast<std::int16_t>(in.le16()); });
    player.unplayed = in.rest();
    return count;
}

/// XQ_EEOF when there is not a single sample for it.
xq_status fill(wav_player &player, xqmedia::mutable_samples frame)
{
    if (player.unplayed.empty())
        XQ_TRY(read_on(player));
    if (player.unplayed.empty())
        return XQ_EEOF;

    // Reading on as soon as the buffer is used up finds the end within the frame that holds the last sample.
    while (!frame.empty() && !player.unplayed.empty()) {
        frame = frame.subspan(take_samples(player, frame));
        if (player.unplayed.empty())
            XQ_TRY(read_on(player));
    }
    std::fill(frame.begin(), frame.end(), 0);
    return XQ_SUCCESS;
}

bool goes_on_after_end(wav_player &player)
{
    XQ_LOG(5, sender, "File port %.*s EOF", XQ_STR_ARG(player.info.name));
    if ((player.on_eof && player.on_eof(&player, player.port_data.pointer) != XQ_SUCCESS) || !player.loops)
        return false;

    XQ_LOG(5, sender, "File port %.*s rewinding..", XQ_STR_ARG(player.info.name));
    player.at_end = false;
    return true;
}

xq_status get_frame(xqmedia_port *port, xqmedia_frame *frame)
{
    auto &player = static_cast<wav_player &>(*port);
    xq::lock_guard guard{player.mutex};
    const xq_status status = player.at_end && !goes_on_after_end(player) ? XQ_EEOF : fill(player, frame->samples());

    frame->type = status == XQ_SUCCESS ? XQMEDIA_FRAME_TYPE_AUDIO : XQMEDIA_FRAME_TYPE_NONE;
    frame->size = status == XQ_SUCCESS ? frame->samples().size_bytes() : 0;
    frame->timestamp = 0;
    return status;
}

xq_status on_destroy(xqmedia_port *port)
{
    auto &player = static_cast<wav_player &>(*port);
    xq_mutex_destroy(std::exchange(player.mutex, nullptr));
    return xq_file_close(std::exchange(player.file, nullptr));
}

/// Sizes the port's frames and its buffer for the header that has been read.
xq_status lay_out(wav_player &player, xq_pool *pool, xq_str name, unsigned frame_time_ms, std::size_t buffer_size)
{
    const xqmedia::wav_header &header = player.header;
    const std::uint64_t frame_length = std::uint64_t{header.clock_rate} * frame_time_ms / 1000;
    if (frame_length == 0)
        return XQMEDIA_EWAVEUNSUPP;
    if (header.data_length / header.channel_count < frame_length)
        return XQMEDIA_EWAVETOOSHORT;

    buffer_size = std::min<std::uint64_t>(buffer_size, header.data_length);
    if (buffer_size <= frame_length * header.block_size())
        return XQ_EINVAL;

    const auto samples_per_frame = static_cast<unsigned>(frame_length * header.channel_count);
    xqmedia_port_info_init(&player.info, xq_str_dup(pool, name), XQMEDIA_SIG_PORT_WAV_PLAYER, header.clock_rate,
                           header.channel_count, XQMEDIA_PCM_BITS, samples_per_frame);
    // With dozens of channels, a frame time in whole microseconds no longer tells the frame's size.
    if (player.info.samples_per_frame() != samples_per_frame)
        return XQMEDIA_EWAVEUNSUPP;

    player.buffer = xq::pool_buffer<std::uint8_t>(pool, buffer_size);
    return XQ_SUCCESS;
}

} // namespace

xq_status xqmedia_wav_player_port_create(xq_pool *pool, const char *file_name, unsigned frame_time_ms, unsigned options,
                                         std::size_t buffer_size, xqmedia_port **out)
{
    if (!pool || !file_name || !out)
        return XQ_EINVAL;
    if (!xq_file_exists(file_name))
        return XQ_ENOTFOUND;

    xq::owned<wav_player, on_destroy> player{xq::pool_new<wav_player>(pool)};
    player->get_frame = get_frame;
    player->on_destroy = on_destroy;
    player->loops = !(options & XQMEDIA_FILE_NO_LOOP);
    player->file_size = xq_file_size(file_name);

    XQ_TRY(xq_file_open(file_name, XQ_O_RDONLY, &player->file));
    XQ_TRY(xqmedia::read_wav_header(player->file, player->file_size, &player->header));
    XQ_TRY(xq_file_getpos(player->file, &player->data_offset));
    XQ_TRY(lay_out(*player, pool, file_name, frame_time_ms ? frame_time_ms : default_frame_time_ms,
                   buffer_size ? buffer_size : xqmedia::default_wav_buffer_size));
    XQ_TRY(refill(*player));
    XQ_TRY(xq_mutex_create(pool, "wav_player", XQ_MUTEX_RECURSE, &player->mutex));

    XQ_LOG(4, sender, "File player '%.*s' created: samp.rate=%d, ch=%d, bufsize=%uKB, filesize=%luKB",
           XQ_STR_ARG(player->info.name), player->header.clock_rate, player->header.channel_count,
           static_cast<unsigned>(player->buffer.size() / 1000), static_cast<unsigned long>(player->file_size / 1000));
    *out = player.release();
    return XQ_SUCCESS;
}

xq_status xqmedia_wav_player_get_info(xqmedia_port *port, xqmedia_wav_player_info *out)
{
    if (!out)
        return XQ_EINVAL;
    XQ_TRY(check_kind(port));

    const auto &player = static_cast<wav_player &>(*port);
    const auto size = static_cast<std::uint64_t>(player.file_size - player.data_offset);
    *out = {
        .format_id = player.header.format,
        .payload_bits_per_sample = 8 * player.header.bytes_per_sample(),
        .size_bytes = size,
        .size_samples = size / player.header.bytes_per_sample(),
    };
    return XQ_SUCCESS;
}

xq_status xqmedia_wav_player_port_set_pos(xqmedia_port *port, std::uint32_t offset)
{
    XQ_TRY(check_kind(port));
    auto &player = static_cast<wav_player &>(*port);
    if (offset >= player.header.data_length)
        return XQ_EINVAL;

    xq::lock_guard guard{player.mutex};
    player.position = player.whole_blocks(offset);
    player.at_end = false;
    return refill(player);
}

xq_status xqmedia_wav_player_set_eof_cb(xqmedia_port *port, void *user_data, xqmedia_wav_player_eof_cb callback)
{
    if (const xq_status status = check_kind(port))
        return -status;

    auto &player = static_cast<wav_player &>(*port);
    xq::lock_guard guard{player.mutex};
    player.port_data.pointer = user_data;
    player.on_eof = callback;
    return XQ_SUCCESS;
}
