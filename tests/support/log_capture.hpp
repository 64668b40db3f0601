// What the process logs, as a text to search.
#pragma once

#include <xq/log.hpp>

#include <string>
#include <string_view>

namespace xq::test {

/// Collects every thread's lines up to a level while it lives. One at a time.
class log_capture {
public:
    explicit log_capture(int level = XQ_LOG_MAX_LEVEL);
    ~log_capture();
    log_capture(const log_capture &) = delete;
    log_capture &operator=(const log_capture &) = delete;

    /// The writer that collects, for code that installs writers itself.
    static void write(int level, xq_str line);

    std::string text() const;
    bool contains(std::string_view part) const { return count(part) > 0; }
    std::size_t count(std::string_view part) const;
    void clear();

private:
    int old_level_;
    xq_log_func old_writer_;
};

/// How often a part occurs in a text.
std::size_t occurrences(std::string_view text, std::string_view part);

} // namespace xq::test
