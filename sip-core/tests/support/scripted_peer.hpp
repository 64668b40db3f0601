// The other side of a sip_endpoint, played by the test in plain text (<tests/support/sip_text.hpp>).
#pragma once

#include <sip-core/tests/support/sip_endpoint.hpp>
#include <tests/support/peer_socket.hpp>
#include <tests/support/sip_text.hpp>

#include <deque>

namespace xq::test {

/// It polls the endpoint whenever it sends or looks, so it is for tests without workers. They steer the random numbers,
/// or some datagrams arrive twice.
class scripted_peer {
public:
    /// Of type UDP or TCP. Over TCP it takes the endpoint's connection, or makes one when it is the first to send.
    explicit scripted_peer(sip_endpoint &endpoint, xqsip_transport_type type = XQSIP_TRANSPORT_UDP,
                           std::uint16_t port = 5070);

    /// "sip:peer@127.0.0.1:5070", with ";transport=tcp" where that is needed.
    std::string uri() const;
    /// A Contact line with that URI.
    std::string contact() const { return "Contact: <" + uri() + ">\r\n"; }

    /// Returns when the endpoint has handled it.
    void send(const std::string &message);
    void send(const sip_request &request) { send(request.text()); }

    /// The next message; the test fails when none comes.
    std::string receive();
    /// All that have arrived, without waiting.
    std::vector<std::string> receive_all();

    void close_connection();

private:
    void collect();

    sip_endpoint &endpoint_;
    std::uint16_t port_;
    std::optional<udp_peer> udp_;
    std::optional<tcp_listener> listener_;
    std::optional<tcp_peer> connection_;
    std::string stream_;
    std::deque<std::string> arrived_;
};

} // namespace xq::test
