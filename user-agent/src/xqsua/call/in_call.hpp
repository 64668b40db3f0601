// What can be done within a call: new offers, transfer, messages and DTMF. Ids, settings and message data are as in
// record/call.hpp.
#pragma once

#include <xqsua/call/record/call.hpp>

// These three give XQSIP_ESESSIONSTATE unless the call is confirmed.

xq_status xqsua_call_hold(xqsua_call_id id, const xqsua_msg_data *msg_data);
/// The one option is XQSUA_CALL_UPDATE_CONTACT.
xq_status xqsua_call_set_hold(xqsua_call_id id, unsigned options, const xqsua_msg_data *msg_data);
/// A call that we hold stays held unless the setting has XQSUA_CALL_UNHOLD.
xq_status xqsua_call_reinvite2(xqsua_call_id id, const xqsua_call_setting *setting, const xqsua_msg_data *msg_data);

/// The same with UPDATE, which an early call can send too.
xq_status xqsua_call_update2(xqsua_call_id id, const xqsua_call_setting *setting, const xqsua_msg_data *msg_data);

/// Asks the peer to call the destination (RFC 3515). Its progress goes to on_call_transfer_status.
xq_status xqsua_call_xfer(xqsua_call_id id, xq_str destination, const xqsua_msg_data *msg_data);

/// The peer need not require Replaces of the party that it calls.
inline constexpr unsigned XQSUA_XFER_NO_REQUIRE_REPLACES = 1;

/// Asks the peer to take our place in another call (RFC 3891).
xq_status xqsua_call_xfer_replaces(xqsua_call_id id, xqsua_call_id replaced, unsigned options,
                                   const xqsua_msg_data *msg_data);

/// An empty MIME type means "text/plain". Once this has succeeded, the result goes to on_im_status, with the user data;
/// a failure is told by the status alone.
xq_status xqsua_call_send_im(xqsua_call_id id, xq_str mime_type, xq_str content, const xqsua_msg_data *msg_data,
                             void *user_data);
xq_status xqsua_call_send_typing_ind(xqsua_call_id id, bool is_typing, const xqsua_msg_data *msg_data);

/// A request of any method. Its progress goes to on_call_tsx_state.
xq_status xqsua_call_send_request(xqsua_call_id id, xq_str method, const xqsua_msg_data *msg_data);

/// Queues the digits as telephone events (RFC 2833); XQ_EINVALIDOP while the call has no audio stream.
xq_status xqsua_call_dial_dtmf(xqsua_call_id id, xq_str digits);
