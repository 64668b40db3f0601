// "mod-default-handler": answers the requests that no other module has taken.
#pragma once

#include <xq/status.hpp>

namespace app {

/// It stays until the library is destroyed.
[[nodiscard]] xq_status register_default_handler();

} // namespace app
