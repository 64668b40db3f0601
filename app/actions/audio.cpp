#include <app/actions/audio.hpp>

#include <app/actions/listing.hpp>

#include <algorithm>
#include <cstdlib>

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

void set_volume(const volume_control &control, xq_str level)
{
    control.adjust(XQSUA_SOUND_DEVICE_SLOT, std::strtof(std::string{level}.c_str(), nullptr));
}

xq_status set_codec_priority(const front &user, xq_str codec_id, int priority)
{
    const auto clamped = static_cast<std::uint8_t>(std::clamp(priority, 0, UINT8_MAX));
    return xqsua::logged(user.log_sender, "Error setting codec priority", xqsua_codec_set_priority(codec_id, clamped));
}

} // namespace app
