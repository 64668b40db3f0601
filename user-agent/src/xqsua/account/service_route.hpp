// Service-Route (RFC 3608): the proxies through which the registrar wants the account's requests to go.
#pragma once

struct xqsip_rx_data;
struct xqsua_acc;

namespace xqsua {

/// Puts those of a 2xx behind the account's own proxies. A response that has none, or any that is unusable, changes
/// nothing. Under the library's lock.
void update_service_route(xqsua_acc &account, const xqsip_rx_data *response);

} // namespace xqsua
