// "mod-tsx-layer": the table of live transactions, which takes the messages that belong to them. There is one in a
// process. Its mutex is never held while a transaction's lock is awaited.
#pragma once

#include <xqsip/transaction/transaction.hpp>

/// Registers "mod-tsx-layer" and "mod-stateful-util"; XQ_EINVALIDOP the second time. When the endpoint stops them,
/// every transaction ends with 503.
[[nodiscard]] xq_status xqsip_tsx_layer_init_module(xqsip_endpoint *endpoint);

/// The key, in the pool, under which a transaction of that role and method would take the message (RFC 3261 17.1.3,
/// 17.2.3). With the method INVITE, a CANCEL gives the key of what it cancels.
[[nodiscard]] xq_status xqsip_tsx_create_key(xq_pool *pool, xqsip_role role, const xqsip_method &method,
                                             const xqsip_rx_data *rdata, xq_str *key);

/// Waits for the transaction's lock; empty when there is none with that key.
xqsip::locked_tsx xqsip_tsx_layer_find_tsx(xq_str key);
/// The same for the server INVITE transaction that a received CANCEL names by its branch (RFC 3261 9.2).
xqsip::locked_tsx xqsip_tsx_layer_find_cancelled(const xqsip_rx_data *cancel);

/// The transaction that has taken or been made for the message, or null.
xqsip_transaction *xqsip_rdata_get_tsx(const xqsip_rx_data *rdata);

unsigned xqsip_tsx_layer_get_tsx_count();
/// At level 3.
void xqsip_tsx_layer_dump(bool detail);
