// The ICE transport of a media line, and what the call does with its events.
#pragma once

#include <xqsua/call/record/record.hpp>

namespace xqsua {

/// Gives the line its transport, which starts to gather candidates: the line's `tp_status` is XQ_EPENDING until that
/// has ended, and the channel is then told. The call is held. Failures are logged.
[[nodiscard]] xq_status create_ice_transport(xqsua_call_media &line);

} // namespace xqsua
