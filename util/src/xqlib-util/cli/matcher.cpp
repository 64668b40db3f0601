#include <xqlib-util/cli/matcher_internal.hpp>

#include <xqlib-util/cli/cli_internal.hpp>

#include <algorithm>

using xq::cli::parse_mode;
using xq::cli::word_query;

namespace {

bool fits(const word_query &query, xq_str candidate)
{
    return !query.word || candidate.view().starts_with(*query.word);
}

xq_status add_hint(xq_cli_hints *hints, const xq_cli_hint &hint)
{
    return hints->push_back(hint) ? XQ_SUCCESS : XQ_EINVAL;
}

xq_status match_shortcuts(const word_query &query, const xq_cli_command &group, const xq_cli_command **match,
                          xq_cli_hints *hints)
{
    for (const xq_cli_command &command : group.sub_commands) {
        for (const xq_str shortcut : command.shortcuts) {
            if (fits(query, shortcut)) {
                XQ_TRY(add_hint(hints, {shortcut, XQ_CLI_HINT_SHORTCUT, command.description}));
                *match = &command;
            }
        }
        XQ_TRY(match_shortcuts(query, command, match, hints));
    }
    return XQ_SUCCESS;
}

xq_status match_names(const word_query &query, const xq_cli_command **match, xq_cli_hints *hints)
{
    for (const xq_cli_command &command : query.group->sub_commands) {
        if (!fits(query, command.name))
            continue;
        XQ_TRY(add_hint(hints, {command.name, {}, command.description}));
        *match = &command;
        if (query.mode == parse_mode::list_next)
            for (const xq_str shortcut : command.shortcuts)
                XQ_TRY(add_hint(hints, {shortcut, XQ_CLI_HINT_SHORTCUT, command.description}));
    }
    return XQ_SUCCESS;
}

xq_status match_commands(const word_query &query, const xq_cli_command **match, xq_cli_hints *hints)
{
    // An empty word, which quotes can give, names no command. It would otherwise begin every name and shortcut, more
    // of them than hints can hold.
    if (query.word && query.word->empty())
        return XQ_SUCCESS;

    const xq_cli *cli = query.sess->front_end->cli;
    if (query.word) {
        if (const xq_cli_command *exact = xq::cli::find_by_key(cli, xq::cli::name_key(*query.group, *query.word))) {
            *match = exact;
            return add_hint(hints, {*query.word, {}, exact->description});
        }
    }
    if (query.group == &cli->root && query.mode != parse_mode::list_next)
        XQ_TRY(match_shortcuts(query, cli->root, match, hints));
    return match_names(query, match, hints);
}

std::vector<xq_cli_choice> dynamic_choices(const word_query &query, const xq_cli_argument &argument)
{
    xq_cli_dyn_choice_param param{
        .sess = query.sess,
        .command = query.group,
        .arg_id = argument.id,
        .max_count = query.word ? SIZE_MAX : XQ_CLI_MAX_CHOICES,
        .pool = query.pool,
    };
    if (argument.get_choice)
        argument.get_choice(&param);
    return std::move(param.choices);
}

struct choice_list {
    std::span<const xq_cli_choice> choices;
    xq_str hint_type;
};

std::optional<xq_cli_hint> find_choice(std::span<const choice_list> lists, xq_str value)
{
    for (const choice_list &list : lists)
        for (const xq_cli_choice &choice : list.choices)
            if (choice.value == value)
                return xq_cli_hint{choice.value, list.hint_type, choice.description};
    return std::nullopt;
}

void hint_at_choices(const word_query &query, const choice_list &list, xq_cli_hints *hints)
{
    const std::size_t limit = hints->size() + XQ_CLI_MAX_CHOICES;
    for (const xq_cli_choice &choice : list.choices)
        if (hints->size() < limit && fits(query, choice.value))
            hints->push_back({choice.value, list.hint_type, choice.description});
}

xq_status match_choices(const word_query &query, const xq_cli_argument &argument, xq_cli_hints *hints)
{
    const std::vector<xq_cli_choice> provided = dynamic_choices(query, argument);
    const choice_list lists[] = {{argument.choices, XQ_CLI_HINT_STATIC_CHOICE}, {provided, XQ_CLI_HINT_DYNAMIC_CHOICE}};

    const bool finished_word = query.word && !query.unfinished;
    if (finished_word) {
        if (const auto exact = find_choice(lists, *query.word))
            return add_hint(hints, *exact);
        // Whoever names account 1, which is gone, does not mean account 10.
        if (std::all_of(query.word->begin(), query.word->end(), xq::is_digit))
            return XQ_SUCCESS;
    }

    for (const choice_list &list : lists)
        hint_at_choices(query, list, hints);
    return hints->empty() && !finished_word && !argument.optional ? XQ_CLI_EMISSINGARG : XQ_SUCCESS;
}

xq_status hint_at_argument(const xq_cli_argument &argument, xq_cli_hints *hints)
{
    constexpr xq_str hint_types[] = {XQ_CLI_HINT_TEXT, XQ_CLI_HINT_INT, XQ_CLI_HINT_STATIC_CHOICE};

    if (!hints->empty())
        return XQ_SUCCESS;
    hints->push_back({argument.name, hint_types[argument.type], argument.description});
    return argument.optional ? XQ_SUCCESS : XQ_CLI_EMISSINGARG;
}

xq_status match_argument(const word_query &query, xq_cli_hints *hints)
{
    if (query.argument_index > query.group->arguments.size())
        return query.word && query.group->sub_commands.empty() ? XQ_CLI_ETOOMANYARGS : XQ_SUCCESS;

    const xq_cli_argument &argument = query.group->arguments[query.argument_index - 1];
    const bool wants_suggestions = query.word ? query.unfinished : query.mode != parse_mode::execute;
    if (!query.word && !wants_suggestions && argument.optional)
        return XQ_SUCCESS;
    if (argument.type == XQ_CLI_ARG_CHOICE && (argument.validate || wants_suggestions))
        return match_choices(query, argument, hints);
    if (!query.word)
        return hint_at_argument(argument, hints);

    *hints = {xq_cli_hint{.name = *query.word}};
    return XQ_SUCCESS;
}

} // namespace

xq_status xq_cli_get_match(word_query query, const xq_cli_command **command, xq_cli_hints *hints)
{
    if (query.word)
        query.word = xq_str_trim(*query.word);
    hints->clear();

    if (query.word || query.mode == parse_mode::list_next)
        XQ_TRY(match_commands(query, command, hints));
    if (query.argument_index > 0)
        XQ_TRY(match_argument(query, hints));

    if (!query.word)
        return hints->empty() ? XQ_SUCCESS : XQ_CLI_EAMBIGUOUS;
    if (hints->empty())
        return XQ_CLI_EINVARG;
    return hints->size() == 1 ? XQ_SUCCESS : XQ_CLI_EAMBIGUOUS;
}
