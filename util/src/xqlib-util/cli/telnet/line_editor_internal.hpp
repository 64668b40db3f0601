// The line that a telnet session is typing, kept in step with what its terminal shows.
#pragma once

#include <xqlib-util/cli/report_internal.hpp>
#include <xqlib-util/cli/telnet/history_internal.hpp>
#include <xqlib-util/cli/telnet/output_internal.hpp>

namespace xq::cli::telnet {

/// The operations that return a bool give false when they cannot be done, for the caller to ring the bell.
class line_editor {
public:
    static constexpr std::size_t max_length = 511;

    line_editor(xq_cli_sess *sess, xq_str prompt, output &out)
        : sess_{sess}, style_{prompt, &xq_cli_hint::name}, out_{out}
    {}

    void show_prompt() { out_.send_text(style_.prompt); }

    /// A full line has no room for the keys that complete or execute it either, so a line that was cut never runs.
    bool full() const { return line_.size() >= max_length; }

    /// At the cursor, in a line that is not full.
    void insert(char c, bool echo);
    bool erase_backwards();
    bool move_left();
    bool move_right();
    bool recall_older() { return replace_line(history_.older()); }
    bool recall_newer() { return replace_line(history_.newer()); }

    /// Completes the last word, or shows what could be typed.
    bool complete();
    /// Executes the line and starts an empty one.
    void execute();
    /// Starts an empty line, on a line of the terminal's own, without executing the one typed.
    void discard();

private:
    bool cursor_at_end() const { return cursor_ == line_.size(); }
    bool replace_line(std::optional<xq_str> text);
    bool finish_word(const xq_cli_exec_info &info);

    xq_cli_sess *sess_;
    report_style style_;
    output &out_;
    std::string line_;
    std::size_t cursor_ = 0;
    history history_;
};

} // namespace xq::cli::telnet
