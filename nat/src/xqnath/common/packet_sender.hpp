// Sending from a buffer that the caller is about to reuse.
#pragma once

#include <xq/activesock.hpp>

namespace xqnath {

/// The I/O queue does not copy what it queues, so this does. It holds one packet: while that waits in the queue,
/// further ones are dropped whole with XQ_EBUSY, which suits real-time traffic and keeps a stream's framing intact.
///
/// Used under its owner's lock.
class packet_sender {
public:
    /// The buffer comes from the pool, and is replaced only for a packet larger than any before.
    void init(xq_pool *pool, std::size_t usual_size);

    /// On a connected socket.
    xq_status send(xq_activesock *sock, xq::bytes packet);
    xq_status sendto(xq_activesock *sock, xq::bytes packet, unsigned flags, const xq_sockaddr &destination);

    bool owns(const xq_ioqueue_op_key *key) const { return key == &key_; }

    /// To be called when the queued packet has been reported, or its socket closed.
    void release() { waiting_ = false; }

private:
    xq::bytes copy(xq::bytes packet);
    xq_status note_result(xq_status status);

    xq_pool *pool_ = nullptr;
    xq::mutable_bytes buffer_;
    xq_ioqueue_op_key key_;
    bool waiting_ = false;
};

/// Whether a send's result means that the packet has left or will.
constexpr bool is_sent(xq_status status)
{
    return status == XQ_SUCCESS || status == XQ_EPENDING;
}

/// The same result, for a caller that need not know of the queue.
constexpr xq_status without_pending(xq_status status)
{
    return is_sent(status) ? XQ_SUCCESS : status;
}

} // namespace xqnath
