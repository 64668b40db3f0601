// What the keys do.
#pragma once

#include <xq/str.hpp>

namespace app::menu {

struct command {
    /// What the line begins with, in this letter case.
    std::string_view keys;
    /// Is given the whole line.
    void (*run)(xq_str line);
};

/// The command with the longest match, or null.
const command *find_command(xq_str line);

} // namespace app::menu
