#include <tests/support/dnsmasq.hpp>

#include <gtest/gtest.h>

namespace xq::test {

namespace {

std::vector<std::string> command(const std::vector<std::string> &records, std::uint16_t port)
{
    std::vector<std::string> words{
        "dnsmasq",
        "--no-daemon",
        "--conf-file=/dev/null",
        "--no-resolv",
        "--no-hosts",
        "--bind-interfaces",
        "--log-queries",
        "--log-facility=-",
        "--local=/#/",
        "--local-ttl=60",
        std::string{"--listen-address="} + dnsmasq::ip,
        "--port=" + std::to_string(port),
    };
    words.insert(words.end(), records.begin(), records.end());
    return words;
}

} // namespace

dnsmasq::dnsmasq(const std::vector<std::string> &records, std::uint16_t port) : server_{command(records, port)}
{
    EXPECT_TRUE(await_udp_port(port)) << "dnsmasq did not start";
}

std::string dnsmasq::host(const std::string &name, const std::string &address)
{
    return "--host-record=" + name + ',' + address;
}

std::string dnsmasq::cname(const std::string &alias, const std::string &target)
{
    return "--cname=" + alias + ',' + target;
}

std::string dnsmasq::srv(const std::string &name, const std::string &target, unsigned port, unsigned priority,
                         unsigned weight)
{
    return "--srv-host=" + name + ',' + target + ',' + std::to_string(port) + ',' + std::to_string(priority) + ',' +
           std::to_string(weight);
}

} // namespace xq::test
