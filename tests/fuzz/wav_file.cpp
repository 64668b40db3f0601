// A WAV file: opened, played round its end, and rewound.
#include <xq/log.hpp>
#include <xq/pool.hpp>
#include <xqmedia/audio/ports/wav_player.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Ignores the status, because a player at its end may refuse a frame and must bear being asked
// again. The frame is made anew each time, as the player may change its size or type.
void play(xqmedia_port *player, int frame_count)
{
    std::vector<std::int16_t> buffer(player->info.samples_per_frame());
    for (int i = 0; i < frame_count; ++i) {
        xqmedia_frame frame = xqmedia::audio_frame(buffer);
        xqmedia_port_get_frame(player, &frame);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The player opens files by name, so a file in memory is reached through its descriptor's
    // path, such as /proc/self/fd/3. One file serves all inputs.
    static const int file = memfd_create("wav", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(file);
    // Emptied first, or 100 bytes written over an earlier 300 would keep 200 old ones behind them.
    if (ftruncate(file, 0) != 0 || pwrite(file, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();

    xq_log_set_level(0);
    for (const unsigned options : {0u, 0u | XQMEDIA_FILE_NO_LOOP}) {
        xq::stack_pool<8000> pool{"fuzz"};
        xq::owned<xqmedia_port, xqmedia_port_destroy> player;
        // The file is the same for both options, so one that cannot be opened ends the loop.
        if (xqmedia_wav_player_port_create(pool.get(), path.c_str(), 0, options, 501, player.out()) != XQ_SUCCESS)
            break;
        play(player.get(), 10);
        xqmedia_wav_player_port_set_pos(player.get(), static_cast<std::uint32_t>(size / 2));
        play(player.get(), 10);
    }
    return 0;
}
