// The other side of a user_agent over UDP, played by the test in plain text (<tests/support/sip_text.hpp>).
#pragma once

#include <tests/support/peer_socket.hpp>
#include <tests/support/sip_text.hpp>
#include <user-agent/tests/support/user_agent.hpp>

#include <set>

namespace xq::test {

/// It is shown each message once, however often it is repeated.
class ua_peer {
public:
    explicit ua_peer(user_agent &agent, std::uint16_t port = 5070, const std::string &host = "127.0.0.1");

    /// "sip:peer@127.0.0.1:5070", with its host.
    std::string uri() const { return "sip:peer@" + host_ + ':' + std::to_string(socket_.port()); }
    /// A Contact line with that URI.
    std::string contact() const { return "Contact: <" + uri() + ">\r\n"; }

    void send(const std::string &message);
    /// Sends a request, with a branch of its own, and returns the next message.
    std::string ask(sip_request request);

    /// The next message; the test fails when none comes.
    std::string receive();
    /// The next message if it is there already, else "". For an agent without workers.
    std::string receive_now();

private:
    bool take(std::string &message);

    user_agent &agent_;
    std::string host_;
    udp_peer socket_;
    std::set<std::string> seen_;
    unsigned requests_ = 0;
};

} // namespace xq::test
