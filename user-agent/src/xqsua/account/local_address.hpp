// Which of our addresses an account shows to a peer, in Contact and Via.
#pragma once

#include <xqsip/transport/transport_manager.hpp>
#include <xqsua/core/ids.hpp>

struct xqsua_acc;

struct xqsua_local_addr : xqsip_local_addr {
    xqsip_transport_type type = XQSIP_TRANSPORT_UNSPECIFIED;
    bool secure = false;
};

/// The address towards the account's first proxy, or without one towards the target. Its host is in the pool. Over TCP
/// this may connect. XQ_EINVAL for an invalid account, XQSIP_ENOROUTESET for a target that only a proxy could reach.
[[nodiscard]] xq_status xqsua_acc_get_uac_addr(xqsua_acc_id id, xq_pool *pool, xq_str target, xqsua_local_addr *out);

namespace xqsua {

/// The address towards a next hop, which for a client over TCP may be that of the connection. Under the library's lock.
[[nodiscard]] xq_status find_local_address(const xqsua_acc &account, xq_pool *pool, const xqsip_uri *next_hop,
                                           bool as_client, xqsua_local_addr *out);

/// The URI of the first Route header, or without one the target.
const xqsip_uri *next_hop(const xqsip_hdr_list &routes, const xqsip_uri *target);

} // namespace xqsua
