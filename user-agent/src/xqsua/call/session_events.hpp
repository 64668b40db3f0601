// What an INVITE session reports of its state and its transactions. Each runs with the dialog held.
#pragma once

#include <xqsip-session/invite_session.hpp>

namespace xqsua {

void on_state_changed(xqsip_inv_session *inv, xqsip_event *event);
void on_tsx_state_changed(xqsip_inv_session *inv, xqsip_transaction *tsx, xqsip_event *event);
xqsip_redirect_op on_redirected(xqsip_inv_session *inv, const xqsip_uri *target, const xqsip_event *event);

} // namespace xqsua
