// Keeps a NAT's mapping towards the registrar open between registrations, over UDP on IPv4. Under the library's lock.
#pragma once

struct xqsip_rx_data;
struct xqsua_acc;

namespace xqsua {

/// Starts afresh, towards the server that has accepted a REGISTER with this response.
void start_keep_alive(xqsua_acc &account, const xqsip_rx_data *response);

/// Follows the account's new settings. False when they want a keep-alive and there is none to go on with.
bool reschedule_keep_alive(xqsua_acc &account);

void stop_keep_alive(xqsua_acc &account);

} // namespace xqsua
