#include <app/actions/audio.hpp>

#include <app/actions/listing.hpp>
#include <app/actions/numbers.hpp>

#include <algorithm>
#include <atomic>
#include <optional>

namespace app {
namespace {

xq_status report(const front &user, xq_status status)
{
    user.print("%s\n", status == XQ_SUCCESS ? "Success" : "ERROR!!");
    return status;
}

} // namespace

void show_conf_ports(const front &user, std::size_t limit)
{
    const std::vector<xqsua_conf_port_info> ports = list_conf_ports();
    user.print("Conference ports:\n");
    for (const xqsua_conf_port_info &port : std::span{ports}.first(std::min(limit, ports.size())))
        user.print("Port #%02d%s\n", port.slot, describe(port).c_str());
}

xq_status connect_ports(const front &user, xqsua_conf_port_id source, xqsua_conf_port_id sink)
{
    return report(user, xqsua_conf_connect(source, sink));
}

xq_status disconnect_ports(const front &user, xqsua_conf_port_id source, xqsua_conf_port_id sink)
{
    return report(user, xqsua_conf_disconnect(source, sink));
}

float volume(const volume_control &control)
{
    xqsua_conf_port_info sound_device;
    xqsua_conf_get_port_info(XQSUA_SOUND_DEVICE_SLOT, &sound_device);
    return sound_device.*control.level;
}

bool is_valid_level(xq_str level)
{
    const std::optional<float> gain = parse_decimal(level);
    return gain && *gain >= 0;
}

bool set_volume(const volume_control &control, xq_str level)
{
    if (!is_valid_level(level))
        return false;
    control.adjust(XQSUA_SOUND_DEVICE_SLOT, *parse_decimal(level));
    return true;
}

xq_status toggle_output_route(const front &user)
{
    constexpr int default_route = 0;
    constexpr int loudspeaker_route = 1;
    // For a device that does not tell.
    static std::atomic<int> last_chosen = default_route;

    int route = last_chosen;
    const xq_status reading = xqsua_snd_get_setting(XQMEDIA_AUD_DEV_CAP_OUTPUT_ROUTE, &route);
    if (reading != XQ_SUCCESS)
        XQ_PERROR(2, user.log_sender, reading, "Warning: unable to retrieve route setting");

    route = route == loudspeaker_route ? default_route : loudspeaker_route;
    last_chosen = route;
    XQ_LOG(4, user.log_sender, "Setting output route to %s %s", route == loudspeaker_route ? "loudspeaker" : "default",
           reading == XQ_SUCCESS ? "" : "anyway");

    const xq_status status = xqsua_snd_set_setting(XQMEDIA_AUD_DEV_CAP_OUTPUT_ROUTE, route, true);
    XQ_PERROR(4, user.log_sender, status, "Result");
    return status;
}

xq_status set_codec_priority(const front &user, xq_str codec_id, int priority)
{
    const auto clamped = static_cast<std::uint8_t>(std::clamp(priority, 0, UINT8_MAX));
    return xqsua::logged(user.log_sender, "Error setting codec priority", xqsua_codec_set_priority(codec_id, clamped));
}

} // namespace app
