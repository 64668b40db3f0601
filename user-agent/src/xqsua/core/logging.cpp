#include <xqsua/core/logging.hpp>

#include <xq/file.hpp>
#include <xq/lock_guard.hpp>
#include <xq/status.hpp>
#include <xqsua/core/library.hpp>
#include <xqsua/core/message_logger.hpp>

#include <string>

namespace {

/// Any thread logs under any lock, so the file has a lock of its own, under which nothing else is done.
struct log_file {
    xq_mutex lock;
    xq_file_handle handle = nullptr;
    std::string name;
    /// Set by a write that fails, cleared by one that succeeds, so that the console hears once of each run of lost
    /// lines, as on a full disk, while every line is still tried.
    bool failing = false;
} file;

std::atomic<int> console_level = 0;
std::atomic<xq_log_func> console_writer = nullptr;
/// The base runtime's writer before ours.
xq_log_func previous_writer = nullptr;

/// Empty, or the line that tells the console that the file has just stopped taking lines.
std::string write_to_file(xq_str line)
{
    const xq::lock_guard guard{&file.lock};
    if (!file.handle)
        return {};
    const xq_status status = xq_file_write(file.handle, xq::as_bytes(line));
    if (std::exchange(file.failing, status != XQ_SUCCESS) || status == XQ_SUCCESS)
        return {};
    return "Log file " + file.name + " can no longer be written: " + xq::status_text{status}.c_str() + "\n";
}

void write_line(int level, xq_str line)
{
    constexpr int failure_level = 1;
    // The logger takes no line from its own writer, so this one goes straight to the console.
    if (const std::string failure = write_to_file(line); !failure.empty() && failure_level <= console_level)
        console_writer.load()(failure_level, failure);
    if (level <= console_level)
        console_writer.load()(level, line);
}

/// Opening empties a file, so the one that is open already is left alone.
xq_status use_file(xq_str name, unsigned flags)
{
    const xq::lock_guard guard{&file.lock};
    if (name == file.name)
        return XQ_SUCCESS;

    std::string new_name{name.view()};
    xq_file_handle opened = nullptr;
    if (!name.empty())
        XQ_TRY(xq_file_open(new_name.c_str(), XQ_O_WRONLY | flags, &opened));

    const xq::owned_file closing{std::exchange(file.handle, opened)};
    file.name = std::move(new_name);
    file.failing = false;
    return XQ_SUCCESS;
}

} // namespace

void xqsua_logging_config_default(xqsua_logging_config *config)
{
    *config = {};
}

xq_status xqsua_reconfigure_logging(const xqsua_logging_config &config)
{
    if (!xqsua_get_endpt())
        return XQ_EINVALIDOP;
    XQ_TRY(xqsua::logged(xqsua::core_sender, "Error creating log file",
                         use_file(config.log_filename, config.log_file_flags)));

    console_level = config.console_level;
    console_writer = config.writer ? config.writer : xq_log_write_stdout;
    if (const xq_log_func writer = xq_log_get_writer(); writer != write_line)
        previous_writer = writer;
    xq_log_set_writer(write_line);
    xq_log_set_decor(config.decor);
    xq_log_set_level(config.level);

    return xqsua::set_message_logging(config.msg_logging);
}

void xqsua::close_log()
{
    if (xq_log_get_writer() == write_line)
        xq_log_set_writer(previous_writer);
    use_file({}, 0);
}
