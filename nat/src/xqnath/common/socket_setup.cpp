/*
 * Creates a socket, applies its quality of service and buffer sizes, and binds it. The caller's
 * socket is written only once every step has succeeded. A buffer size that cannot be set is merely
 * logged, while a quality-of-service failure ends the opening unless the configuration says to
 * ignore it.
 */
#include <xqnath/common/socket_setup.hpp>

#include <xq/log.hpp>

#include <algorithm>

namespace xqnath {
namespace {

constexpr unsigned max_bind_tries = 100;

xq_status apply_qos(const char *sender, xq_sock sock, const xqnath_socket_cfg &cfg)
{
    const int log_level = cfg.qos_ignore_error ? 2 : 1;
    const xq_status status = xq_sock_apply_qos(sock, cfg.qos_type, &cfg.qos_params, log_level, sender, nullptr);
    return cfg.qos_ignore_error ? XQ_SUCCESS : status;
}

struct buffer_option {
    int id;
    const char *name;
};

void set_buffer_size(const char *sender, xq_sock sock, buffer_option option, unsigned wanted)
{
    // Zero leaves the system's own size in place.
    if (wanted == 0)
        return;

    // The call writes back the size that took effect, which can be smaller than the one wanted.
    unsigned size = wanted;
    if (const xq_status status = xq_sock_setsockopt_bufsize(sock, option.id, true, &size); status != XQ_SUCCESS)
        XQ_PERROR(3, sender, status, "Failed setting %s", option.name);
    else if (size < wanted)
        XQ_LOG(4, sender, "Warning! Cannot set %s as configured, now=%u, configured=%u", option.name, size, wanted);
    else
        XQ_LOG(5, sender, "%s set to %u", option.name, size);
}

xq_status bind(xq_sock sock, int family, const xqnath_socket_cfg &cfg)
{
    // An address of neither IP family counts as not configured, and the wildcard address is bound
    // instead.
    const bool has_address = cfg.bound_addr.family() == XQ_AF_INET || cfg.bound_addr.family() == XQ_AF_INET6;
    // A port_range of 0 still gives one try, 10 gives ten, and 5000 is held to 100.
    const unsigned tries = std::clamp<unsigned>(cfg.port_range, 1, max_bind_tries);
    return xq_sock_bind_random(sock, has_address ? cfg.bound_addr : xq::any_sockaddr(family), cfg.port_range, tries);
}

} // namespace

xq_status open_bound_socket(const char *sender, int family, int type, const xqnath_socket_cfg &cfg, xq::owned_sock *out)
{
    xq::owned_sock sock;
    XQ_TRY(xq_sock_socket(family, type, 0, sock.out()));
    XQ_TRY(apply_qos(sender, sock.get(), cfg));
    set_buffer_size(sender, sock.get(), {XQ_SO_RCVBUF, "SO_RCVBUF"}, cfg.so_rcvbuf_size);
    set_buffer_size(sender, sock.get(), {XQ_SO_SNDBUF, "SO_SNDBUF"}, cfg.so_sndbuf_size);
    XQ_TRY(bind(sock.get(), family, cfg));
    *out = std::move(sock);
    return XQ_SUCCESS;
}

} // namespace xqnath
