// For the author of an event package. A package is a module without operations, whose id names the slot in which it
// keeps its record for each subscription. It hands the user's callbacks on, with defaults of its own in the gaps.
#pragma once

#include <xqsip-simple/subscription.hpp>

namespace xqsip {

/// Registers the module and its package, or neither. XQ_EINVALIDOP when the module is registered already.
[[nodiscard]] xq_status register_event_package(xqsip_endpoint *endpoint, xqsip_module *module, xq_str event_name,
                                               std::int32_t default_expires, std::span<const xq_str> accepted_types);

/// Null for null, and for a subscription of another package.
template <class Record>
Record *package_record(const xqsip_evsub *sub, const xqsip_module &module)
{
    return sub ? static_cast<Record *>(xqsip_evsub_get_mod_data(sub, module.id)) : nullptr;
}

/// `release` is called exactly once, when the subscription has ended and its user has been told, or would have been.
void release_on_end(xqsip_evsub *sub, void (*release)(xqsip_evsub *sub));

/// Sends a SUBSCRIBE from a timer. When that fails no timer is left, so the subscription ends with "timeout".
void resubscribe(xqsip_evsub *sub, std::int32_t expires);

/// Sends what `build`, which takes the out parameter of a request, has built.
template <class Build>
xq_status build_and_send(xqsip_evsub *sub, Build &&build)
{
    xqsip_tx_data *request = nullptr;
    XQ_TRY(build(&request));
    return xqsip_evsub_send_request(sub, request);
}

} // namespace xqsip
