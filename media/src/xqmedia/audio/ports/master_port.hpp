// Pumps frames both ways between two ports at the pace of a media clock: what drives the bridge when no sound device
// does.
#pragma once

#include <xqmedia/audio/port.hpp>

struct xq_pool;
struct xqmedia_master_port;

/// The ports must agree in clock rate, samples per frame and channels. The options are the clock's.
[[nodiscard]] xq_status xqmedia_master_port_create(xq_pool *pool, xqmedia_port *upstream, xqmedia_port *downstream,
                                                   unsigned options, xqmedia_master_port **out);

[[nodiscard]] xq_status xqmedia_master_port_start(xqmedia_master_port *master);

/// Waits for the clock's thread, so the caller must hold no lock that the ports take.
xq_status xqmedia_master_port_destroy(xqmedia_master_port *master, bool destroy_ports);
