// The session's side of following a redirection.
#pragma once

#include <xqsip-session/invite_internal.hpp>

namespace xqsip::inv {

/// Marks the current target as failed and offers the next ones to the owner. False when none is left to try.
bool try_next_target(xqsip_inv_session &inv, int code, xq_str reason, xqsip_event *event);
/// Ends the wait for the owner's decision, if there is one.
void end_pending_redirect(xqsip_inv_session &inv);

} // namespace xqsip::inv
