#include <xqlib-util/cli/telnet/line_editor_internal.hpp>

#include <xq/pool.hpp>

namespace xq::cli::telnet {
namespace {

// ECMA-48: ICH and DCH.
constexpr const char *open_gap_at_cursor = "\x1b[1@";
constexpr const char *delete_at_cursor = "\x1b[1P";

std::string backspaces(std::size_t count)
{
    return std::string(count, '\b');
}

owned_pool scratch_pool(const xq_cli_sess *sess, const char *name)
{
    return owned_pool{xq_pool_create(xq_cli_get_cfg(sess->front_end->cli)->factory, name, 1024, 512)};
}

} // namespace

void line_editor::insert(char c, bool echo)
{
    if (echo)
        out_.send_text(std::string{cursor_at_end() ? "" : open_gap_at_cursor} + c);
    line_.insert(cursor_++, 1, c);
}

bool line_editor::erase_backwards()
{
    if (cursor_ == 0)
        return false;
    out_.send_text(backspaces(1) + (cursor_at_end() ? " \b" : delete_at_cursor));
    line_.erase(--cursor_, 1);
    return true;
}

bool line_editor::move_left()
{
    if (cursor_ == 0)
        return false;
    out_.send_text(backspaces(1));
    --cursor_;
    return true;
}

bool line_editor::move_right()
{
    if (cursor_at_end())
        return false;
    out_.send_text(xq_str{line_}.substr(cursor_++, 1));
    return true;
}

bool line_editor::replace_line(std::optional<xq_str> text)
{
    if (!text)
        return false;

    std::string wipe = backspaces(cursor_);
    if (text->size() < line_.size())
        wipe.append(line_.size(), ' ').append(backspaces(line_.size()));
    line_ = *text;
    cursor_ = line_.size();
    out_.send_text(wipe + line_);
    return true;
}

bool line_editor::complete()
{
    const owned_pool pool = scratch_pool(sess_, "handle_tab");
    std::string request = line_ + '\t';
    xq_cli_cmd_val value;
    xq_cli_exec_info info;
    const xq_status status = xq_cli_sess_parse(sess_, request, &value, pool.get(), &info);

    if (status == XQ_SUCCESS) {
        out_.send_text(xq_str{line_}.substr(cursor_));
        cursor_ = line_.size();
        return finish_word(info);
    }

    const std::string report = report_failure(status, info, style_);
    if (report.empty())
        return false;
    line_ = request;
    cursor_ = line_.size();
    out_.send_text("\r\n" + report + line_);
    return true;
}

bool line_editor::finish_word(const xq_cli_exec_info &info)
{
    // With its quotes, a quoted word is not the start of its hint.
    const xq_str typed = xq_str{line_}.substr(info.error_position);
    if (info.hints.empty() || !info.hints.front().name.view().starts_with(typed))
        return false;

    const std::string rest = std::string{info.hints.front().name.substr(typed.size())} + ' ';
    if (line_.size() + rest.size() > max_length)
        return false;
    line_ += rest;
    cursor_ = line_.size();
    out_.send_text(rest);
    return true;
}

void line_editor::execute()
{
    out_.send_text("\r\n");
    history_.add(line_);
    std::string request = std::exchange(line_, {}) + '\r';
    cursor_ = 0;

    const owned_pool pool = scratch_pool(sess_, "handle_return");
    xq_cli_exec_info info;
    const xq_status status = xq_cli_sess_exec(sess_, request, pool.get(), &info);
    if (status == XQ_SUCCESS)
        show_prompt();
    else
        out_.send_text(report_failure(status, info, style_));
}

void line_editor::discard()
{
    line_.clear();
    cursor_ = 0;
    out_.send_text("\r\n");
    show_prompt();
}

} // namespace xq::cli::telnet
