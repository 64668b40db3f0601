// Learning our public address from the registrar, which writes where a request came from into its Via (RFC 3581).
#pragma once

#include <xq/str.hpp>

struct xqsip_rx_data;
struct xqsip_transport;
struct xqsua_acc;

namespace xqsua {

/// Takes note of that address for Via and SDP, as far as the account allows. When the registered Contact should follow
/// it too, returns the new one, in the response's pool, and else nothing. `method`, of xqsua_contact_rewrite_method, is
/// how the caller would go about that; 0 for not at all. Under the library's lock.
xq_str learn_public_address(xqsua_acc &account, const xqsip_rx_data *response, unsigned method);

/// Forgets a Via address that was learnt over the transport, which is about to go: the next connection has another
/// mapping, and may well be given the same memory. Under the library's lock.
void forget_via_of(xqsua_acc &account, const xqsip_transport *transport);

} // namespace xqsua
