// A real name server for the names that a test makes up.
#pragma once

#include <tests/support/process.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace xq::test {

/// dnsmasq on 127.0.0.1. It knows only the given records, each with a TTL of 60 s; any other name is a name error.
///
///     dnsmasq dns{{dnsmasq::srv("_sip._udp.example.test", "one.example.test", 5070),
///                  dnsmasq::host("one.example.test", "127.0.0.1")}};
class dnsmasq {
public:
    static constexpr const char *ip = "127.0.0.1";

    /// Returns once it listens. Port 53 needs the test's own network namespace.
    explicit dnsmasq(const std::vector<std::string> &records, std::uint16_t port = 53);

    // Records, as its command line spells them.
    static std::string host(const std::string &name, const std::string &address);
    static std::string cname(const std::string &alias, const std::string &target);
    static std::string srv(const std::string &name, const std::string &target, unsigned port, unsigned priority = 0,
                           unsigned weight = 0);

    /// Has a line such as "query[SRV] _sip._udp.example.test from 127.0.0.1" for each query.
    std::string log() const { return server_.output(); }

private:
    process server_;
};

} // namespace xq::test
