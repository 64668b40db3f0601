/*
 * Checks arguments and passes socket calls on to the platform layer, which does the system's part.
 * On top of that it adds the search for a random free port, the stepwise growth of a socket
 * buffer, and a select built on poll. Addresses are vetted by their length, which is 0 for a
 * family other than IPv4 and IPv6. The descriptor sets are plain lists of sockets that
 * xq_sock_select shrinks in place, so callers must fill them again before each wait.
 */
#include <xq/sock.hpp>

#include <xq/log.hpp>
#include <xq/platform/poll.hpp>
#include <xq/random.hpp>
#include <xq/thread.hpp>

#include <algorithm>

namespace platform = xq::platform;

namespace {

xq_status send(xq_sock sock, xq::bytes data, std::size_t *sent, unsigned flags, const xq_sockaddr *destination)
{
    // Sending is where the deepest chains of calls end.
    xq_thread_check_stack("sock", __LINE__);
    // The platform call gets a place for the count even when the caller does not want it.
    std::size_t ignored = 0;
    return platform::send(sock, data, flags, destination, sent ? sent : &ignored);
}

} // namespace

xq_status xq_sock_socket(int family, int type, int protocol, xq_sock *out)
{
    return out ? platform::open_socket(family, type, protocol, out) : XQ_EINVAL;
}

xq_status xq_sock_close(xq_sock sock)
{
    return platform::close_socket(sock);
}

xq_status xq_sock_shutdown_send(xq_sock sock)
{
    return platform::shut_down_sending(sock);
}

xq_status xq_sock_bind(xq_sock sock, const xq_sockaddr &address)
{
    return xq_sockaddr_get_len(address) > 0 ? platform::bind(sock, address) : XQ_EINVAL;
}

xq_status xq_sock_bind_in(xq_sock sock, std::uint32_t address, std::uint16_t port)
{
    // Only the address is converted here; make_sockaddr takes the port in host order and converts
    // it itself.
    return xq_sock_bind(sock, xq::make_sockaddr(xq_htonl(address), port));
}

xq_status xq_sock_bind_random(xq_sock sock, const xq_sockaddr &address, std::uint16_t port_range, unsigned max_tries)
{
    const int base = xq_sockaddr_get_port(address);
    // With port 0 the system picks a free port, so there is no range to search.
    if (base == 0 || port_range == 0)
        return xq_sock_bind(sock, address);

    // How many ports there are to choose from, cut so that none passes 65535: base 65530 with a
    // range of 100 gives min(100, 5) + 1 = 6 choices, 65530 to 65535.
    const int choices = std::min<int>(port_range, UINT16_MAX - base) + 1;
    xq_status status = XQ_SUCCESS;
    // Each try draws anew, so a port may come up twice. Any failure, not just a port in use, leads
    // to the next try, and the last one's status is returned.
    for (unsigned attempt = 0; attempt < max_tries; ++attempt) {
        xq_sockaddr choice = address;
        xq_sockaddr_set_port(&choice, static_cast<std::uint16_t>(base + xq_rand() % choices));
        status = xq_sock_bind(sock, choice);
        if (status == XQ_SUCCESS)
            break;
    }
    return status;
}

xq_status xq_sock_listen(xq_sock sock, int backlog)
{
    return platform::listen(sock, backlog);
}

xq_status xq_sock_accept(xq_sock sock, xq_sock *accepted, xq_sockaddr *remote)
{
    return accepted ? platform::accept(sock, accepted, remote) : XQ_EINVAL;
}

xq_status xq_sock_connect(xq_sock sock, const xq_sockaddr &address)
{
    return xq_sockaddr_get_len(address) > 0 ? platform::connect(sock, address) : XQ_EINVAL;
}

xq_status xq_sock_getsockname(xq_sock sock, xq_sockaddr *out)
{
    return out ? platform::local_address(sock, out) : XQ_EINVAL;
}

xq_status xq_sock_recv(xq_sock sock, xq::mutable_bytes buffer, std::size_t *received, unsigned flags)
{
    return xq_sock_recvfrom(sock, buffer, received, flags, nullptr);
}

xq_status xq_sock_recvfrom(xq_sock sock, xq::mutable_bytes buffer, std::size_t *received, unsigned flags,
                           xq_sockaddr *source)
{
    // `source` may be null, which is how xq_sock_recv gets here, but `received` may not.
    return buffer.data() && received ? platform::receive(sock, buffer, flags, source, received) : XQ_EINVAL;
}

xq_status xq_sock_send(xq_sock sock, xq::bytes data, std::size_t *sent, unsigned flags)
{
    return send(sock, data, sent, flags, nullptr);
}

xq_status xq_sock_sendto(xq_sock sock, xq::bytes data, std::size_t *sent, unsigned flags,
                         const xq_sockaddr &destination)
{
    // The kernel would take an address without a family for an IPv4 one.
    return xq_sockaddr_get_len(destination) > 0 ? send(sock, data, sent, flags, &destination) : XQ_EINVAL;
}

xq_status xq_sock_getsockopt(xq_sock sock, int level, int option, int *value)
{
    return value ? platform::get_option(sock, level, option, value) : XQ_EINVAL;
}

xq_status xq_sock_setsockopt(xq_sock sock, int level, int option, int value)
{
    // The value goes out as the bytes of an int. An option that takes another type needs
    // xq_sock_setsockopt_params.
    return platform::set_option(sock, level, option, std::as_bytes(std::span{&value, 1}));
}

xq_status xq_sock_setsockopt_params(xq_sock sock, const xq_sockopt_params &params)
{
    xq_status last_failure = XQ_SUCCESS;
    for (const xq_sockopt &option : params) {
        const xq_status status = platform::set_option(sock, option.level, option.name, std::as_bytes(option.value));
        if (status != XQ_SUCCESS) {
            XQ_PERROR(4, "sock_bsd", status, "Warning: error applying sock opt %d", option.name);
            last_failure = status;
        }
    }
    return last_failure;
}

xq_status xq_sock_setsockopt_bufsize(xq_sock sock, int option, bool auto_retry, unsigned *size)
{
    constexpr int max_attempts = 19;
    constexpr int min_step = 4096;

    if (sock == XQ_INVALID_SOCKET || !size || *size == 0 || (option != XQ_SO_RCVBUF && option != XQ_SO_SNDBUF))
        return XQ_EINVAL;

    // Linux reports twice what was set, the other half being its own bookkeeping, and caps the size without an error.
    int current = 0;
    const auto read_back = [&] {
        const xq_status status = xq_sock_getsockopt(sock, XQ_SOL_SOCKET, option, &current);
        current /= 2;
        return status;
    };
    // The size before any change is the baseline: if it already reaches the wanted one, the loop
    // never runs, the buffer is not shrunk and `*size` reports what is there.
    XQ_TRY(read_back());

    // The option takes an int, so larger requests are cut to its maximum.
    int wanted = static_cast<int>(std::min<unsigned>(*size, INT32_MAX));
    // Spreads the attempts over the gap. From 100000 to 1100000 the step is 1000000 / 20 = 50000,
    // so the 19th attempt asks for 200000, still above the start. A small gap uses 4096 and ends
    // after fewer attempts.
    const int step = std::max(min_step, (wanted - current) / (max_attempts + 1));
    xq_status status = XQ_SUCCESS;
    // A set that succeeds may still have been capped, so the loop goes by the size read back and
    // ends once the falling request no longer exceeds it.
    for (int left = auto_retry ? max_attempts : 1; left > 0 && current < wanted; --left, wanted -= step) {
        status = xq_sock_setsockopt(sock, XQ_SOL_SOCKET, option, wanted);
        if (status == XQ_SUCCESS)
            XQ_TRY(read_back());
    }
    *size = static_cast<unsigned>(current);
    // The outcome of the last attempt; `*size` has been updated even if that one failed.
    return status;
}

void xq_fd_zero(xq_fd_set *set)
{
    set->clear();
}

void xq_fd_set_add(xq_sock sock, xq_fd_set *set)
{
    // Keeps each socket in the set once, so that xq_sock_select does not count it twice there and
    // xq_fd_clr leaves none behind.
    if (!xq_fd_isset(sock, set))
        set->push_back(sock);
}

void xq_fd_clr(xq_sock sock, xq_fd_set *set)
{
    set->erase_if([sock](xq_sock member) { return member == sock; });
}

bool xq_fd_isset(xq_sock sock, const xq_fd_set *set)
{
    return std::find(set->begin(), set->end(), sock) != set->end();
}

int xq_sock_select(xq_fd_set *readable, xq_fd_set *writable, xq_fd_set *failed, std::optional<xq_time_val> timeout)
{
    // The failed set asks for no events, because poll reports errors and hang-ups unasked.
    const std::pair<xq_fd_set *, short> sets[] = {
        {readable, platform::poll_readable}, {writable, platform::poll_writable}, {failed, 0}};

    // Room for three full sets, 3 * 64 = 192 entries, so adding one below cannot run out of space.
    xq::fixed_vector<platform::poll_entry, std::size(sets) * xq_fd_set::capacity()> entries;
    for (const auto &[set, wanted] : sets)
        if (set)
            for (const xq_sock sock : *set)
                entries.push_back({sock, wanted, 0});

    const xq_status status = platform::poll(entries, timeout ? std::optional{timeout->duration()} : std::nullopt);
    // The sets are still as the caller filled them, since they are trimmed only after a successful
    // poll.
    if (status != XQ_SUCCESS)
        return -status;

    // Entries carry no link to their set, so the second walk must take sets and members in the
    // same order as the first, moving one entry on for each member.
    const platform::poll_entry *entry = entries.begin();
    std::size_t ready = 0;
    for (const auto &[set, wanted] : sets) {
        if (set) {
            // Any reported event keeps a socket, so one with an error also stays in the readable
            // or writable set that held it.
            set->erase_if([&](xq_sock) { return (entry++)->ready == 0; });
            // A socket that is ready in two sets counts twice.
            ready += set->size();
        }
    }
    return static_cast<int>(ready);
}
