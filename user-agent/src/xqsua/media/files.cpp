#include <xqsua/media/files.hpp>

#include <xqmedia/audio/ports/wav_player.hpp>
#include <xqmedia/audio/ports/wav_writer.hpp>
#include <xqsua/core/library.hpp>
#include <xqsua/core/lock.hpp>
#include <xqsua/media/audio_internal.hpp>

#include <atomic>
#include <string>

using namespace xqsua;

namespace {

constexpr std::size_t max_name_length = 259;
constexpr std::size_t pool_size = 1000;

struct file_port {
    xq_pool *pool = nullptr;
    xqmedia_port *port = nullptr;
    xqsua_conf_port_id slot = XQSUA_INVALID_ID;
};

/// Entries are added under the library's lock and never change or go, so that they can be read without it.
template <std::size_t Capacity>
struct file_table {
    std::array<file_port, Capacity> entries;
    std::atomic<std::size_t> count = 0;

    const file_port *find(int id) const { return in_range(id, count) ? &entries[id] : nullptr; }

    xqsua_conf_port_id slot_of(int id) const { return find(id) ? find(id)->slot : XQSUA_INVALID_ID; }

    /// `open(pool, name, &port)` makes the port, and logs its own failure.
    template <class Open>
    xq_status add(const char *kind, xq_str file_name, int *id, Open open);

    void destroy()
    {
        for (const file_port &entry : std::span{entries}.first(count.exchange(0))) {
            xqmedia_port_destroy(entry.port);
            xq_pool_release(entry.pool);
        }
    }
};

file_table<XQSUA_MAX_PLAYERS> players;
file_table<XQSUA_MAX_RECORDERS> recorders;

template <std::size_t Capacity>
template <class Open>
xq_status file_table<Capacity>::add(const char *kind, xq_str file_name, int *id, Open open)
{
    const library_guard guard;
    if (!bridge())
        return XQ_EINVALIDOP;
    if (count == Capacity)
        return XQ_ETOOMANY;
    if (file_name.size() > max_name_length)
        return logged(audio_sender, "Unable to open file", XQ_ENAMETOOLONG);

    const std::string name{file_name};
    const char *base_name = name.c_str() + (file_name.view().find_last_of("/\\") + 1);
    xq::owned_pool pool{xqsua_pool_create(base_name, pool_size, pool_size)};
    if (!pool)
        return XQ_ENOMEM;

    xq::owned<xqmedia_port, xqmedia_port_destroy> port;
    XQ_TRY(open(pool.get(), name.c_str(), port.out()));
    unsigned slot = 0;
    XQ_TRY(logged(audio_sender, "Unable to add file to conference bridge",
                  xqmedia_conf_add_port(bridge(), pool.get(), port.get(), file_name, &slot)));

    const auto new_id = static_cast<int>(count);
    entries[new_id] = {pool.release(), port.release(), static_cast<xqsua_conf_port_id>(slot)};
    ++count;
    if (id)
        *id = new_id;
    XQ_LOG(4, audio_sender, "%s created, id=%d, slot=%u", kind, new_id, slot);
    return XQ_SUCCESS;
}

xq_status check_recording_format(xq_str file_name)
{
    const xq_str extension = file_name.size() < 4 ? xq_str{} : file_name.substr(file_name.size() - 4);
    if (xq::iequals(extension, ".wav"))
        return XQ_SUCCESS;

    if (xq::iequals(extension, ".mp3"))
        xqsua_perror(audio_sender, "Unable to open file for recording", XQ_ENOTSUP);
    else
        XQ_LOG(1, audio_sender, "xqsua_recorder_create() error: unable to determine file format for %.*s",
               XQ_STR_ARG(file_name));
    return XQ_ENOTSUP;
}

} // namespace

xq_status xqsua_player_create(xq_str filename, unsigned options, xqsua_player_id *id)
{
    XQ_LOG(4, audio_sender, "Creating file player: %.*s..", XQ_STR_ARG(filename));
    const xq::log_indent indent;

    return players.add("Player", filename, id, [options](xq_pool *pool, const char *name, xqmedia_port **port) {
        return logged(
            audio_sender, "Unable to open file for playback",
            xqmedia_wav_player_port_create(pool, name, library().media_config.audio_frame_ms, options, 0, port));
    });
}

xqsua_conf_port_id xqsua_player_get_conf_port(xqsua_player_id id)
{
    return players.slot_of(id);
}

xq_status xqsua_player_get_port(xqsua_player_id id, xqmedia_port **port)
{
    const file_port *player = players.find(id);
    if (!player || !port)
        return XQ_EINVAL;
    *port = player->port;
    return XQ_SUCCESS;
}

xq_status xqsua_player_set_pos(xqsua_player_id id, std::uint32_t samples)
{
    xqmedia_port *port = nullptr;
    xqmedia_wav_player_info info;
    XQ_TRY(xqsua_player_get_port(id, &port));
    XQ_TRY(xqmedia_wav_player_get_info(port, &info));

    const std::uint64_t offset = std::uint64_t{samples} * info.payload_bits_per_sample / 8;
    return offset <= UINT32_MAX ? xqmedia_wav_player_port_set_pos(port, static_cast<std::uint32_t>(offset)) : XQ_EINVAL;
}

xq_status xqsua_recorder_create(xq_str filename, unsigned encoding_type, std::int64_t max_size, unsigned options,
                                xqsua_recorder_id *id)
{
    if (!filename.ptr || encoding_type != 0 || (max_size != 0 && max_size != -1))
        return XQ_EINVAL;

    XQ_LOG(4, audio_sender, "Creating recorder %.*s..", XQ_STR_ARG(filename));
    const xq::log_indent indent;
    XQ_TRY(check_recording_format(filename));

    return recorders.add("Recorder", filename, id, [options](xq_pool *pool, const char *name, xqmedia_port **port) {
        const xqsua_media_config &config = library().media_config;
        return logged(audio_sender, "Unable to open file for recording",
                      xqmedia_wav_writer_port_create(pool, name, config.clock_rate, config.channel_count,
                                                     samples_per_frame_at(config.clock_rate), bits_per_sample, options,
                                                     0, port));
    });
}

xqsua_conf_port_id xqsua_recorder_get_conf_port(xqsua_recorder_id id)
{
    return recorders.slot_of(id);
}

void xqsua::destroy_files()
{
    players.destroy();
    recorders.destroy();
}
