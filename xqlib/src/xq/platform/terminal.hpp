// The console.
#pragma once

namespace xq::platform {

/// False when standard output goes to a pipe or a file.
bool output_is_terminal();

} // namespace xq::platform
