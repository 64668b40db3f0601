#include <xqmedia/audio/ports/null_port.hpp>

#include <xq/pool.hpp>

#include <algorithm>

namespace {

xq_status give_silence(xqmedia_port *port, xqmedia_frame *frame)
{
    frame->type = XQMEDIA_FRAME_TYPE_AUDIO;
    frame->size = std::min(frame->size, port->info.bytes_per_frame());
    frame->timestamp += port->info.samples_per_frame();
    std::fill_n(frame->bytes().begin(), frame->size, 0);
    return XQ_SUCCESS;
}

xq_status swallow(xqmedia_port *, xqmedia_frame *)
{
    return XQ_SUCCESS;
}

} // namespace

xq_status xqmedia_null_port_create(xq_pool *pool, unsigned clock_rate, unsigned channel_count,
                                   unsigned samples_per_frame, unsigned bits_per_sample, xqmedia_port **out)
{
    if (!pool || !out)
        return XQ_EINVAL;

    auto *port = xq::pool_new<xqmedia_port>(pool);
    xqmedia_port_info_init(&port->info, "null-port", XQMEDIA_SIG_PORT_NULL, clock_rate, channel_count, bits_per_sample,
                           samples_per_frame);
    port->get_frame = give_silence;
    port->put_frame = swallow;
    *out = port;
    return XQ_SUCCESS;
}
