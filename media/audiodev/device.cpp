#include <audiodev/device.hpp>

#include <audiodev/driver_internal.hpp>
#include <audiodev/wave_driver_internal.hpp>
#include <xq/log.hpp>
#include <xq/scope.hpp>

#include <optional>

using xqmedia::audiodev::located_device;

namespace {

constexpr char sender[] = "audiodev";

using factory_creator = xqmedia_aud_dev_factory *(*)(xq_pool_factory *pool_factory);

constexpr factory_creator installed_drivers[] = {xqmedia_wmme_factory_create};

struct driver {
    xqmedia_aud_dev_factory *factory = nullptr;
    xqmedia_aud_dev_index first_index = 0;
    unsigned device_count = 0;

    // The first device of each kind.
    std::optional<unsigned> default_capture;
    std::optional<unsigned> default_playback;
    std::optional<unsigned> default_duplex;
};

struct {
    unsigned init_count = 0;
    /// Their devices have consecutive indexes, in this order.
    xq::fixed_vector<driver, std::size(installed_drivers)> drivers;
    unsigned device_count = 0;
} layer;

xq_status choose_defaults(driver &entry)
{
    for (unsigned number = 0; number < entry.device_count && !entry.default_duplex; ++number) {
        xqmedia_aud_dev_info info;
        XQ_TRY(entry.factory->op->get_dev_info(entry.factory, number, &info));
        if (info.input_count && !entry.default_capture)
            entry.default_capture = number;
        if (info.output_count && !entry.default_playback)
            entry.default_playback = number;
        if (info.input_count && info.output_count)
            entry.default_duplex = number;
    }
    return XQ_SUCCESS;
}

xq_status start_driver(factory_creator create, xq_pool_factory *pool_factory)
{
    xqmedia_aud_dev_factory *factory = create(pool_factory);
    if (!factory)
        return XQ_EUNKNOWN;
    xq::scope_exit undo{[factory] { factory->op->destroy(factory); }};
    XQ_TRY(factory->op->init(factory));

    driver entry{factory, static_cast<xqmedia_aud_dev_index>(layer.device_count), factory->op->get_dev_count(factory)};
    if (const unsigned room = XQMEDIA_AUD_MAX_DEVS - layer.device_count; entry.device_count > room) {
        XQ_LOG(4, sender, "%d device(s) cannot be registered because there are too many devices",
               entry.device_count - room);
        entry.device_count = room;
    }
    XQ_TRY(choose_defaults(entry));

    layer.drivers.push_back(entry);
    layer.device_count += entry.device_count;
    undo.dismiss();
    return XQ_SUCCESS;
}

/// The number under which the driver knows the device, if it is one of its own.
std::optional<unsigned> number_in(const driver &entry, xqmedia_aud_dev_index index)
{
    // A full-duplex device comes first, so that both directions of a call run on one clock.
    if (index == XQMEDIA_AUD_DEFAULT_CAPTURE_DEV)
        return entry.default_duplex ? entry.default_duplex : entry.default_capture;
    if (index == XQMEDIA_AUD_DEFAULT_PLAYBACK_DEV)
        return entry.default_duplex ? entry.default_duplex : entry.default_playback;
    if (index >= entry.first_index && static_cast<unsigned>(index - entry.first_index) < entry.device_count)
        return index - entry.first_index;
    return std::nullopt;
}

} // namespace

xq_status xqmedia::audiodev::locate(xqmedia_aud_dev_index index, located_device *out)
{
    if (layer.init_count == 0)
        return XQMEDIA_EAUD_INIT;

    for (const driver &entry : layer.drivers) {
        if (const auto number = number_in(entry, index)) {
            *out = {entry.factory, entry.first_index, *number};
            return XQ_SUCCESS;
        }
    }
    const bool wanted_default = index == XQMEDIA_AUD_DEFAULT_CAPTURE_DEV || index == XQMEDIA_AUD_DEFAULT_PLAYBACK_DEV;
    return wanted_default ? XQMEDIA_EAUD_NODEFDEV : XQMEDIA_EAUD_INVDEV;
}

void xqmedia::audiodev::make_indexes_global(xqmedia_aud_dev_index first_index, xqmedia_aud_param *param)
{
    for (xqmedia_aud_dev_index *index : {&param->rec_id, &param->play_id})
        if (*index >= 0)
            *index += first_index;
}

xq_status xqmedia_aud_subsys_init(xq_pool_factory *pool_factory)
{
    if (!pool_factory)
        return XQ_EINVAL;

    if (layer.init_count == 0) {
        xq_strerror_register(XQMEDIA_AUDIODEV_ERRNO_START, XQ_ERRNO_SPACE_SIZE, xqmedia_aud_strerror);
        xq_status last_status = XQ_SUCCESS;
        for (const factory_creator create : installed_drivers)
            last_status = start_driver(create, pool_factory);
        if (layer.drivers.empty())
            return last_status;
    }
    ++layer.init_count;
    return XQ_SUCCESS;
}

xq_status xqmedia_aud_subsys_shutdown()
{
    if (layer.init_count == 0 || --layer.init_count > 0)
        return XQ_SUCCESS;

    for (const driver &entry : layer.drivers)
        entry.factory->op->destroy(entry.factory);
    layer = {};
    return XQ_SUCCESS;
}

unsigned xqmedia_aud_dev_count()
{
    return layer.device_count;
}

xq_status xqmedia_aud_dev_get_info(xqmedia_aud_dev_index index, xqmedia_aud_dev_info *out)
{
    if (!out || index == XQMEDIA_AUD_INVALID_DEV)
        return XQ_EINVAL;

    located_device device;
    XQ_TRY(xqmedia::audiodev::locate(index, &device));
    return device.factory->op->get_dev_info(device.factory, device.number, out);
}

xq_status xqmedia_aud_dev_default_param(xqmedia_aud_dev_index index, xqmedia_aud_param *out)
{
    if (!out || index == XQMEDIA_AUD_INVALID_DEV)
        return XQ_EINVAL;

    located_device device;
    XQ_TRY(xqmedia::audiodev::locate(index, &device));
    XQ_TRY(device.factory->op->default_param(device.factory, device.number, out));
    xqmedia::audiodev::make_indexes_global(device.first_index, out);
    return XQ_SUCCESS;
}
