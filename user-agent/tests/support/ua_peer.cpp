#include <user-agent/tests/support/ua_peer.hpp>

using namespace std::chrono_literals;

namespace xq::test {
namespace {

xq_sockaddr address_on(const std::string &host, std::uint16_t port)
{
    xq_sockaddr address;
    EXPECT_OK(xq_sockaddr_init(XQ_AF_INET, &address, host, port));
    return address;
}

} // namespace

ua_peer::ua_peer(user_agent &agent, std::uint16_t port, const std::string &host)
    : agent_{agent}, host_{host}, socket_{address_on(host, port)}
{}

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
