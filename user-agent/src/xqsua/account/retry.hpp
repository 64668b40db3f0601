// Registering again after a failure.
#pragma once

struct xqsip_transport;
struct xqsua_acc;

namespace xqsua {

/// Does nothing for an account that does not want to be registered, or not to retry. Under the library's lock.
void schedule_retry(xqsua_acc &account);

/// Retries the registrations that went over the transport: the registrar cannot reach them any more. Under any lock.
void on_transport_disconnected(xqsip_transport *transport);

} // namespace xqsua
