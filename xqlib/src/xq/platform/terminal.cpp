#include <xq/platform/terminal.hpp>

#include <unistd.h>

namespace xq::platform {

bool output_is_terminal()
{
    static const bool is_terminal = isatty(STDOUT_FILENO);
    return is_terminal;
}

} // namespace xq::platform
