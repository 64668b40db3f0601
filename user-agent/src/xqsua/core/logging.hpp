// Where the log goes: every line to a file, and the important ones to the console or the application.
#pragma once

#include <xq/log.hpp>

struct xqsua_logging_config {
    /// Logs every SIP message, at level 4 and without its SRTP keys.
    bool msg_logging = true;
    int level = 5;
    int console_level = 4;
    /// Of xq_log_decoration.
    unsigned decor = XQ_LOG_DEFAULT_DECOR;

    /// Empty for no file.
    xq_str log_filename;
    /// XQ_O_APPEND keeps what the file holds.
    unsigned log_file_flags = 0;
    /// Takes the console's place.
    xq_log_func writer = nullptr;
};

void xqsua_logging_config_default(xqsua_logging_config *config);

/// At any time after create, but not from a callback. A file whose name is unchanged stays open, and when a new one
/// cannot be opened nothing changes.
xq_status xqsua_reconfigure_logging(const xqsua_logging_config &config);

namespace xqsua {

/// Closes the file, and gives the log back to the writer that it had before.
void close_log();

} // namespace xqsua
