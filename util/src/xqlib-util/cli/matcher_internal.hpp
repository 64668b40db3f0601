// What one word of a line can mean.
#pragma once

#include <xqlib-util/cli/parser.hpp>

#include <optional>

namespace xq::cli {

enum class parse_mode { check, complete_word, list_next, execute };

struct word_query {
    xq_cli_sess *sess = nullptr;
    xq_pool *pool = nullptr;
    parse_mode mode = parse_mode::check;
    /// The command that the words so far have named, at first the root.
    const xq_cli_command *group = nullptr;
    /// Which of its arguments the word would be, from 1; 0 at the root.
    std::size_t argument_index = 0;
    /// None to ask what may come next.
    std::optional<xq_str> word;
    /// Whether the user may still be going to add to the word.
    bool unfinished = false;
};

} // namespace xq::cli

/// Replaces the hints with all that fits. A word succeeds when it has exactly one meaning, and sets `*command` when
/// that is a command; no word succeeds when nothing need or can follow.
[[nodiscard]] xq_status xq_cli_get_match(xq::cli::word_query query, const xq_cli_command **command,
                                         xq_cli_hints *hints);
