/*
 * Starts coturn as a child process and holds back the constructor until it serves. The command
 * line is built from the settings, with the process id and user database kept in a temporary
 * directory of its own. Readiness is found out by asking, not by reading the output: Binding
 * requests are sent to every UDP address until one is answered, and then the TCP port is tried.
 */
#include <tests/support/coturn.hpp>

#include <tests/support/peer_socket.hpp>
#include <tests/support/runtime.hpp>

namespace xq::test {

namespace {

using namespace std::literals;

// Needs at least one host, as the first becomes the relay address. The caller's arguments come
// last, after all the fixed ones.
std::vector<std::string> command(const coturn_settings &settings, const temp_dir &directory)
{
    std::vector<std::string> words{
        "turnserver",
        "-n",
        "--verbose",
        "--no-cli",
        "--no-tls",
        "--no-dtls",
        "--relay-threads=1",
        "--allow-loopback-peers",
        "--cli-password=unused",
        "--lt-cred-mech",
        "--log-file=stdout",
        "--realm="s + coturn::realm,
        "--user="s + coturn::user + ':' + coturn::password,
        "--pidfile=" + directory.path("pid"),
        "--userdb=" + directory.path("users"),
        "--listening-port=" + std::to_string(settings.port),
        "--relay-ip=" + settings.hosts.front(),
    };
    for (const std::string &host : settings.hosts)
        words.push_back("--listening-ip=" + host);
    words.insert(words.end(), settings.arguments.begin(), settings.arguments.end());
    return words;
}

/// It opens its sockets one by one, and well before it serves them.
bool await_answer(const xq_sockaddr &server)
{
    // A bare STUN header of 20 bytes, whose last 12, the transaction id, are readable text. The sv
    // suffix keeps the length: as a plain C string it would end at its first byte, a zero.
    constexpr auto binding_request = "\x00\x01\x00\x00\x21\x12\xa4\x42is it there?"sv;
    udp_peer client{any_sockaddr(server.family())};
    // Sends again in each round, since a datagram that arrives before the socket is open is lost.
    return wait_until([&] {
        client.send(server, binding_request);
        return client.receive(20ms).has_value();
    });
}

} // namespace

// The command reads settings_ and directory_, so both must stay declared before server_.
coturn::coturn(coturn_settings settings) : settings_{std::move(settings)}, server_{command(settings_, directory_)}
{
    // Two hosts with port 3478 make four addresses to wait for: each host on 3478 and on 3479.
    const int ports = settings_.hosts.size() > 1 ? 2 : 1;
    for (const std::string &listening_host : settings_.hosts)
        for (int offset = 0; offset < ports; ++offset)
            EXPECT_TRUE(await_answer(test::address(listening_host, port() + offset))) << "coturn did not start";
    EXPECT_TRUE(await_tcp_port(port()));
}

xq_sockaddr coturn::address() const
{
    return test::address(host(), port());
}

} // namespace xq::test
