// The process-wide logger. Any thread may log, also before xq_init; logging allocates nothing and never fails.
#pragma once

#include <xq/status.hpp>

#include <cstdarg>

/// Logs at a literal level: 1 error, 2 warning, 3 information, 4 debugging, 5 trace. A disabled level evaluates none of
/// the arguments, which are the sender (a module's or an object's name), a printf format and its values.
#define XQ_LOG(level, ...) (level <= xq_log_get_level() ? xq_log_level##level(__VA_ARGS__) : void())

/// The same for "title: text of the status". The arguments are the sender, the status, the title's format and values.
#define XQ_PERROR(level, ...) (level <= xq_log_get_level() ? xq_perror_level##level(__VA_ARGS__) : void())

/// XQ_LOG at a level that is only known at run time.
#define XQ_LOG_AT(level, ...) ((level) <= xq_log_get_level() ? xq_log_at_level(level, __VA_ARGS__) : void())

/// The size of a line's buffer, NUL included.
inline constexpr std::size_t XQ_LOG_MAX_SIZE = 4000;
inline constexpr int XQ_LOG_MAX_LEVEL = 5;

/// What a line holds beside the message.
enum xq_log_decoration : unsigned {
    XQ_LOG_HAS_DAY_NAME = 0x1,
    XQ_LOG_HAS_YEAR = 0x2,
    XQ_LOG_HAS_MONTH = 0x4,
    XQ_LOG_HAS_DAY_OF_MONTH = 0x8,
    XQ_LOG_HAS_TIME = 0x10,
    XQ_LOG_HAS_MILLISECONDS = 0x20,
    XQ_LOG_HAS_SENDER = 0x40,
    XQ_LOG_HAS_NEWLINE = 0x80,
    XQ_LOG_HAS_CR = 0x100,
    XQ_LOG_HAS_SPACE = 0x200,
    XQ_LOG_HAS_COLOR = 0x400,
    XQ_LOG_HAS_LEVEL_TEXT = 0x800,
    XQ_LOG_HAS_THREAD_NAME = 0x1000,
    XQ_LOG_HAS_THREAD_SWITCH = 0x2000,
    XQ_LOG_HAS_INDENT = 0x4000,
};

inline constexpr unsigned XQ_LOG_DEFAULT_DECOR = XQ_LOG_HAS_TIME | XQ_LOG_HAS_MILLISECONDS | XQ_LOG_HAS_SENDER |
                                                 XQ_LOG_HAS_NEWLINE | XQ_LOG_HAS_SPACE | XQ_LOG_HAS_COLOR |
                                                 XQ_LOG_HAS_THREAD_SWITCH | XQ_LOG_HAS_INDENT;

/// The bits of a console colour.
enum xq_color : unsigned {
    XQ_COLOR_BLUE = 1,
    XQ_COLOR_RED = 2,
    XQ_COLOR_GREEN = 4,
    XQ_COLOR_BRIGHT = 8,
};

/// The "level" under which xq_log_set_color keeps the colour that is restored after each line.
inline constexpr int XQ_LOG_DEFAULT_COLOR_LEVEL = 77;

/// Receives each finished line (NUL-terminated) on the thread that logs, under no lock. What it logs itself is dropped.
using xq_log_func = void (*)(int level, xq_str line);

[[gnu::format(printf, 3, 0)]] void xq_log(const char *sender, int level, const char *format, std::va_list arguments);
[[gnu::format(printf, 3, 4)]] void xq_log_at_level(int level, const char *sender, const char *format, ...);
[[gnu::format(printf, 2, 3)]] void xq_log_level1(const char *sender, const char *format, ...);
[[gnu::format(printf, 2, 3)]] void xq_log_level2(const char *sender, const char *format, ...);
[[gnu::format(printf, 2, 3)]] void xq_log_level3(const char *sender, const char *format, ...);
[[gnu::format(printf, 2, 3)]] void xq_log_level4(const char *sender, const char *format, ...);
[[gnu::format(printf, 2, 3)]] void xq_log_level5(const char *sender, const char *format, ...);

[[gnu::format(printf, 4, 5)]] void xq_perror(int level, const char *sender, xq_status status, const char *title, ...);
[[gnu::format(printf, 3, 4)]] void xq_perror_level1(const char *sender, xq_status status, const char *title, ...);
[[gnu::format(printf, 3, 4)]] void xq_perror_level2(const char *sender, xq_status status, const char *title, ...);
[[gnu::format(printf, 3, 4)]] void xq_perror_level3(const char *sender, xq_status status, const char *title, ...);
[[gnu::format(printf, 3, 4)]] void xq_perror_level4(const char *sender, xq_status status, const char *title, ...);
[[gnu::format(printf, 3, 4)]] void xq_perror_level5(const char *sender, xq_status status, const char *title, ...);

/// Lines above this level are dropped.
int xq_log_get_level();
void xq_log_set_level(int level);

unsigned xq_log_get_decor();
void xq_log_set_decor(unsigned decoration);

/// A null writer drops every line.
xq_log_func xq_log_get_writer();
void xq_log_set_writer(xq_log_func writer);

/// Any level outside 0 to 6 has the default colour.
unsigned xq_log_get_color(int level);
void xq_log_set_color(int level, unsigned color);

/// The default writer: standard output, coloured when that is a terminal and the decoration asks for it.
void xq_log_write_stdout(int level, xq_str line);

void xq_log_push_indent();
void xq_log_pop_indent();

/// Called by xq_init.
void xq_log_subsys_init();

namespace xq {

/// Indents the calling thread's lines by one level while it lives.
class [[nodiscard]] log_indent {
public:
    log_indent() { xq_log_push_indent(); }
    ~log_indent() { xq_log_pop_indent(); }
    log_indent(const log_indent &) = delete;
    log_indent &operator=(const log_indent &) = delete;
};

} // namespace xq
