// The Contact that an account registers, and the SIP outbound (RFC 5626) that it may ask for. All of this needs the
// library's lock, and the account its registration client.
#pragma once

#include <xq/status.hpp>

struct xqsip_rx_data;
struct xqsua_acc;

namespace xqsua {

/// From the account's settings, in the pool. A failure is logged.
[[nodiscard]] xq_status generate_contact(const xqsua_acc &account, xq_pool *pool, xq_str *contact);

/// Makes the Contact the account's, and returns it as a REGISTER carries it: as it is, or extended in the pool.
xq_str adopt_contact(xqsua_acc &account, xq_pool *pool, xq_str contact);

/// Gives the client a Contact made from the account's present settings, for its next REGISTER.
[[nodiscard]] xq_status renew_contact(xqsua_acc &account);

/// Gives the client its Supported header, once, when the Contact asks for SIP outbound.
void announce_outbound(xqsua_acc &account, xq_pool *pool);

/// Takes note of whether the registrar's 2xx grants it.
void note_outbound_answer(xqsua_acc &account, const xqsip_rx_data *response);

} // namespace xqsua
