#include <xqlib-util/cli/parser.hpp>

#include <xq/lock_guard.hpp>
#include <xqlib-util/cli/cli_internal.hpp>
#include <xqlib-util/cli/matcher_internal.hpp>
#include <xqlib-util/scanner.hpp>

using xq::cli::parse_mode;
using xq::cli::word_query;

namespace {

constexpr xq_str opening_quotes = "\"'{";
constexpr xq_str closing_quotes = "\"'}";

/// Removes the character that tells it.
parse_mode take_mode(std::string &line)
{
    if (line.ends_with('\r') || line.ends_with('\n')) {
        line.pop_back();
        return parse_mode::execute;
    }
    if (!line.ends_with('\t') && !line.ends_with('?'))
        return parse_mode::check;

    line.pop_back();
    return line.empty() || line.ends_with(' ') ? parse_mode::list_next : parse_mode::complete_word;
}

/// None at a NUL, and for a quote that is never closed.
std::optional<xq_str> scan_word(xq_scanner *scanner)
{
    const bool quoted = opening_quotes.view().find(scanner->current()) != std::string_view::npos;
    const xq_str token = quoted ? xq_scan_get_quotes(scanner, opening_quotes, closing_quotes)
                                : xq_scan_get_until_chr(scanner, " \t\r\n");
    if (token.empty())
        return std::nullopt;
    return quoted ? token.substr(1, token.size() - 2) : token;
}

/// Moves the query on past its word.
xq_status take_word(word_query &query, xq_cli_cmd_val *value, xq_cli_hints *hints)
{
    if (value->argc + 1 == XQ_CLI_MAX_ARGS)
        return XQ_CLI_ETOOMANYARGS;

    const xq_cli_command *named = nullptr;
    XQ_TRY(xq_cli_get_match(query, &named, hints));
    if (named) {
        query.group = named;
        *value = {.sess = query.sess, .command = named};
    }
    value->argv[value->argc++] = query.mode == parse_mode::execute ? hints->front().name : *query.word;
    query.argument_index = value->argc;
    return XQ_SUCCESS;
}

xq_status take_words(word_query &query, xq_str line, xq_cli_cmd_val *value, xq_cli_exec_info *info)
{
    xq_scanner scanner;
    xq_scan_init(&scanner, line, XQ_SCAN_AUTOSKIP_WS | XQ_SCAN_AUTOSKIP_NEWLINE, [](xq_scanner *) {});
    while (!scanner.at_end()) {
        info->error_position = static_cast<int>(scanner.cursor - scanner.begin);
        query.word = scan_word(&scanner);
        if (!query.word)
            return XQ_CLI_EINVARG;
        query.unfinished =
            scanner.at_end() && (query.mode == parse_mode::check || query.mode == parse_mode::complete_word);
        XQ_TRY(take_word(query, value, &info->hints));
    }
    return XQ_SUCCESS;
}

/// A group named alone, which is no command of its own: it takes no argument, and its handler has nothing to do.
bool is_bare_group(const word_query &query)
{
    const xq_cli_command &group = *query.group;
    return &group != &query.sess->front_end->cli->root && !group.sub_commands.empty() && group.arguments.empty() &&
           query.argument_index == 1;
}

xq_status look_at_next_word(word_query query, std::string &line, xq_cli_exec_info *info)
{
    query.word.reset();
    // Executing it would do nothing without a word, so the user is shown what may follow, as if asking.
    if (query.mode == parse_mode::execute && is_bare_group(query))
        query.mode = parse_mode::list_next;
    const xq_cli_command *ignored = nullptr;
    const xq_status status = xq_cli_get_match(query, &ignored, &info->hints);
    if (status != XQ_SUCCESS) {
        // The blank takes the place of the mode's character at the latest, so the words stay where they are.
        line.resize(xq_str_rtrim(line).size());
        line += ' ';
        info->error_position = static_cast<int>(line.size());
    }
    return status;
}

/// With the interface's `serving` lock held.
xq_status parse(xq_cli_sess *sess, std::string &line, xq_cli_cmd_val *value, xq_pool *pool, xq_cli_exec_info *info)
{
    const xq_cli *cli = sess->front_end->cli;
    *value = {.sess = sess};
    *info = {};
    if (cli->quitting)
        return XQ_EINVALIDOP;

    word_query query{.sess = sess, .pool = pool, .mode = take_mode(line), .group = &cli->root};
    info->error_position = 0;
    XQ_TRY(take_words(query, line, value, info));
    if (query.mode == parse_mode::list_next || query.mode == parse_mode::execute)
        return look_at_next_word(query, line, info);
    return XQ_SUCCESS;
}

} // namespace

xq_status xq_cli_sess_parse(xq_cli_sess *sess, std::string &line, xq_cli_cmd_val *value, xq_pool *pool,
                            xq_cli_exec_info *info)
{
    if (!sess || !value || !pool || !info)
        return XQ_EINVAL;

    const xq::read_guard serving{sess->front_end->cli->serving};
    return parse(sess, line, value, pool, info);
}

xq_status xq_cli_sess_exec(xq_cli_sess *sess, std::string &line, xq_pool *pool, xq_cli_exec_info *info)
{
    if (!sess || !pool)
        return XQ_EINVAL;

    xq_cli_exec_info unwanted;
    if (!info)
        info = &unwanted;

    const xq::read_guard serving{sess->front_end->cli->serving};
    xq_cli_cmd_val value;
    XQ_TRY(parse(sess, line, &value, pool, info));
    if (!value.command || !value.command->handler)
        return XQ_SUCCESS;

    const xq_status result = info->handler_result = value.command->handler(value);
    return result == XQ_CLI_EINVARG || result == XQ_CLI_EEXIT ? result : XQ_SUCCESS;
}
