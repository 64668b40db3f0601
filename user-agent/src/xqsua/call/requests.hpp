// Instant messages and other requests within a call. The call is held.
#pragma once

#include <xqsua/call/record/record.hpp>

namespace xqsua {

/// Accepts the MESSAGE and hands it to the application.
void on_incoming_message(xqsua_call &call, xqsip_rx_data *request);

/// The event has brought the final status of a MESSAGE of ours.
void on_message_result(const xqsua_call &call, const xqsip_event &event);

} // namespace xqsua
