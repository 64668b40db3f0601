// The console.
#pragma once

#include <xq/platform/poll.hpp>

#include <string>

namespace xq::platform {

/// False when standard output goes to a pipe or a file.
bool output_is_terminal();

enum class console_read {
    line,
    /// The whole line has been consumed, and nothing of it is given.
    too_long,
    end_of_input,
    interrupted,
};

/// Waits for the next line of standard input, and gives it without its LF or CR LF. While `interrupt` is raised nothing
/// is read. What has been read ahead is kept for the next caller; one thread may call at a time.
console_read read_console_line(std::string *line, std::size_t max_length, const wake_signal &interrupt);

/// Makes the controlling terminal standard input; false when the process has none.
bool reopen_console_input();

/// While it lives, the terminal on standard input shows nothing that is typed but the line end, as for a password.
/// When it goes, the terminal shows what it showed before. Where standard input is no terminal it does nothing.
class hidden_console_input {
public:
    hidden_console_input();
    ~hidden_console_input();
    hidden_console_input(const hidden_console_input &) = delete;
    hidden_console_input &operator=(const hidden_console_input &) = delete;

private:
    bool hidden_ = false;
    unsigned long local_modes_ = 0;
};

} // namespace xq::platform
