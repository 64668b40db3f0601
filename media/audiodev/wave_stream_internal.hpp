// The wave driver's streams.
#pragma once

#include <audiodev/driver_internal.hpp>
#include <audiodev/wave_layer_internal.hpp>

namespace xqmedia::audiodev {

inline constexpr char wave_sender[] = "wmme_dev";

struct wave_device {
    xqmedia_aud_dev_info info;
    wave::device_address address{};
};

/// Where the frames of one direction come from and go to. It is not looked at when the stream lacks that direction.
struct wave_route {
    const wave_device *device = nullptr;
    xq_status (*callback)(void *user_data, xqmedia_frame *frame) = nullptr;
};

[[nodiscard]] xq_status create_wave_stream(xq_pool_factory *pool_factory, const xqmedia_aud_param &param,
                                           wave_route capture, wave_route playback, void *user_data,
                                           xqmedia_aud_stream **out);

} // namespace xqmedia::audiodev
