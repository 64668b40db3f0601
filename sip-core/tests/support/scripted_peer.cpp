/*
 * Exchanges SIP text with the endpoint over loopback sockets, UDP or TCP as chosen at
 * construction. Sending and collecting call the endpoint's settle(), so it does its work in the
 * caller's thread. What comes in is queued in arrived_, from which receive() takes one message and
 * receive_all() takes the whole queue.
 */
#include <sip-core/tests/support/scripted_peer.hpp>

using namespace std::chrono_literals;

namespace xq::test {

scripted_peer::scripted_peer(sip_endpoint &endpoint, xqsip_transport_type type, std::uint16_t port)
    : endpoint_{endpoint}, port_{port}
{
    if (type == XQSIP_TRANSPORT_TCP)
        listener_.emplace(port);
    else
        udp_.emplace(port);
}

std::string scripted_peer::uri() const
{
    return "sip:peer@127.0.0.1:" + std::to_string(port_) + (udp_ ? "" : ";transport=tcp");
}

void scripted_peer::send(const std::string &message)
{
    if (udp_) {
        udp_->send(endpoint_.address(), message);
    } else {
        if (!connection_)
            connection_.emplace(endpoint_.address());
        // Set at each send, as the connection may have been accepted in collect(). Nagle's
        // algorithm could otherwise delay a small message.
        EXPECT_OK(xq_sock_setsockopt(connection_->sock(), XQ_SOL_TCP, XQ_TCP_NODELAY, 1));
        EXPECT_TRUE(connection_->send(message));
    }
    endpoint_.settle();
}

void scripted_peer::collect()
{
    endpoint_.settle();
    if (udp_) {
        while (const auto datagram = udp_->receive(0ms))
            arrived_.push_back(*datagram);
        return;
    }

    if (!connection_)
        connection_ = listener_->accept(0ms);
    // TCP may split a message, so the bytes gather in stream_, which outlives the call.
    for (std::string data; connection_ && !(data = connection_->receive(0ms).value_or("")).empty();)
        stream_ += data;
    for (const std::string &message : take_messages(stream_))
        arrived_.push_back(message);
}

std::string scripted_peer::receive()
{
    const bool came = wait_until([this] {
        collect();
        return !arrived_.empty();
    });
    if (!came) {
        ADD_FAILURE() << "no message came";
        return "";
    }

    std::string message = std::move(arrived_.front());
    arrived_.pop_front();
    return message;
}

std::vector<std::string> scripted_peer::receive_all()
{
    collect();
    const auto all = std::exchange(arrived_, {});
    return {all.begin(), all.end()};
}

void scripted_peer::close_connection()
{
    connection_.reset();
    // Bytes left from the old connection would otherwise run into the first message of the next.
    stream_.clear();
    endpoint_.settle();
}

} // namespace xq::test
