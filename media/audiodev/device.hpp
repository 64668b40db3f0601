// The sound devices of all drivers, under one index. The tables change only in init and shutdown, which must not
// overlap any other use; before init, the operations give XQMEDIA_EAUD_INIT.
#pragma once

#include <audiodev/errors.hpp>
#include <audiodev/param.hpp>
#include <xq/array.hpp>

#include <array>

struct xq_pool_factory;

inline constexpr std::size_t XQMEDIA_AUD_MAX_DEVS = 64;

struct xqmedia_aud_dev_info {
    /// NUL-terminated, like the driver's name.
    std::array<char, 64> name{};
    unsigned input_count = 0;
    unsigned output_count = 0;
    unsigned default_clock_rate = 0;
    std::array<char, 32> driver{};
    /// xqmedia_aud_dev_cap bits.
    unsigned caps = 0;
    unsigned routes = 0;
    xq::fixed_vector<xqmedia_format, 8> ext_formats;
};

/// Counted. It succeeds on a machine without sound too, where there are then no devices.
[[nodiscard]] xq_status xqmedia_aud_subsys_init(xq_pool_factory *pool_factory);
xq_status xqmedia_aud_subsys_shutdown();

unsigned xqmedia_aud_dev_count();

// Both give XQMEDIA_EAUD_INVDEV for an index without a device, and XQMEDIA_EAUD_NODEFDEV when there is no default one.
[[nodiscard]] xq_status xqmedia_aud_dev_get_info(xqmedia_aud_dev_index index, xqmedia_aud_dev_info *out);
[[nodiscard]] xq_status xqmedia_aud_dev_default_param(xqmedia_aud_dev_index index, xqmedia_aud_param *out);
