// "mod-xqsua-log": logs every SIP message as it is on the wire, less its SRTP keys.
#pragma once

#include <xq/status.hpp>

namespace xqsua {

/// Registers or unregisters the module, unless that has been done.
xq_status set_message_logging(bool enabled);

} // namespace xqsua
