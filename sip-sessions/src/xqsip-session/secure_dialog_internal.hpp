// Keeps a dialog that began with a sips URI on sips (RFC 5630).
#pragma once

#include <xqsip-session/invite_internal.hpp>

namespace xqsip::inv {

/// Whether the Contact and the first Record-Route keep a dialog on secure transports (RFC 5630 5.1).
bool stays_secure(const xqsip_rx_data &rdata);
[[nodiscard]] xqsip_hdr *create_sips_warning(xq_pool *pool, const xqsip_endpoint *endpoint);
/// False when the event's message would make a secure dialog insecure. A request has then been refused, and for a 2xx
/// the session is being ended.
bool check_secure_dialog(xqsip_inv_session &inv, xqsip_event &event);

} // namespace xqsip::inv
