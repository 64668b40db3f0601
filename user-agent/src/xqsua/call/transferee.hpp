// Being transferred (RFC 3515): a REFER in one call makes another, whose progress is reported back. The calls are held.
#pragma once

#include <xqsua/call/record/record.hpp>

namespace xqsua {

void on_incoming_refer(xqsua_call &call, xqsip_rx_data *refer);

// For the new call. They do nothing for one that was made for no REFER, or whose outcome has been reported.

/// The subscription may be null.
void report_progress_to(xqsua_call &call, xqsip_evsub *transferor);

/// Sends the NOTIFY that the state calls for, if any.
void report_progress(xqsua_call &call, xqsip_inv_state state, int code);

void forget_transferor(xqsua_call &call);

} // namespace xqsua
