#include <xqmedia/audio/ports/master_port.hpp>

#include <xq/lock_guard.hpp>
#include <xq/pool.hpp>
#include <xqmedia/audio/ports/clock.hpp>

#include <algorithm>

struct xqmedia_master_port {
    xqmedia_port *upstream = nullptr;
    xqmedia_port *downstream = nullptr;
    xq::mutable_bytes buffer;
    xq_lock *lock = nullptr;
    xqmedia_clock *clock = nullptr;
};

namespace {

void pass_frame(xqmedia_port *from, xqmedia_port *to, xq::mutable_bytes buffer, xq_timestamp timestamp)
{
    xqmedia_frame frame{.buf = buffer.data(), .size = buffer.size(), .timestamp = timestamp};
    if (xqmedia_port_get_frame(from, &frame) != XQ_SUCCESS)
        frame.type = XQMEDIA_FRAME_TYPE_NONE;
    xqmedia_port_put_frame(to, &frame);
}

void pump(xq_timestamp timestamp, void *user_data)
{
    const auto &master = *static_cast<xqmedia_master_port *>(user_data);
    xq::lock_guard guard{master.lock};
    pass_frame(master.upstream, master.downstream, master.buffer, timestamp);
    pass_frame(master.downstream, master.upstream, master.buffer, timestamp);
}

} // namespace

xq_status xqmedia_master_port_create(xq_pool *pool, xqmedia_port *upstream, xqmedia_port *downstream, unsigned options,
                                     xqmedia_master_port **out)
{
    if (!pool || !upstream || !downstream || !out)
        return XQ_EINVAL;
    const xqmedia_port_info &info = upstream->info;
    XQ_TRY(xqmedia::check_same_framing(info, downstream->info));

    const std::size_t buffer_size = std::max(info.bytes_per_frame(), downstream->info.bytes_per_frame());
    auto *master =
        xq::pool_new<xqmedia_master_port>(pool, upstream, downstream, xq::pool_array<std::uint8_t>(pool, buffer_size));

    xq::owned<xq_lock, xq_lock_destroy> lock;
    XQ_TRY(xq_lock_create_simple_mutex(pool, "mport", lock.out()));
    XQ_TRY(xqmedia_clock_create(pool, info.clock_rate(), info.channel_count(), info.samples_per_frame(), options, pump,
                                master, &master->clock));
    master->lock = lock.release();
    *out = master;
    return XQ_SUCCESS;
}

xq_status xqmedia_master_port_start(xqmedia_master_port *master)
{
    return master ? xqmedia_clock_start(master->clock) : XQ_EINVAL;
}

xq_status xqmedia_master_port_destroy(xqmedia_master_port *master, bool destroy_ports)
{
    if (!master)
        return XQ_EINVAL;

    xqmedia_clock_destroy(master->clock);
    if (destroy_ports) {
        xqmedia_port_destroy(master->upstream);
        xqmedia_port_destroy(master->downstream);
    }
    xq_lock_destroy(master->lock);
    *master = {};
    return XQ_SUCCESS;
}
