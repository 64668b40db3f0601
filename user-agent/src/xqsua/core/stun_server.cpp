/*
 * Walks the list of configured STUN servers until one answers a Binding request, then keeps that
 * server's address. start_stun_resolution() creates the lock and asks the first server. From then
 * on the socket's status callback moves the search along, on whichever thread polls the endpoint.
 * The search record belongs to the group lock, while waiting and reading go by the atomic
 * `outcome` without taking it. stop_stun_resolution() resets both, so that a later search starts
 * afresh.
 */
#include <xqsua/core/stun_server.hpp>

#include <xq/lock_guard.hpp>
#include <xq/log.hpp>
#include <xqlib-util/stun_simple.hpp>
#include <xqnath/stun/socket.hpp>
#include <xqsua/core/library.hpp>
#include <xqsua/core/workers.hpp>

#include <string>

using namespace std::chrono_literals;

namespace xqsua {
namespace {

constexpr const char *sender = core_sender;

/// Tries the servers one after the other, each with a Binding request from a socket of its own.
struct server_search {
    /// Shared with the sockets, so their callbacks run under it. It guards this record.
    xq_group_lock *lock = nullptr;
    // Place in `stun_servers` of the server being asked. It stays at the one that answered, and
    // equals the list's size once all have failed.
    std::size_t index = 0;
    xq_stun_sock *sock = nullptr;
    /// The socket is being started, and its starter will deal with a failure.
    bool starting = false;
    // Success while a socket is being started, so that a failure reported to the callback
    // meanwhile stands out.
    xq_status last_failure = XQ_EUNKNOWN;
    /// Fixed once the outcome is known.
    xq_sockaddr address;
} search;

/// The library's reference to `search.lock`, from start_stun_resolution() to stop_stun_resolution().
xq::group_ref_slot search_reference;

// XQ_EPENDING only while a search runs. It begins as success, so waiting returns at once when no
// server is configured.
std::atomic<xq_status> outcome = XQ_SUCCESS;

xq_str current_server()
{
    return library().config.stun_servers[search.index];
}

// The pointer is cleared before the socket is destroyed, so a second call does nothing.
void close_socket()
{
    if (search.sock)
        xq_stun_sock_destroy(std::exchange(search.sock, nullptr));
}

void succeed()
{
    xq_stun_sock_info info;
    // The server's address is known to the socket alone, so it is read before the socket is
    // closed.
    xq_stun_sock_get_info(search.sock, &info);
    close_socket();

    search.address = info.server_addr;
    XQ_LOG(4, sender, "STUN resolution success, using %.*s, address is %s", XQ_STR_ARG(current_server()),
           xq::address_text{search.address}.c_str());
    // Stored last: stun_server() reads the address without the lock as soon as it sees success
    // here.
    outcome = XQ_SUCCESS;
}

void give_up()
{
    XQ_LOG(1, sender, "STUN resolution failed: %s", xq::status_text{search.last_failure}.c_str());
    if (library().config.stun_ignore_failure) {
        XQ_LOG(2, sender, "Ignoring STUN resolution failure (by setting)");
        // Waiters see success, but `search.address` was never set, so stun_server() still names no
        // server.
        outcome = XQ_SUCCESS;
    } else {
        outcome = search.last_failure;
    }
}

void try_remaining_servers();

// Returns true only while the socket is to go on. With false it has been closed here, or
// ask_current_server() is about to close it.
bool on_status(xq_stun_sock *, xq_stun_sock_op operation, xq_status status)
{
    if (status == XQ_SUCCESS) {
        // Other operations are steps on the way; only the answer to the Binding request shows that
        // the server works.
        if (operation != XQ_STUN_SOCK_BINDING_OP)
            return true;
        succeed();
        return false;
    }

    search.last_failure = status;
    // ask_current_server() closes the socket and the loop in try_remaining_servers() moves on.
    // Doing so here as well would skip a server and destroy the socket inside its own start.
    if (search.starting)
        return false;

    XQ_LOG(4, sender, "STUN resolution for %.*s failed: %s", XQ_STR_ARG(current_server()),
           xq::status_text{status}.c_str());
    close_socket();
    // The loop resumes at the current index, so the failed server is passed first: after a failure
    // at 0 it goes on with 1.
    ++search.index;
    try_remaining_servers();
    return false;
}

/// A failure may be returned, reported to the callback meanwhile, or both.
xq_status start_socket(xq_str host, std::uint16_t port)
{
    search.last_failure = XQ_SUCCESS;
    search.starting = true;
    const xq_status status = xq_stun_sock_start(search.sock, host, port, library().resolver);
    search.starting = false;
    return status == XQ_SUCCESS ? search.last_failure : status;
}

/// On success the server's answer is awaited.
xq_status ask_current_server()
{
    const std::string name{current_server().view()};
    xq_str host;
    std::uint16_t port = 0;
    if (const xq_status status = xq_sockaddr_parse_host_port(XQ_AF_INET, current_server(), &host, &port, nullptr);
        status != XQ_SUCCESS) {
        XQ_LOG(2, sender, "Invalid STUN server entry %s", name.c_str());
        return status;
    }
    XQ_LOG(4, sender, "Trying STUN server %s (%d of %d)..", name.c_str(), static_cast<int>(search.index + 1),
           static_cast<int>(library().config.stun_servers.size()));

    xq_stun_sock_cfg settings;
    settings.group_lock = search.lock;
    xq_status status = xq_stun_sock_create(stun_config(), "stunresolve", XQ_AF_INET, {.on_status = on_status},
                                           &settings, nullptr, &search.sock);
    if (status != XQ_SUCCESS) {
        XQ_LOG(4, sender, "Error creating STUN socket for %s: %s", name.c_str(), xq::status_text{status}.c_str());
        return status;
    }

    // An entry that names no port leaves 0 and gets the standard one.
    status = start_socket(host, port ? port : XQ_STUN_PORT);
    if (status != XQ_SUCCESS) {
        XQ_LOG(4, sender, "Error starting STUN socket for %s: %s", name.c_str(), xq::status_text{status}.c_str());
        close_socket();
    }
    return status;
}

// Returns as soon as one server has been asked, since on_status() continues from there. An entry
// that does not parse or a socket that does not start counts as a failed server.
void try_remaining_servers()
{
    for (; search.index < library().config.stun_servers.size(); ++search.index) {
        search.last_failure = ask_current_server();
        if (search.last_failure == XQ_SUCCESS)
            return;
    }
    give_up();
}

} // namespace

xq_stun_config stun_config()
{
    return {
        .pool_factory = &library().factory,
        .ioqueue = xqsip_endpt_get_ioqueue(xqsua_get_endpt()),
        .timer_heap = xqsip_endpt_get_timer_heap(xqsua_get_endpt()),
    };
}

xq_status start_stun_resolution()
{
    if (library().config.stun_servers.empty())
        return XQ_SUCCESS;

    XQ_TRY(xq_group_lock_create(library().pool, &search.lock));
    search_reference.hold(search.lock);

    // Held until the first server has been asked, so a callback on another thread cannot change
    // the record halfway.
    const xq::lock_guard guard{search.lock};
    outcome = XQ_EPENDING;
    try_remaining_servers();
    // Already final when each entry failed at once, or an answer came during the start.
    return outcome;
}

xq_status await_stun_server()
{
    // Without workers nobody else would read the answer, so await_events() polls for it itself.
    while (outcome == XQ_EPENDING)
        await_events(10ms);
    return outcome;
}

xq_sockaddr stun_server()
{
    return outcome == XQ_SUCCESS ? search.address : xq_sockaddr{};
}

xq_status stun_map_sockets(std::span<const xq_sock> sockets, std::span<xq_sockaddr> mapped)
{
    const xq_sockaddr server = stun_server();
    const xq::address_text host{server, XQ_SOCKADDR_HOST_ONLY};
    const xq_stun_simple_setting setting{
        .use_magic_cookie = library().config.stun_use_magic_cookie,
        .server1 = host.str(),
        .port1 = xq_sockaddr_get_port(server),
    };
    return xq_stun_simple_get_mapped_addr(&library().factory, setting, sockets, mapped);
}

void stop_stun_resolution()
{
    // The socket uses the lock, so it goes before the reference to the lock is dropped.
    close_socket();
    search_reference.drop();
    search = {};
    outcome = XQ_SUCCESS;
}

} // namespace xqsua
