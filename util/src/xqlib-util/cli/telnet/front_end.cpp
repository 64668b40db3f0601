#include <xqlib-util/cli/telnet/front_end.hpp>

#include <xq/activesock.hpp>
#include <xq/host_address.hpp>
#include <xq/host_lookup.hpp>
#include <xq/log.hpp>
#include <xq/pool.hpp>
#include <xq/thread.hpp>
#include <xqlib-util/cli/telnet/session_internal.hpp>

#include <string>

using namespace std::chrono_literals;
using namespace xq::cli::telnet;

namespace {

constexpr std::size_t own_queue_handles = 8;
constexpr int listen_backlog = 4;
constexpr int max_bind_attempts = 100;
constexpr auto poll_timeout = 50ms;

struct telnet_front_end : server {
    bool owns_ioqueue = false;
    /// The configured one until it is bound. A listener that replaces another takes the same.
    std::atomic<std::uint16_t> port = 0;
    xq_activesock *listener = nullptr;
    xq_thread *worker = nullptr;
    std::atomic<bool> stopping = false;
};

void restart(telnet_front_end *telnet);

bool on_accept_complete(xq_activesock *listener, xq_sock accepted, const xq_sockaddr &, xq_status status)
{
    auto *telnet = static_cast<telnet_front_end *>(xq_activesock_get_user_data(listener));
    xq::owned_sock connection{accepted};
    if (telnet->stopping)
        return false;

    if (status == XQ_SUCCESS) {
        start_session(telnet, std::move(connection));
        return true;
    }
    XQ_LOG(3, log_sender, "Error on data accept %d", status);
    if (status == XQ_ESOCKETSTOP)
        restart(telnet);
    return false;
}

xq_status bind_when_free(const telnet_front_end *telnet, xq_sock sock)
{
    xq_status status = XQ_SUCCESS;
    std::chrono::milliseconds pause = 20ms;
    for (int attempt = 0; attempt < max_bind_attempts; ++attempt) {
        status = xq_sock_bind(sock, xq::any_sockaddr(XQ_AF_INET, telnet->port));
        if (status != XQ_OS_EADDRINUSE || xq_cli_is_quitting(telnet->cli))
            break;
        XQ_LOG(4, log_sender, "Address is still in use, retrying..");
        xq_thread_sleep(pause);
        pause = pause < 1s ? 2 * pause : 1s;
    }
    if (status != XQ_SUCCESS)
        XQ_LOG(3, log_sender, "Failed binding the socket");
    return status;
}

xq_status open_listener(telnet_front_end *telnet)
{
    xq::owned_sock sock;
    XQ_TRY(xq_sock_socket(XQ_AF_INET, XQ_SOCK_STREAM, 0, sock.out()));
    if (xq_sock_setsockopt(sock.get(), XQ_SOL_SOCKET, XQ_SO_REUSEADDR, 1) != XQ_SUCCESS)
        XQ_LOG(3, log_sender, "Failed setting socket options");

    xq_sockaddr bound;
    XQ_TRY(bind_when_free(telnet, sock.get()));
    XQ_TRY(xq_sock_getsockname(sock.get(), &bound));
    telnet->port = xq_sockaddr_get_port(bound);

    xq::owned<xq_activesock, xq_activesock_close> listener;
    XQ_TRY(xq_sock_listen(sock.get(), listen_backlog));
    XQ_TRY(xq_activesock_create(telnet->pool, sock.get(), XQ_SOCK_STREAM, nullptr, telnet->cfg.ioqueue,
                                {.on_accept_complete2 = on_accept_complete}, telnet, listener.out()));
    sock.release();
    XQ_TRY(xq_activesock_start_accept(listener.get(), telnet->pool));
    telnet->listener = listener.release();
    return XQ_SUCCESS;
}

xq_status report_start(const telnet_front_end *telnet, xq_status status)
{
    if (telnet->cfg.on_started)
        telnet->cfg.on_started(status);
    return status;
}

/// On the polling thread, which goes on polling.
void restart(telnet_front_end *telnet)
{
    // A little longer than the I/O queue keeps a closed socket's handle.
    constexpr auto handle_reuse_delay = 600ms;

    end_sessions(telnet);
    xq_activesock_close(telnet->listener);

    xq_status status = open_listener(telnet);
    if (status == XQ_ETOOMANY) {
        xq_thread_sleep(handle_reuse_delay);
        status = open_listener(telnet);
    }
    if (report_start(telnet, status) == XQ_SUCCESS)
        XQ_LOG(3, log_sender, "Telnet Restarted");
}

int poll_until_stopped(void *argument)
{
    auto *telnet = static_cast<telnet_front_end *>(argument);
    while (!telnet->stopping)
        xq_ioqueue_poll(telnet->cfg.ioqueue, poll_timeout);
    return 0;
}

xq_status start(telnet_front_end *telnet)
{
    XQ_TRY(open_listener(telnet));
    if (!telnet->owns_ioqueue)
        return XQ_SUCCESS;
    return xq_thread_create(telnet->pool, "worker_telnet_fe", poll_until_stopped, telnet, XQ_THREAD_DEFAULT_STACK_SIZE,
                            0, &telnet->worker);
}

void xq_cli_telnet_write_log(xq_cli_front_end *front_end, int level, xq_str text)
{
    write_to_sessions(static_cast<telnet_front_end *>(front_end), level, text);
}

/// Also for a front end that is half made.
void xq_cli_telnet_on_destroy(xq_cli_front_end *front_end)
{
    auto *telnet = static_cast<telnet_front_end *>(front_end);
    telnet->stopping = true;
    xq_thread_join(telnet->worker);
    xq_thread_destroy(telnet->worker);

    xq_activesock_close(telnet->listener);
    end_sessions(telnet);
    if (telnet->owns_ioqueue)
        xq_ioqueue_destroy(telnet->cfg.ioqueue);
    xq_mutex_destroy(&telnet->mutex);
    xq_pool_release(telnet->pool);
}

constexpr xq_cli_front_end_op telnet_operations{
    .on_write_log = xq_cli_telnet_write_log,
    .on_destroy = xq_cli_telnet_on_destroy,
};

xq_status configure(telnet_front_end *telnet, const xq_cli_telnet_cfg &cfg)
{
    const std::string default_prompt = std::string{xq_get_host_name()} + "> ";
    telnet->cfg = cfg;
    telnet->cfg.prompt = xq_str_dup(telnet->pool, cfg.prompt.empty() ? xq_str{default_prompt} : cfg.prompt);
    telnet->port = cfg.port;

    if (!cfg.ioqueue) {
        XQ_TRY(xq_ioqueue_create(telnet->pool, own_queue_handles, &telnet->cfg.ioqueue));
        telnet->owns_ioqueue = true;
    }
    return xq_mutex_init(&telnet->mutex, "mutex_telnet_fe");
}

} // namespace

void xq_cli_telnet_cfg_default(xq_cli_telnet_cfg *cfg)
{
    *cfg = {};
}

xq_status xq_cli_telnet_create(xq_cli *cli, const xq_cli_telnet_cfg *cfg, xq_cli_front_end **out)
{
    if (!cli)
        return XQ_EINVAL;

    xq_pool *pool = xq_pool_create(xq_cli_get_cfg(cli)->factory, "telnet_fe", 1024, 512);
    if (!pool)
        return XQ_ENOMEM;

    xq::owned<telnet_front_end, xq_cli_telnet_on_destroy> telnet{xq::pool_new<telnet_front_end>(pool)};
    telnet->type = XQ_CLI_TELNET_FRONT_END;
    telnet->cli = cli;
    telnet->op = &telnet_operations;
    telnet->pool = pool;
    XQ_TRY(configure(telnet.get(), cfg ? *cfg : xq_cli_telnet_cfg{}));
    if (const xq_status status = start(telnet.get()))
        return report_start(telnet.get(), status);

    if (out)
        *out = telnet.get();
    xq_cli_register_front_end(cli, telnet.release());
    return XQ_SUCCESS;
}

xq_status xq_cli_telnet_get_info(const xq_cli_front_end *front_end, xq_cli_telnet_info *info)
{
    if (!front_end || !info || front_end->type != XQ_CLI_TELNET_FRONT_END)
        return XQ_EINVAL;

    xq_sockaddr host;
    XQ_TRY(xq_get_host_ip(XQ_AF_INET, &host));
    info->ip_address = xq::address_text{host, XQ_SOCKADDR_HOST_ONLY}.str();
    info->port = static_cast<const telnet_front_end *>(front_end)->port;
    return XQ_SUCCESS;
}
