#include <user-agent/tests/support/ua_peer.hpp>

using namespace std::chrono_literals;

namespace xq::test {

void ua_peer::send(const std::string &message)
{
    xqsua_transport_info udp;
    ASSERT_OK(xqsua_transport_get_info(0, &udp));
    socket_.send(loopback(xq_sockaddr_get_port(udp.local_addr)), xq_str{message});
}

std::string ua_peer::ask(sip_request request)
{
    request.branch += std::to_string(++requests_);
    send(request.text());
    return receive();
}

std::string ua_peer::receive()
{
    std::string message;
    EXPECT_TRUE(agent_.run_until([&] { return take(message); })) << "the peer has received nothing";
    return message;
}

std::string ua_peer::receive_now()
{
    if (xqsua_get_endpt())
        agent_.settle();
    std::string message;
    take(message);
    return message;
}

bool ua_peer::take(std::string &message)
{
    while (const std::optional<std::string> datagram = socket_.receive(0ms)) {
        if (seen_.insert(*datagram).second) {
            message = *datagram;
            return true;
        }
    }
    return false;
}

} // namespace xq::test
