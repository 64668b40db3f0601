// A real STUN and TURN server.
#pragma once

#include <tests/support/process.hpp>
#include <xq/sockaddr.hpp>

#include <string>
#include <vector>

namespace xq::test {

struct coturn_settings {
    /// It relays on the first. With two, it also listens on `port + 1` and honours CHANGE-REQUEST.
    std::vector<std::string> hosts{"127.0.0.1", "127.0.0.2"};
    std::uint16_t port = 3478;
    /// Further arguments, such as "--stale-nonce=1".
    std::vector<std::string> arguments;
};

/// coturn over UDP and TCP, in the calling thread's network namespace. It answers Binding requests of RFC 3489 and of
/// RFC 5389 from anyone; TURN needs the long-term credential below, and may relay to loopback.
class coturn {
public:
    static constexpr const char *realm = "example.test";
    static constexpr const char *user = "alice";
    static constexpr const char *password = "wonderland";

    /// Returns once it answers on every address.
    explicit coturn(coturn_settings settings = {});

    const std::string &host(std::size_t index = 0) const { return settings_.hosts.at(index); }
    std::uint16_t port() const { return settings_.port; }
    xq_sockaddr address() const;

    /// Its output tells of each request and allocation.
    process &server() { return server_; }

private:
    coturn_settings settings_;
    temp_dir directory_;
    process server_;
};

} // namespace xq::test
