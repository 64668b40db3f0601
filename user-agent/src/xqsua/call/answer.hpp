// Answering an incoming call, which must wait for its media. The call is held, and failures are logged.
#pragma once

#include <xqsua/call/record/record.hpp>

namespace xqsua {

/// Starts on the transports of our first SDP: the answer to the INVITE's offer, or else an offer.
///
/// After success, describe_callee_media is next. XQ_EPENDING means that it will be called once they are ready, followed
/// by the answers that have waited, or that the call will be refused then.
media_result prepare_callee_media(xqsua_call &call);

/// Gives the session that SDP, and checks that it fits the offer.
media_result describe_callee_media(xqsua_call &call);

/// The body of xqsua_call_answer.
xq_status answer_call(xqsua_call &call, int code, xq_str reason = {}, const xqsua_msg_data *msg_data = nullptr);

} // namespace xqsua
