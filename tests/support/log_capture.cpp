#include <tests/support/log_capture.hpp>

#include <tests/support/runtime.hpp>

#include <mutex>

namespace xq::test {
namespace {

std::mutex captured_mutex;
std::string captured;

} // namespace

log_capture::log_capture(int level) : old_level_{xq_log_get_level()}, old_writer_{xq_log_get_writer()}
{
    clear();
    xq_log_set_writer(write);
    xq_log_set_level(level);
}

log_capture::~log_capture()
{
    xq_log_set_level(old_level_);
    xq_log_set_writer(old_writer_);
}

void log_capture::write(int level, xq_str line)
{
    if (log_level() > 1)
        xq_log_write_stdout(level, line);
    const std::lock_guard guard{captured_mutex};
    captured += line;
}

std::string log_capture::text() const
{
    const std::lock_guard guard{captured_mutex};
    return captured;
}

std::size_t log_capture::count(std::string_view part) const
{
    return occurrences(text(), part);
}

void log_capture::clear()
{
    const std::lock_guard guard{captured_mutex};
    captured.clear();
}

std::size_t occurrences(std::string_view text, std::string_view part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != text.npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

} // namespace xq::test
