/*
 * Opens an RTP and an RTCP socket for an account, binds them to neighbouring ports and finds the
 * addresses to advertise for them. The account keeps the next port to try, so successive pairs
 * walk through its range. The addresses come from a STUN server when one is in use, or else from
 * the settings, a host seen earlier, the bound address or the machine's own. The account is read
 * under the library lock, which is let go for the STUN exchange.
 */
#include <xqsua/call/media/rtp_sockets.hpp>

#include <xq/host_address.hpp>
#include <xq/qos.hpp>
#include <xq/sock.hpp>
#include <xqsua/call/record/table.hpp>
#include <xqsua/core/stun_server.hpp>

namespace xqsua {
namespace {

constexpr const char *sender = media_sender;

constexpr unsigned default_base_port = 4000;
constexpr unsigned highest_port = 65535;
constexpr unsigned max_attempts = 100;
constexpr std::chrono::seconds default_host_lifetime{1};

struct socket_pair {
    xq::owned_sock rtp;
    xq::owned_sock rtcp;
    /// Of RTP.
    xq_sockaddr bound;
};

/// Takes the account's next RTP port, which starts over at the end of its range.
unsigned take_port(xqsua_acc &account)
{
    const xqsua_transport_config &config = account.cfg().rtp_config;
    const unsigned base = config.port != 0 ? config.port : default_base_port;
    const bool has_range = config.port != 0 && config.port_range != 0;
    const unsigned last = std::min(has_range ? base + config.port_range : highest_port, highest_port - 1);

    // A stored port outside the range falls back to the base. With port 5000 and range 10 the
    // results are 5000, 5002 and so on up to 5010; the stored 5012 is then past the end, and 5000
    // comes again. The end is at most 65534, which leaves 65535 for RTCP.
    const unsigned next = account.next_rtp_port;
    const unsigned port = next >= base && next <= last ? next : base;
    account.next_rtp_port = port + 2;
    return port;
}

xq_status open_socket(const xqsua_transport_config &config, int family, const char *name, xq::owned_sock &sock)
{
    XQ_TRY(logged(sender, "socket() error", xq_sock_socket(family, XQ_SOCK_DGRAM, 0, sock.out())));
    // The results of these two calls are not used, so a socket that could not get its QoS or
    // options still serves.
    xq_sock_apply_qos(sock.get(), config.qos_type, &config.qos_params, 2, sender, name);
    xq_sock_setsockopt_params(sock.get(), config.sockopt_params);
    return XQ_SUCCESS;
}

xq_sockaddr with_port(xq_sockaddr address, unsigned port)
{
    xq_sockaddr_set_port(&address, static_cast<std::uint16_t>(port));
    return address;
}

xq_status bind_to(socket_pair &sockets, unsigned port)
{
    // A configured port of 65535 gets here as the base, and it has no port above it for RTCP.
    if (port >= highest_port)
        return XQ_EINVAL;
    sockets.bound = with_port(sockets.bound, port);
    XQ_TRY(xq_sock_bind(sockets.rtp.get(), sockets.bound));
    return xq_sock_bind(sockets.rtcp.get(), with_port(sockets.bound, port + 1));
}

xq_status bind_sockets(xqsua_acc &account, int family, socket_pair &sockets)
{
    const xqsua_transport_config &config = account.cfg().rtp_config;
    XQ_TRY(logged(sender, "Unable to resolve transport bind address",
                  xq_sockaddr_init(family, &sockets.bound, config.bound_addr, 0)));

    xq_status status = XQ_SUCCESS;
    for (unsigned attempt = 0; attempt < max_attempts; ++attempt) {
        // A failed bind moves on to the next port, while a failure to open a socket ends the
        // search. The pair is opened anew for each attempt, since RTP may already be bound when
        // RTCP fails, and a bound socket cannot be bound a second time.
        XQ_TRY(open_socket(config, family, "RTP socket", sockets.rtp));
        XQ_TRY(open_socket(config, family, "RTCP socket", sockets.rtcp));
        status = bind_to(sockets, take_port(account));
        if (status == XQ_SUCCESS)
            return status;
    }
    XQ_LOG(1, sender, "Unable to find appropriate RTP/RTCP ports combination");
    return status;
}

xq_status ask_stun_server(const socket_pair &sockets, xqmedia_sock_info &info)
{
    const xq_sock handles[] = {sockets.rtp.get(), sockets.rtcp.get()};
    xq_sockaddr mapped[2];
    XQ_TRY(logged(sender, "STUN resolve error", stun_map_sockets(handles, mapped)));
    info.rtp_addr_name = mapped[0];
    info.rtcp_addr_name = mapped[1];

    const int rtp_port = xq_sockaddr_get_port(info.rtp_addr_name);
    const int rtcp_port = xq_sockaddr_get_port(info.rtcp_addr_name);
    if (rtcp_port != rtp_port + 1)
        XQ_LOG(4, sender, "Note: STUN mapped RTCP port %d is not adjacent to RTP port %d", rtcp_port, rtp_port);
    return XQ_SUCCESS;
}

/// Finding it takes two dozen system calls and perhaps a name server, so calls in quick succession share the answer.
/// Under the library lock.
xq_status find_default_host(int family, xq_sockaddr *host)
{
    static xq_sockaddr latest;
    static xq_time_val stale_from;

    const xq_time_val now = xq_monotonic_time_get();
    // One family is remembered at a time, so asking for the other one looks it up again.
    if (latest.family() != family || now >= stale_from) {
        XQ_TRY(xq_get_host_ip(family, &latest));
        stale_from = now + default_host_lifetime;
    }
    *host = latest;
    return XQ_SUCCESS;
}

xq_status find_public_host(const xqsua_acc &account, int family, const xq_sockaddr &bound, xq_sockaddr *host)
{
    // A configured address that gives no result is an error, whereas a seen host that does not fit
    // the family is passed over. The port of the result does not matter here, as open_and_name
    // sets it.
    if (const xq_str configured = account.cfg().rtp_config.public_addr; !configured.empty())
        return xq_sockaddr_init(family, host, configured, 0);
    if (!account.seen.sdp_host.empty() && xq_sockaddr_init(family, host, account.seen.sdp_host, 0) == XQ_SUCCESS)
        return XQ_SUCCESS;
    *host = bound;
    return xq_sockaddr_has_addr(bound) ? XQ_SUCCESS : find_default_host(family, host);
}

xq_status open_and_name(xqsua_acc_id id, socket_pair &sockets, xqmedia_sock_info &info)
{
    library_guard guard;
    xqsua_acc &account = account_slot(id);
    const int family = account.cfg().use_ipv6_media ? XQ_AF_INET6 : XQ_AF_INET;
    const bool wants_stun = family == XQ_AF_INET && uses_stun_for_media(account.cfg());
    if (wants_stun)
        XQ_TRY(logged(sender, "Error resolving STUN server", await_stun_server()));
    XQ_TRY(bind_sockets(account, family, sockets));

    // Without a server address the pair is named by the local rules below. The lock is released
    // because the STUN exchange blocks, and nothing after this point needs the account.
    if (wants_stun && xq_sockaddr_has_addr(stun_server())) {
        guard.unlock();
        return ask_stun_server(sockets, info);
    }
    xq_sockaddr host;
    XQ_TRY(find_public_host(account, family, sockets.bound, &host));
    const unsigned port = xq_sockaddr_get_port(sockets.bound);
    info.rtp_addr_name = with_port(host, port);
    info.rtcp_addr_name = with_port(host, port + 1);
    return XQ_SUCCESS;
}

} // namespace

xq_status create_rtp_sockets(xqsua_acc_id account, xqmedia_sock_info *out)
{
    socket_pair sockets;
    XQ_TRY(open_and_name(account, sockets, *out));
    XQ_LOG(4, sender, "RTP socket reachable at %s", xq::address_text{out->rtp_addr_name}.c_str());
    XQ_LOG(4, sender, "RTCP socket reachable at %s", xq::address_text{out->rtcp_addr_name}.c_str());
    // The sockets change owner after the last step that can fail; until then they belong to the
    // local pair.
    out->rtp_sock = sockets.rtp.release();
    out->rtcp_sock = sockets.rtcp.release();
    return XQ_SUCCESS;
}

} // namespace xqsua
