#include <app/actions/listing.hpp>

namespace {

/// What has gone between the two steps is left out.
template <class Info, std::size_t Capacity>
std::vector<Info> collect(xq_status (*enumerate)(std::span<int>, std::size_t *), xq_status (*get_info)(int, Info *))
{
    std::array<int, Capacity> ids;
    std::size_t count = 0;
    std::vector<Info> infos;
    if (enumerate(ids, &count) != XQ_SUCCESS)
        return infos;

    for (const int id : std::span{ids}.first(count))
        if (Info info; get_info(id, &info) == XQ_SUCCESS)
            infos.push_back(info);
    return infos;
}

} // namespace

std::vector<xqsua_call_info> app::list_calls()
{
    return collect<xqsua_call_info, XQSUA_MAX_CALLS>(xqsua_enum_calls, xqsua_call_get_info);
}

std::vector<xqsua_acc_info> app::list_accounts()
{
    return collect<xqsua_acc_info, XQSUA_MAX_ACC>(xqsua_enum_accs, xqsua_acc_get_info);
}

std::vector<xqsua_buddy_info> app::list_buddies()
{
    return collect<xqsua_buddy_info, XQSUA_MAX_BUDDIES>(xqsua_enum_buddies, xqsua_buddy_get_info);
}

std::vector<xqsua_conf_port_info> app::list_conf_ports()
{
    return collect<xqsua_conf_port_info, XQSUA_MAX_CONF_PORTS>(xqsua_enum_conf_ports, xqsua_conf_get_port_info);
}

std::vector<xqsua_codec_info> app::list_codecs()
{
    std::vector<xqsua_codec_info> codecs(32);
    std::size_t count = 0;
    codecs.resize(xqsua_enum_codecs(codecs, &count) == XQ_SUCCESS ? count : 0);
    return codecs;
}

std::string app::describe(const xqsua_conf_port_info &port)
{
    xq::text_buffer<2048> text;
    text.printf("[%2uKHz/%ums/%u] %20s  transmitting to: ", port.clock_rate / 1000,
                xqmedia::frame_time_ms(port.clock_rate, port.channel_count, port.samples_per_frame), port.channel_count,
                port.name.c_str());
    for (const xqsua_conf_port_id listener : port.listeners)
        text.printf("#%d ", listener);
    return text.c_str();
}
