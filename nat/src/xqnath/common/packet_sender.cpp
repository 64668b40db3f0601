/*
 * Copies each packet into one pool buffer before handing it to the socket, and refuses another
 * while the queue may still read that buffer. Both ways of sending test waiting_ before they copy,
 * and note_result sets it again from the outcome.
 */
#include <xqnath/common/packet_sender.hpp>

#include <xq/pool.hpp>

#include <algorithm>

namespace xqnath {

void packet_sender::init(xq_pool *pool, std::size_t usual_size)
{
    pool_ = pool;
    buffer_ = xq::pool_buffer<std::uint8_t>(pool, usual_size);
}

xq_status packet_sender::send(xq_activesock *sock, xq::bytes packet)
{
    if (waiting_)
        return XQ_EBUSY;
    return note_result(xq_activesock_send(sock, &key_, copy(packet), nullptr, 0));
}

xq_status packet_sender::sendto(xq_activesock *sock, xq::bytes packet, unsigned flags, const xq_sockaddr &destination)
{
    if (waiting_)
        return XQ_EBUSY;
    return note_result(xq_activesock_sendto(sock, &key_, copy(packet), flags, destination));
}

xq::bytes packet_sender::copy(xq::bytes packet)
{
    // At least doubling keeps replacements rare: a buffer of 1000 bytes that meets a packet of
    // 1001 grows to 2000.
    if (packet.size() > buffer_.size())
        buffer_ = xq::pool_buffer<std::uint8_t>(pool_, std::max(packet.size(), 2 * buffer_.size()));
    return xq::byte_writer{buffer_}.bytes(packet).written();
}

xq_status packet_sender::note_result(xq_status status)
{
    waiting_ = status == XQ_EPENDING;
    return status;
}

} // namespace xqnath
