// The connections of a telnet front end.
//
// A session's group lock is held around its socket's callbacks, and so across its commands. Whoever logs may hold any
// lock that a command wants, and therefore never takes that one: only the list's mutex and then the session's output's,
// under which nothing else is waited for.
#pragma once

#include <xq/mutex.hpp>
#include <xq/sock.hpp>
#include <xqlib-util/cli/telnet/front_end.hpp>

namespace xq::cli::telnet {

inline constexpr const char *log_sender = "cli_telnet";

/// As much of the front end as its sessions know.
struct server : xq_cli_front_end {
    /// With the queue and the prompt filled in.
    xq_cli_telnet_cfg cfg;
    /// Guards `sessions`.
    xq_mutex mutex;
    xq_list<xq_cli_sess> sessions;
};

/// The session lasts until the client says "exit" or is gone. A failure is logged, and closes the connection.
void start_session(server *owner, owned_sock connection);

/// Sends the text to every session whose log level admits it.
void write_to_sessions(server *owner, int level, xq_str text);

/// Waits for commands that are running on other threads.
void end_sessions(server *owner);

} // namespace xq::cli::telnet
