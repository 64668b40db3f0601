/*
 * Turns a message into one finished line in a buffer on the caller's stack and hands it to the
 * current writer. The per-level entry points and the status variants all end in xq_log, which
 * appends the prefix, the message and the line end, in that order. The settings are separate
 * process-wide atomics, so nothing here takes a lock, and a change made during a call may affect
 * only part of that line. The recursion flag and the indent belong to each thread.
 */
#include <xq/log.hpp>

#include <xq/platform/terminal.hpp>
#include <xq/scope.hpp>
#include <xq/text_writer.hpp>
#include <xq/thread.hpp>
#include <xq/time.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace {

constexpr int level_count = 7;
// Indexed by level from 0, and all six characters wide so that what follows lines up.
constexpr const char *level_names[level_count] = {"FATAL:", "ERROR:", " WARN:", " INFO:", "DEBUG:", "TRACE:", "DETRC:"};
constexpr const char *day_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

constexpr std::size_t sender_width = 14;
constexpr std::size_t thread_name_width = 12;
constexpr unsigned max_indent = 80;
constexpr std::size_t title_size = 120;

constexpr unsigned white = XQ_COLOR_RED | XQ_COLOR_GREEN | XQ_COLOR_BLUE;
constexpr unsigned bright_red = XQ_COLOR_BRIGHT | XQ_COLOR_RED;
constexpr unsigned bright_yellow = bright_red | XQ_COLOR_GREEN;
constexpr unsigned bright_white = XQ_COLOR_BRIGHT | white;

std::atomic<int> max_level = XQ_LOG_MAX_LEVEL;
std::atomic<unsigned> decoration = XQ_LOG_DEFAULT_DECOR;
std::atomic<xq_log_func> line_writer = xq_log_write_stdout;
std::atomic<unsigned> level_colors[level_count] = {bright_red, bright_red, bright_yellow, bright_white,
                                                   white,      white,      white};
std::atomic<unsigned> default_color = white;
std::atomic<int> last_logging_thread = 0;

thread_local bool inside_logger = false;
thread_local unsigned indent = 0;

void separate(xq::text_writer &line)
{
    if (!line.empty())
        line << ' ';
}

// Cuts before padding, because the subtraction is unsigned and would wrap for a longer text. A
// sender "pool" gets ten spaces in front to fill its 14 columns.
void print_column(xq::text_writer &line, xq_str text, std::size_t width)
{
    text = text.substr(0, width);
    line.repeat(' ', width - text.size()) << text;
}

void print_time(xq::text_writer &line, unsigned decor)
{
    const xq_parsed_time now = xq_time_decode(xq_time_get_local());
    if (decor & XQ_LOG_HAS_DAY_NAME)
        line << day_names[now.wday];
    if (decor & XQ_LOG_HAS_YEAR) {
        separate(line);
        line << now.year;
    }
    // Months count from 0, so January prints as "-01".
    if (decor & XQ_LOG_HAS_MONTH)
        line.printf("-%02d", now.mon + 1);
    if (decor & XQ_LOG_HAS_DAY_OF_MONTH)
        line.printf("-%02d", now.day);
    if (decor & XQ_LOG_HAS_TIME) {
        separate(line);
        line.printf("%02d:%02d:%02d", now.hour, now.min, now.sec);
    }
    if (decor & XQ_LOG_HAS_MILLISECONDS)
        line.printf(".%03d", now.msec);
}

bool thread_switched()
{
    // One exchange both reads the previous thread and records this one, so two threads that log at
    // once cannot both compare with the same old entry.
    const int self = xq::platform::current_thread_id();
    return last_logging_thread.exchange(self, std::memory_order_relaxed) != self;
}

void print_prefix(xq::text_writer &line, unsigned decor, int level, const char *sender)
{
    if (decor & XQ_LOG_HAS_LEVEL_TEXT)
        line << level_names[std::clamp(level, 0, level_count - 1)];
    print_time(line, decor);
    if (decor & XQ_LOG_HAS_SENDER) {
        separate(line);
        print_column(line, sender, sender_width);
    }
    if (decor & XQ_LOG_HAS_THREAD_NAME)
        print_column(line << ' ', xq_thread_get_name(xq_thread_current()), thread_name_width);
    // Any bit but the newline's counts here, even one that prints nothing in the prefix, such as
    // the colour's.
    if (decor & ~XQ_LOG_HAS_NEWLINE)
        line << ' ';
    // The switch mark takes the place of the plain space, so the message starts in the same column
    // with either.
    if (decor & XQ_LOG_HAS_THREAD_SWITCH)
        line << (thread_switched() ? '!' : ' ');
    else if (decor & XQ_LOG_HAS_SPACE)
        line << ' ';
    if (decor & XQ_LOG_HAS_INDENT)
        line.repeat('.', std::min(indent, max_indent));
}

/// The line's end always gets its room, if need be from the message's last characters.
void end_line(xq::text_writer &line, unsigned decor)
{
    xq::text_buffer<2> ending;
    if (decor & XQ_LOG_HAS_CR)
        ending << '\r';
    if (decor & XQ_LOG_HAS_NEWLINE)
        ending << '\n';
    // With both CR and LF, 4000 - 1 - 2 leaves 3997 characters for prefix and message; the 1 is
    // for the NUL.
    line.rewind(XQ_LOG_MAX_SIZE - 1 - ending.size());
    line << ending.str();
}

void print_color(xq::text_writer &out, unsigned color)
{
    // Plain white stands for the terminal's own colour, which may well be black on white.
    if (color == white) {
        out << "\033[0m";
        return;
    }
    // ANSI counts red as 1, green as 2 and blue as 4, unlike the XQ_COLOR bits, so each is mapped
    // by itself. Bright yellow has red and green, 1 | 2 = 3, and gives ESC[1;33m.
    const int ansi =
        (color & XQ_COLOR_RED ? 1 : 0) | (color & XQ_COLOR_GREEN ? 2 : 0) | (color & XQ_COLOR_BLUE ? 4 : 0);
    out << "\033[" << (color & XQ_COLOR_BRIGHT ? 1 : 0) << ";3" << ansi << 'm';
}

[[gnu::format(printf, 4, 0)]] void xq_log_status_at_level(int level, const char *sender, xq_status status,
                                                          const char *format, std::va_list arguments)
{
    if (level > xq_log_get_level())
        return;
    // A title that cannot be formatted into this buffer is replaced by "Error", so the status text
    // still gets through. The title is passed on as a %s value, so a percent sign in it is not
    // read as a format again.
    xq::text_buffer<title_size> title;
    const char *text = title.vprintf(format, arguments).c_str();
    xq_log_at_level(level, sender, "%s: %s", title.ok() ? text : "Error", xq::status_text{status}.c_str());
}

} // namespace

void xq_log(const char *sender, int level, const char *format, std::va_list arguments)
{
    // The macros have tested the level already, but direct callers may not have. The flag drops
    // what the writer or the stack check logs on this thread, which could otherwise recurse
    // without end.
    if (level > xq_log_get_level() || inside_logger)
        return;
    inside_logger = true;
    const xq::scope_exit leave{[] { inside_logger = false; }};
    xq_thread_check_stack("log", __LINE__);

    // Read once, so that the prefix and the line end follow the same decoration.
    const unsigned decor = xq_log_get_decor();
    xq::text_buffer<XQ_LOG_MAX_SIZE> line;
    print_prefix(line, decor, level, sender);

    // Marks where the message starts. A message that fails to format or leaves no room is replaced
    // by a notice behind the same prefix, and the writer then gets level 1.
    const std::size_t prefix_size = line.size();
    if (!line.vprintf(format, arguments).ok() || line.remaining() == 0) {
        line.rewind(prefix_size);
        line << "<logging error: msg too long>";
        level = 1;
    }
    end_line(line, decor);

    // Copied to a local first, so that another thread cannot set the writer to null between the
    // test and the call.
    if (const xq_log_func writer = line_writer)
        writer(level, {line.c_str(), line.size()});
}

// Only a macro can pass variable arguments on.
#define FORWARD_ARGUMENTS(last_named, function, ...)                                                                   \
    std::va_list arguments;                                                                                            \
    va_start(arguments, last_named);                                                                                   \
    function(__VA_ARGS__, last_named, arguments);                                                                      \
    va_end(arguments)

// Each use defines a pair, such as xq_log_level1 and xq_perror_level1. The level is pasted into
// the names, so it must be a literal digit.
#define DEFINE_LEVEL(level)                                                                                            \
    void xq_log_level##level(const char *sender, const char *format, ...)                                              \
    {                                                                                                                  \
        FORWARD_ARGUMENTS(format, xq_log, sender, level);                                                              \
    }                                                                                                                  \
    void xq_perror_level##level(const char *sender, xq_status status, const char *title, ...)                          \
    {                                                                                                                  \
        FORWARD_ARGUMENTS(title, xq_log_status_at_level, level, sender, status);                                       \
    }

DEFINE_LEVEL(1)
DEFINE_LEVEL(2)
DEFINE_LEVEL(3)
DEFINE_LEVEL(4)
DEFINE_LEVEL(5)

void xq_log_at_level(int level, const char *sender, const char *format, ...)
{
    FORWARD_ARGUMENTS(format, xq_log, sender, level);
}

void xq_perror(int level, const char *sender, xq_status status, const char *title, ...)
{
    FORWARD_ARGUMENTS(title, xq_log_status_at_level, level, sender, status);
}

int xq_log_get_level()
{
    // Relaxed is enough, since the level guards no other data; a thread may see a new value
    // slightly late.
    return max_level.load(std::memory_order_relaxed);
}

void xq_log_set_level(int level)
{
    max_level = level;
}

unsigned xq_log_get_decor()
{
    return decoration.load(std::memory_order_relaxed);
}

void xq_log_set_decor(unsigned decor)
{
    decoration = decor;
}

xq_log_func xq_log_get_writer()
{
    return line_writer;
}

void xq_log_set_writer(xq_log_func writer)
{
    // A thread that has already loaded the old writer may still call it after this returns, so the
    // old one must stay callable.
    line_writer = writer;
}

unsigned xq_log_get_color(int level)
{
    return level >= 0 && level < level_count ? level_colors[level] : default_color;
}

void xq_log_set_color(int level, unsigned color)
{
    // A level that is neither in the table nor the default's key is ignored.
    if (level >= 0 && level < level_count)
        level_colors[level] = color;
    else if (level == XQ_LOG_DEFAULT_COLOR_LEVEL)
        default_color = color;
}

void xq_log_write_stdout(int level, xq_str line)
{
    xq::text_buffer<16> before;
    xq::text_buffer<16> after;
    // Without colour both texts stay empty and the line goes out unchanged.
    if ((xq_log_get_decor() & XQ_LOG_HAS_COLOR) && xq::platform::output_is_terminal()) {
        print_color(before, xq_log_get_color(level));
        print_color(after, default_color);
    }
    // One call, so that threads' lines do not mix; flushed, so that a reader of a pipe sees each as it happens.
    std::printf("%s%.*s%s", before.c_str(), XQ_STR_ARG(line), after.c_str());
    std::fflush(stdout);
}

void xq_log_push_indent()
{
    ++indent;
}

void xq_log_pop_indent()
{
    // An unmatched pop does nothing; the unsigned count would otherwise wrap and give each line
    // the full 80 dots.
    if (indent > 0)
        --indent;
}

void xq_log_subsys_init()
{
    // Resets only the record of the last thread, so settings made before xq_init survive.
    last_logging_thread = 0;
}
