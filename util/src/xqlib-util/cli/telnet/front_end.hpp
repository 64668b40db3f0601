// The front end that serves sessions over telnet (RFC 854), each with a line editor, a history and completion.
//
// It listens on every interface and asks for no login: whoever reaches the port can run every command. Commands run on
// the thread that polls the I/O queue. A client that does not read loses output and never holds up whoever logs.
#pragma once

#include <xq/fixed_string.hpp>
#include <xq/sockaddr.hpp>
#include <xqlib-util/cli/cli.hpp>

struct xq_ioqueue;

struct xq_cli_telnet_cfg {
    /// 0 for any.
    std::uint16_t port = 0;
    /// Null for a thread and a queue of the front end's own, which has room for seven sessions.
    xq_ioqueue *ioqueue = nullptr;
    /// With which each session starts.
    int log_level = 4;
    /// Empty for the host's name and "> ".
    xq_str prompt;
    /// Told when listening fails, and with 0 when a listener that broke has been replaced. May be null.
    void (*on_started)(xq_status status) = nullptr;
};

struct xq_cli_telnet_info {
    xq::fixed_string<XQ_INET_ADDRSTRLEN> ip_address;
    std::uint16_t port = 0;
};

void xq_cli_telnet_cfg_default(xq_cli_telnet_cfg *cfg);

/// The front end goes with the interface. A port that is in use is waited for, for about 95 s or until the interface
/// quits. `cfg` and `out` may be null.
[[nodiscard]] xq_status xq_cli_telnet_create(xq_cli *cli, const xq_cli_telnet_cfg *cfg, xq_cli_front_end **out);

/// Where clients can connect: the host's default address and the port that was bound.
[[nodiscard]] xq_status xq_cli_telnet_get_info(const xq_cli_front_end *front_end, xq_cli_telnet_info *info);
