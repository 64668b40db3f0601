// A command-line interface: a tree of commands, and the front ends whose sessions type them.
//
// It is created, given its commands (<xqlib-util/cli/command.hpp>) and then its front ends (console.hpp,
// telnet/front_end.hpp), serves their sessions on their threads until it is told to quit, and is destroyed. Two
// commands are built in: "log LEVEL" sets the session's log level, and "exit" ends the session.
#pragma once

#include <xqlib-util/cli/command.hpp>
#include <xqlib-util/errors.hpp>

#include <atomic>

struct xq_pool_factory;
struct xq_cli_front_end;

struct xq_cli_cfg {
    xq_str name;
    xq_str title;
    xq_pool_factory *factory = nullptr;
};

enum xq_cli_front_end_type { XQ_CLI_CONSOLE_FRONT_END, XQ_CLI_TELNET_FRONT_END };

/// Any may be null. The first two come from any thread and under any lock, so they neither log nor wait for a command.
struct xq_cli_front_end_op {
    void (*on_write_log)(xq_cli_front_end *front_end, int level, xq_str text) = nullptr;
    /// `requester` may be null.
    void (*on_quit)(xq_cli_front_end *front_end, xq_cli_sess *requester) = nullptr;
    void (*on_destroy)(xq_cli_front_end *front_end) = nullptr;
};

struct xq_cli_front_end : xq_list_node {
    xq_cli_front_end_type type = XQ_CLI_CONSOLE_FRONT_END;
    xq_cli *cli = nullptr;
    const xq_cli_front_end_op *op = nullptr;
    xq_pool *pool = nullptr;
};

struct xq_cli_sess_op {
    void (*destroy)(xq_cli_sess *sess) = nullptr;
};

struct xq_cli_sess : xq_list_node {
    xq_cli_front_end *front_end = nullptr;
    /// May be null.
    const xq_cli_sess_op *op = nullptr;
    /// The session is shown the log lines below this level.
    std::atomic<int> log_level = 0;
};

void xq_cli_cfg_default(xq_cli_cfg *cfg);

/// The configuration's texts must outlive the interface.
[[nodiscard]] xq_status xq_cli_create(const xq_cli_cfg *cfg, xq_cli **out);
/// Quits, and destroys the front ends with their sessions. Not from a command, and nobody may be writing to it.
void xq_cli_destroy(xq_cli *cli);

const xq_cli_cfg *xq_cli_get_cfg(const xq_cli *cli);

/// The interface destroys the front end in the end.
void xq_cli_register_front_end(xq_cli *cli, xq_cli_front_end *front_end);

/// From now on no line is executed or completed, while output goes on. Any thread may call it, and only the first call
/// counts. `requester` may be null.
void xq_cli_quit(xq_cli *cli, xq_cli_sess *requester, bool restart);
bool xq_cli_is_quitting(const xq_cli *cli);
bool xq_cli_is_restarting(const xq_cli *cli);

/// Quits, and waits for the lines that are being served: afterwards no handler and no provider runs any more, so what
/// they use can go. Not from a command.
void xq_cli_quit_and_wait(xq_cli *cli);

/// Hands a log line to every front end. From any thread.
void xq_cli_write_log(xq_cli *cli, int level, xq_str text);

/// A command's reply. It is a log line of level 0 for the session's front end, whose other sessions see it too.
void xq_cli_sess_write_msg(xq_cli_sess *sess, xq_str text);
void xq_cli_sess_end(xq_cli_sess *sess);
