#include <xqlib-util/cli/report_internal.hpp>

#include <algorithm>

namespace xq::cli {
namespace {

constexpr std::string_view new_row = "\r\n  ";
constexpr std::string_view shortcut_separator = " | ";

std::string caret(const xq_cli_exec_info &info, const report_style &style)
{
    return std::string(style.prompt.size() + std::max(info.error_position, 0), ' ') + '^';
}

std::string report_error(std::string_view text, const xq_cli_exec_info &info, const report_style &style)
{
    return caret(info, style).append("\r\n").append(text).append(style.prompt.view());
}

bool names_command(const xq_cli_hint &hint)
{
    return hint.type.empty() || iequals(hint.type, XQ_CLI_HINT_SHORTCUT);
}

/// A command's shortcuts stand on its row, and are told by their having its description.
bool joins_row(const xq_cli_hints &hints, std::size_t index)
{
    return index > 0 && iequals(hints[index].type, XQ_CLI_HINT_SHORTCUT) &&
           hints[index].description == hints[index - 1].description;
}

/// The width of the names on a row, up to and with this one.
std::size_t names_width(const xq_cli_hints &hints, std::size_t index)
{
    const std::size_t before = joins_row(hints, index) ? names_width(hints, index - 1) + shortcut_separator.size() : 0;
    return before + hints[index].name.size();
}

std::string label(const xq_cli_hint &hint, const report_style &style)
{
    if (names_command(hint))
        return std::string{hint.name};
    if (iequals(hint.type, XQ_CLI_HINT_STATIC_CHOICE))
        return '[' + std::string{hint.name} + ']';
    return '<' + std::string{hint.*style.placeholder} + '>';
}

bool shows_description(const xq_cli_hints &hints, std::size_t index)
{
    const xq_cli_hint &hint = hints[index];
    const bool next_shows_it =
        names_command(hint) && index + 1 < hints.size() && hints[index + 1].description == hint.description;
    return !hint.description.empty() && !next_shows_it;
}

} // namespace

std::string report_hints(const xq_cli_exec_info &info, const report_style &style)
{
    constexpr std::size_t column_gap = 2;
    const xq_cli_hints &hints = info.hints;

    std::size_t width = 0;
    for (std::size_t i = 0; i < hints.size(); ++i)
        width = std::max(width, names_width(hints, i));

    std::string text = caret(info, style);
    for (std::size_t i = 0; i < hints.size(); ++i) {
        text.append(joins_row(hints, i) ? shortcut_separator : new_row).append(label(hints[i], style));
        if (shows_description(hints, i))
            text.append(width - names_width(hints, i) + column_gap, ' ').append(hints[i].description.view());
    }
    return text.append("\r\n").append(style.prompt.view());
}

std::string report_failure(xq_status status, const xq_cli_exec_info &info, const report_style &style)
{
    switch (status) {
    case XQ_CLI_EMISSINGARG:
    case XQ_CLI_EAMBIGUOUS:
        return report_hints(info, style);
    case XQ_CLI_ETOOMANYARGS:
        return report_error("%Error : Too Many Arguments\r\n", info, style);
    case XQ_CLI_EINVARG:
        return report_error("%Error : Invalid Arguments\r\n", info, style);
    default:
        return {};
    }
}

} // namespace xq::cli
