/*
 * Connects a call's audio on the conference bridge with the file player, the recorder, other calls
 * and the sound device, as the configuration asks. The create functions set the slots that
 * app_on_call_audio_state uses later, where an invalid slot means nothing to connect. With
 * auto_play_hangup, the end of the first file starts a timer that hangs up, and rewind_player
 * readies the file and the flag for the next call.
 */
#include <app/phone/call_audio.hpp>

#include <app/options/config.hpp>
#include <app/phone/tones.hpp>
#include <xqmedia/audio/ports/wav_player.hpp>

#include <atomic>

using namespace std::chrono_literals;

namespace {

/// Lets the file's last packets leave before the BYE.
constexpr auto hangup_delay = 200ms;

/// The first player is the one that calls hear.
xqsua_player_id player_id = XQSUA_INVALID_ID;
xqsua_conf_port_id player_slot = XQSUA_INVALID_ID;
xqsua_conf_port_id recorder_slot = XQSUA_INVALID_ID;
/// Set from the file's end until it is rewound. The end is reported on every tick in between, and a second timer
/// would hang up the next call.
std::atomic<bool> hangup_scheduled = false;

void app_hangup_timeout_cb(void *)
{
    // The flag is clear if rewind_player ran during the delay, and then nothing is hung up.
    if (hangup_scheduled)
        xqsua_call_hangup_all();
}

/// Runs inside the mixing tick, so it must not take the library's lock.
xq_status app_on_playfile_done(xqmedia_port *port, void *)
{
    // With no call to end, the file just starts over and the flag stays clear.
    if (xqsua_call_get_count() == 0)
        xqmedia_wav_player_port_set_pos(port, 0);
    else if (!hangup_scheduled.exchange(true))
        xqsua_schedule_timer(app_hangup_timeout_cb, nullptr, hangup_delay);
    return XQ_SUCCESS;
}

xq_status adopt_first_player(xqsua_player_id id)
{
    player_id = id;
    player_slot = xqsua_player_get_conf_port(id);
    if (!app_config().auto_play_hangup)
        return XQ_SUCCESS;

    xqmedia_port *port = nullptr;
    XQ_TRY(xqsua_player_get_port(id, &port));
    return xqmedia_wav_player_set_eof_cb(port, nullptr, app_on_playfile_done);
}

void record(xqsua_conf_port_id slot)
{
    if (app_config().auto_rec && recorder_slot != XQSUA_INVALID_ID)
        xqsua_conf_connect(slot, recorder_slot);
}

void connect_both_ways(xqsua_conf_port_id one, xqsua_conf_port_id other)
{
    xqsua_conf_connect(one, other);
    xqsua_conf_connect(other, one);
    // Only the second slot is recorded here; app_on_call_audio_state has already recorded the
    // call's own.
    record(other);
}

void join_other_calls(xqsua_call_id call, xqsua_conf_port_id slot)
{
    for (xqsua_call_id other = 0; other < static_cast<int>(xqsua_call_get_max_count()); ++other)
        if (other != call && xqsua_call_has_media(other))
            connect_both_ways(slot, xqsua_call_get_conf_port(other));
}

} // namespace

xq_status app::create_players()
{
    player_id = player_slot = XQSUA_INVALID_ID;
    hangup_scheduled = false;

    for (const xq_str name : app_config().play_files) {
        xqsua_player_id id = XQSUA_INVALID_ID;
        // Without looping the file reaches an end, which the hang-up depends on.
        XQ_TRY(xqsua_player_create(name, app_config().auto_play_hangup ? unsigned{XQMEDIA_FILE_NO_LOOP} : 0, &id));
        if (player_id == XQSUA_INVALID_ID)
            XQ_TRY(adopt_first_player(id));
    }
    return XQ_SUCCESS;
}

xq_status app::create_recorder()
{
    recorder_slot = XQSUA_INVALID_ID;
    if (app_config().rec_file.empty())
        return XQ_SUCCESS;

    xqsua_recorder_id id = XQSUA_INVALID_ID;
    XQ_TRY(xqsua_recorder_create(app_config().rec_file, 0, 0, 0, &id));
    recorder_slot = xqsua_recorder_get_conf_port(id);
    return XQ_SUCCESS;
}

void app::rewind_player()
{
    if (!app_config().auto_play_hangup || player_id == XQSUA_INVALID_ID)
        return;
    // The position goes first: with the flag cleared while the file is still at its end, the next
    // tick could schedule another hang-up.
    xqsua_player_set_pos(player_id, 0);
    hangup_scheduled = false;
}

void app_on_call_audio_state(xqsua_call_id call, const xqsua_call_media_info &line)
{
    app_ring_stop(call);
    if (line.status != XQSUA_CALL_MEDIA_ACTIVE && line.status != XQSUA_CALL_MEDIA_REMOTE_HOLD)
        return;

    const xqsua_app_config &config = app_config();
    const xqsua_conf_port_id slot = line.conf_slot;
    const bool plays_file = (config.auto_play || config.auto_play_hangup) && player_slot != XQSUA_INVALID_ID;

    if (config.auto_loop)
        xqsua_conf_connect(slot, slot);
    record(slot);
    if (plays_file)
        xqsua_conf_connect(player_slot, slot);
    if (config.auto_conf)
        join_other_calls(call, slot);
    // A looped call or one that hears a file stays off the sound device unless auto_conf is set.
    // If auto_play is on but no player exists, plays_file is false and the call gets the device
    // after all.
    if (config.auto_conf || (!config.auto_loop && !plays_file))
        connect_both_ways(slot, XQSUA_SOUND_DEVICE_SLOT);
}
