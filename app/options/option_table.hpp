// Every option once: its name, its line in the usage text, and what it does.
#pragma once

#include <app/options/option_context.hpp>

namespace app {

struct option {
    const char *name;
    /// How the usage text calls its argument; null for an option that takes none.
    const char *argument;
    /// May have several lines.
    const char *help;
    void (*apply)(option_context &context);
};

struct option_group {
    /// Null for the options that the usage text leaves out.
    const char *heading;
    std::span<const option> options;
};

std::span<const option_group> option_groups();

} // namespace app

/// Prints the usage text on standard output.
void app_usage();
