// The SIP transports that the application creates. They last until the library is destroyed.
#pragma once

#include <xqsip/message/headers.hpp>
#include <xqsip/transport/transport.hpp>
#include <xqsua/core/ids.hpp>
#include <xqsua/core/transport_config.hpp>

/// The texts are the transport's.
struct xqsua_transport_info {
    xqsua_transport_id id = XQSUA_INVALID_ID;
    xqsip_transport_type type = XQSIP_TRANSPORT_UNSPECIFIED;
    xq_str type_name;
    xq_str info;
    /// Of xqsip_transport_flag.
    unsigned flag = 0;
    xq_sockaddr local_addr;
    /// The published address.
    xqsip_host_port local_name;
    xqsip_host_port remote_name;
    /// 0 for a listener.
    unsigned usage_count = 0;
};

/// A UDP socket or a TCP listener, of either family; XQSIP_EUNSUPTRANSPORT for any other type. For UDP it waits for the
/// STUN server, if any, so it must not be called from a callback. `id` may be null.
[[nodiscard]] xq_status xqsua_transport_create(xqsip_transport_type type, const xqsua_transport_config &config,
                                               xqsua_transport_id *id);

/// XQ_EINVAL for an id that names none, XQ_EINVALIDOP for an IPv6 transport.
xq_status xqsua_transport_get_info(xqsua_transport_id id, xqsua_transport_info *info);

namespace xqsua {

struct transport_slot {
    xqsip_transport_type type = XQSIP_TRANSPORT_UNSPECIFIED;
    xqsip_host_port published;
    /// The application has chosen that address, so no interface's takes its place.
    bool published_is_chosen = false;
    /// The UDP transport or the TCP listener.
    xqsip_tpselector selector;
};

// Under the library's lock.

/// Null for an id that names none.
const transport_slot *find_transport(xqsua_transport_id id);
/// The one that the id names, else the first of that type, else null.
const transport_slot *find_transport(xqsua_transport_id id, xqsip_transport_type type);
/// What pins messages to that transport; empty for an id that names none.
xqsip_tpselector transport_selector(xqsua_transport_id id);

/// Passes on every transport's changes: to the application, to the stack, and then a disconnection to the function.
void watch_transports(void (*on_disconnected)(xqsip_transport *transport));

/// Once the endpoint has destroyed them.
void forget_transports();

} // namespace xqsua
