/*
 * Reads lines from standard input and switches the terminal's echo. read_console_line takes from a
 * static read-ahead and has await_input refill it when empty; that polls the wake signal beside
 * the input, so a waiting reader can be stopped. What follows the line stays there for the next
 * call, with no lock around it.
 */
#include <xq/platform/terminal.hpp>

#include <xq/platform/syscall_internal.hpp>

#include <optional>
#include <string_view>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace xq::platform {
namespace {

char input_buffer[4096];
std::string_view read_ahead;

/// Refills the read-ahead, or tells why it cannot be.
std::optional<console_read> await_input(const wake_signal &interrupt)
{
    for (;;) {
        poll_entry entries[] = {{interrupt.descriptor(), poll_readable, 0}, {STDIN_FILENO, poll_readable, 0}};
        if (poll(entries, std::nullopt) != XQ_SUCCESS)
            return console_read::end_of_input;
        // Looked at first, so that input arriving together with the interrupt stays unread.
        if (entries[0].ready)
            return console_read::interrupted;
        if (!entries[1].ready)
            continue;

        const ssize_t count = uninterrupted([] { return ::read(STDIN_FILENO, input_buffer, sizeof input_buffer); });
        if (count > 0) {
            read_ahead = {input_buffer, static_cast<std::size_t>(count)};
            return std::nullopt;
        }
        // EAGAIN means that the input was not ready after all, as a non-blocking descriptor can
        // report, so the loop polls again.
        if (count == 0 || errno != EAGAIN)
            return console_read::end_of_input;
    }
}

} // namespace

bool output_is_terminal()
{
    // Asked once; redirecting the output later does not change the answer.
    static const bool is_terminal = isatty(STDOUT_FILENO);
    return is_terminal;
}

console_read read_console_line(std::string *line, std::size_t max_length, const wake_signal &interrupt)
{
    line->clear();
    // Needed although await_input checks too: with lines left in the read-ahead that is not
    // called.
    if (interrupt.wait_for({}))
        return console_read::interrupted;

    // Room for a CR, and for one more character to tell that the line is too long.
    const std::size_t kept_length = max_length + 2;
    for (bool complete = false; !complete;) {
        if (const auto stop = read_ahead.empty() ? await_input(interrupt) : std::nullopt) {
            // Text before the end of input counts as a line even without its LF.
            if (*stop == console_read::interrupted || line->empty())
                return *stop;
            break;
        }
        const std::size_t end = read_ahead.find('\n');
        complete = end != std::string_view::npos;
        // With max_length 5, seven characters are kept. "hello" and a CR shrink to 5 and pass;
        // "hello", a CR and "X" stay at 7 and are too long. With six kept, that CR would pass for
        // the line's end. The rest of a long line is consumed without being stored.
        line->append(read_ahead.substr(0, end).substr(0, kept_length - line->size()));
        read_ahead.remove_prefix(complete ? end + 1 : read_ahead.size());
    }

    if (line->ends_with('\r'))
        line->pop_back();
    if (line->size() <= max_length)
        return console_read::line;
    line->clear();
    return console_read::too_long;
}

bool reopen_console_input()
{
    const int terminal = ::open("/dev/tty", O_RDONLY);
    // open gives the lowest free descriptor. If standard input was closed, the terminal already is
    // standard input and must stay open.
    if (terminal <= STDIN_FILENO)
        return terminal == STDIN_FILENO;
    const bool replaced = dup2(terminal, STDIN_FILENO) >= 0;
    ::close(terminal);
    return replaced;
}

hidden_console_input::hidden_console_input()
{
    termios modes;
    if (tcgetattr(STDIN_FILENO, &modes) != 0)
        return;
    local_modes_ = modes.c_lflag;
    modes.c_lflag = (modes.c_lflag & ~tcflag_t{ECHO}) | ECHONL;
    // TCSANOW: what has been typed ahead is still to be read.
    hidden_ = tcsetattr(STDIN_FILENO, TCSANOW, &modes) == 0;
}

hidden_console_input::~hidden_console_input()
{
    // The modes are read afresh, so that only the local flags go back and other changes made
    // meanwhile survive.
    termios modes;
    if (!hidden_ || tcgetattr(STDIN_FILENO, &modes) != 0)
        return;
    modes.c_lflag = static_cast<tcflag_t>(local_modes_);
    tcsetattr(STDIN_FILENO, TCSANOW, &modes);
}

} // namespace xq::platform
