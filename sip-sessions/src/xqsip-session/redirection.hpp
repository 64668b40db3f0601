// A caller's way through the targets of 3xx responses (RFC 3261 8.1.3.4), each of which its owner decides on.
#pragma once

#include <xqsip-session/invite_session.hpp>

/// Carries out a decision that on_redirected put off. `event`, which may be null, goes to the callbacks.
///
/// XQ_EINVAL for XQSIP_REDIRECT_PENDING and XQ_EINVALIDOP when no decision is pending, and nothing changes.
/// XQSIP_ESESSIONTERMINATED when the last target is rejected.
xq_status xqsip_inv_process_redirect(xqsip_inv_session *inv, xqsip_redirect_op decision, xqsip_event *event = nullptr);
