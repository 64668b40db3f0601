#include <xqnath/turn/framing.hpp>

#include <xqnath/stun/wire.hpp>

#include <algorithm>

namespace xqnath {
namespace {

/// Both kinds have their length in the second 16 bits. In a stream, ChannelData is always padded.
std::size_t message_size(xq::bytes start)
{
    xq::byte_reader in{start};
    in.skip(2);
    const std::size_t length = in.be16();
    const bool is_stun = !is_channel_data(start[0]) && length % wire_alignment == 0;
    return is_stun ? XQ_STUN_HEADER_SIZE + length : channel_header_size + padded(length);
}

xq::mutable_bytes take(xq::mutable_bytes *unread, std::size_t count)
{
    const xq::mutable_bytes front = unread->first(std::min(count, unread->size()));
    *unread = unread->subspan(front.size());
    return front;
}

} // namespace

xq::mutable_bytes stream_framer::next(xq::mutable_bytes *unread)
{
    for (;;) {
        left_to_skip_ -= take(unread, left_to_skip_).size();
        if (unread->size() < channel_header_size)
            return {};

        const std::size_t size = message_size(*unread);
        if (size <= buffer_size_)
            return size <= unread->size() ? take(unread, size) : xq::mutable_bytes{};
        left_to_skip_ = size;
    }
}

} // namespace xqnath
