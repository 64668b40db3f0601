// A port that presents another one at a different clock rate.
#pragma once

#include <xqmedia/audio/port.hpp>

struct xq_pool;

enum xqmedia_resample_port_option : unsigned {
    XQMEDIA_RESAMPLE_USE_LINEAR = 1,
    XQMEDIA_RESAMPLE_USE_SMALL_FILTER = 2,
    /// Destroying the resample port leaves the downstream port alone. Needed in front of the bridge's master port,
    /// which would take the bridge with it.
    XQMEDIA_RESAMPLE_DONT_DESTROY_DN = 4,
};

/// The port has the downstream port's channels and frame time. It holds memory outside the pool, so it must be
/// destroyed. XQMEDIA_ENCBITS unless the downstream port has 16 bits per sample.
[[nodiscard]] xq_status xqmedia_resample_port_create(xq_pool *pool, xqmedia_port *downstream, unsigned clock_rate,
                                                     unsigned options, xqmedia_port **out);
