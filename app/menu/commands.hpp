// What the keys do.
#pragma once

#include <xq/str.hpp>

namespace app::menu {

struct command {
    /// The whole line, in this letter case.
    std::string_view keys;
    /// Is given the whole line.
    void (*run)(xq_str line);
    /// Whether words may follow the keys, after white space.
    bool takes_words = false;
};

/// The command that the line names, white space at its end aside, or null: a word is not the command of its first
/// letters, so "hold" does not hang up.
const command *find_command(xq_str line);

} // namespace app::menu
