// Placing a call: its dialog at once, and its INVITE as soon as the media is ready.
#pragma once

#include <xqsua/call/record/record.hpp>

namespace xqsua {

struct call_order {
    xqsua_acc_id account = XQSUA_INVALID_ID;
    xq_str destination;
    xqsua_call_setting setting;
    void *user_data = nullptr;
    /// May be null.
    const xqsua_msg_data *msg_data = nullptr;
    /// Null, or the subscription of the REFER that asks for the call, whose dialog is held.
    xqsip_evsub *transferor = nullptr;
};

/// The body of xqsua_call_make_call. Failures are logged.
xq_status place_call(const call_order &order, xqsua_call_id *id);

} // namespace xqsua
