#include <xqlib-util/stun_simple.hpp>

#include <xq/log.hpp>
#include <xq/pool.hpp>
#include <xq/random.hpp>
#include <xqlib-util/errors.hpp>
#include <xqlib-util/stun_simple_msg.hpp>

#include <algorithm>

namespace {

constexpr const char *sender = "stun_simple";

constexpr std::uint32_t magic_cookie = 0x2112a442;
constexpr int rounds = 4;
constexpr std::chrono::milliseconds round_time{500};
constexpr std::size_t max_servers = 2;
constexpr std::size_t max_response_size = 128;
constexpr std::uint8_t ipv4_family = 1;

using server_list = xq::fixed_vector<xq_sockaddr, max_servers>;

/// What each server has said about one socket.
using mappings = std::array<std::optional<xq_sockaddr>, max_servers>;

/// A request's id is the two words of `secret`, its socket's index and its server's index.
struct exchange {
    std::span<const xq_sock> sockets;
    server_list servers;
    std::array<std::uint32_t, 2> secret;
    std::span<mappings> answers;
    std::size_t answers_awaited = sockets.size() * servers.size();
};

xq_status resolve_servers(const xq_stun_simple_setting &setting, server_list *servers)
{
    xq_sockaddr first;
    XQ_TRY(xq_sockaddr_init(XQ_AF_INET, &first, setting.server1, setting.port1));
    servers->push_back(first);
    if (setting.port2 == 0)
        return XQ_SUCCESS;

    xq_sockaddr second;
    XQ_TRY(xq_sockaddr_init(XQ_AF_INET, &second, setting.server2, setting.port2));
    if (!xq::same_host(first, second) && setting.port1 != setting.port2)
        servers->push_back(second);
    return XQ_SUCCESS;
}

xq_status send_unanswered_requests(const exchange &state)
{
    for (std::uint32_t socket = 0; socket < state.sockets.size(); ++socket) {
        for (std::uint32_t server = 0; server < state.servers.size(); ++server) {
            if (state.answers[socket][server])
                continue;
            const auto request = xq_stun_simple_create_msg({state.secret[0], state.secret[1], socket, server});
            XQ_TRY(xq_sock_sendto(state.sockets[socket], request, nullptr, 0, state.servers[server]));
        }
    }
    return XQ_SUCCESS;
}

/// The attribute's IPv4 address and port, XORed with `mask` (RFC 5389 15.2); none when it holds anything else.
std::optional<xq_sockaddr> read_address(const xq_stun_simple_msg &response, xq_stun_simple_attr_type type,
                                        std::uint32_t mask)
{
    const xq_stun_simple_attr *attribute = xq_stun_simple_find_attr(response, type);
    if (!attribute)
        return std::nullopt;

    xq::byte_reader in{attribute->value};
    in.skip(1);
    const std::uint8_t family = in.u8();
    const auto port = static_cast<std::uint16_t>(in.be16() ^ (mask >> 16));
    const std::uint32_t address = in.be32() ^ mask;
    if (!in.ok() || !in.empty() || family != ipv4_family)
        return std::nullopt;
    return xq::make_sockaddr(xq_htonl(address), port);
}

xq_status read_mapping(const xq_stun_simple_msg &response, std::optional<xq_sockaddr> *mapping)
{
    if (xq_stun_simple_find_attr(response, xq_stun_simple_attr_type::error_code))
        return XQLIB_UTIL_ESTUNRECVERRATTR;

    *mapping = read_address(response, xq_stun_simple_attr_type::mapped_address, 0);
    if (!*mapping)
        *mapping = read_address(response, xq_stun_simple_attr_type::xor_mapped_address, magic_cookie);
    return *mapping ? XQ_SUCCESS : XQLIB_UTIL_ESTUNNOMAP;
}

/// Only a server that has seen our request can fail the exchange; anything else is ignored.
xq_status handle_message(exchange &state, std::size_t arrived_on, const xq_sockaddr &source,
                         const xq_stun_simple_msg &message)
{
    const auto [first_word, second_word, socket, server] = message.id;
    const bool from_a_server = std::find(state.servers.begin(), state.servers.end(), source) != state.servers.end();
    if (!from_a_server || state.secret != std::array{first_word, second_word})
        return XQ_SUCCESS;

    if (socket != arrived_on || server >= state.servers.size())
        return XQLIB_UTIL_ESTUNININDEX;
    if (source != state.servers[server])
        return XQ_SUCCESS;
    if (message.type != xq_stun_simple_msg_type::binding_response)
        return XQLIB_UTIL_ESTUNNOBINDRES;
    if (state.answers[socket][server])
        return XQ_SUCCESS;

    --state.answers_awaited;
    return read_mapping(message, &state.answers[socket][server]);
}

xq_status receive(exchange &state, std::size_t socket)
{
    std::array<std::uint8_t, max_response_size> buffer;
    std::size_t size = 0;
    xq_sockaddr source;
    if (const xq_status status = xq_sock_recvfrom(state.sockets[socket], buffer, &size, 0, &source);
        status != XQ_SUCCESS) {
        XQ_LOG(4, sender, "recvfrom() error ignored: %s", xq::status_text{status}.c_str());
        return XQ_SUCCESS;
    }

    xq_stun_simple_msg message;
    if (const xq_status status = xq_stun_simple_parse_msg({buffer.data(), size}, &message); status != XQ_SUCCESS) {
        XQ_LOG(4, sender, "STUN parsing error ignored: %s", xq::status_text{status}.c_str());
        return XQ_SUCCESS;
    }
    return handle_message(state, socket, source, message);
}

xq_status await_answers(exchange &state)
{
    const xq_time_val deadline = xq_monotonic_time_get() + round_time;
    for (xq_time_val left = round_time; state.answers_awaited > 0 && left > xq_time_val{};
         left = deadline - xq_monotonic_time_get()) {
        xq_fd_set readable;
        for (const xq_sock sock : state.sockets)
            xq_fd_set_add(sock, &readable);

        const int ready = xq_sock_select(&readable, nullptr, nullptr, left);
        if (ready <= 0)
            return -ready;
        for (std::size_t socket = 0; socket < state.sockets.size(); ++socket)
            if (xq_fd_isset(state.sockets[socket], &readable))
                XQ_TRY(receive(state, socket));
    }
    return XQ_SUCCESS;
}

xq_status agreed_mapping(std::span<const std::optional<xq_sockaddr>> answers, xq_sockaddr *mapped)
{
    for (const std::optional<xq_sockaddr> &answer : answers)
        if (!answer || !xq_sockaddr_has_addr(*answer) || xq_sockaddr_get_port(*answer) == 0)
            return XQLIB_UTIL_ESTUNNOTRESPOND;
    if (*answers.front() != *answers.back())
        return XQLIB_UTIL_ESTUNSYMMETRIC;
    *mapped = *answers.front();
    return XQ_SUCCESS;
}

} // namespace

xq_status xq_stun_simple_get_mapped_addr(xq_pool_factory *factory, const xq_stun_simple_setting &setting,
                                         std::span<const xq_sock> sockets, std::span<xq_sockaddr> mapped)
{
    if (!factory || sockets.empty() || sockets.size() > xq_fd_set::capacity() || mapped.size() != sockets.size())
        return XQ_EINVAL;

    const xq::owned_pool pool{xq_pool_create(factory, "stun%p", 400, 400)};
    if (!pool)
        return XQ_ENOMEM;

    server_list servers;
    XQ_TRY(resolve_servers(setting, &servers));
    std::fill(mapped.begin(), mapped.end(), xq_sockaddr{});

    exchange state{
        .sockets = sockets,
        .servers = servers,
        .secret = {setting.use_magic_cookie ? magic_cookie : xq_random_u32(), xq_random_u32()},
        .answers = xq::pool_array<mappings>(pool.get(), sockets.size()),
    };
    for (int round = 0; round < rounds && state.answers_awaited > 0; ++round) {
        XQ_TRY(send_unanswered_requests(state));
        XQ_TRY(await_answers(state));
    }

    for (std::size_t socket = 0; socket < sockets.size(); ++socket)
        XQ_TRY(agreed_mapping(std::span{state.answers[socket]}.first(servers.size()), &mapped[socket]));
    return XQ_SUCCESS;
}
