// Whoever has asked for an action: the keyboard menu, or a session of the command-line interface.
//
// The actions in this folder are all that either can do. A front gets the arguments in its own way, by prompts or from
// the command's line, and an action tells the front what came of it. They run on the front's thread, under no lock.
#pragma once

#include <xq/str.hpp>

namespace app {

struct front {
    const char *log_sender;
    void (*write)(void *context, xq_str text);
    void *context = nullptr;

    [[gnu::format(printf, 2, 3)]] void print(const char *format, ...) const;
};

} // namespace app
