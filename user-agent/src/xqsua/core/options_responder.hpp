// "mod-xqsua-options": tells whoever asks outside a dialog what this user agent can do (RFC 3261 11.2).
#pragma once

#include <xq/status.hpp>

namespace xqsua {

/// Registers the module and allows OPTIONS.
[[nodiscard]] xq_status init_options_responder();

} // namespace xqsua
