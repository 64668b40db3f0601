// Everything above the transports plugs into the endpoint as a module.
#pragma once

#include <xq/array.hpp>
#include <xq/status.hpp>
#include <xqsip/transport/limits.hpp>

struct xqsip_endpoint;
struct xqsip_event;
struct xqsip_rx_data;
struct xqsip_transaction;
struct xqsip_tx_data;

/// Received messages go from small numbers to large ones, and sent messages the other way.
enum xqsip_module_priority {
    /// Prints outgoing messages: modules above it may still change them, those below see the text.
    XQSIP_MOD_PRIORITY_TRANSPORT_LAYER = 8,
    XQSIP_MOD_PRIORITY_TSX_LAYER = 16,
    XQSIP_MOD_PRIORITY_UA_LAYER = 32,
    XQSIP_MOD_PRIORITY_DIALOG_USAGE = 48,
    XQSIP_MOD_PRIORITY_APPLICATION = 64,
};

/// A static record of its owner's. Any operation may be null, and several threads may run the `on_` ones at once.
struct xqsip_module {
    /// "mod-" and its role.
    xq_str name;
    /// Its slot in every xqsip_mod_data; -1 while it is not registered.
    int id = -1;
    int priority = XQSIP_MOD_PRIORITY_APPLICATION;

    xq_status (*load)(xqsip_endpoint *endpoint) = nullptr;
    xq_status (*start)() = nullptr;
    xq_status (*stop)() = nullptr;
    xq_status (*unload)() = nullptr;

    /// True takes the message, and later modules do not see it.
    bool (*on_rx_request)(xqsip_rx_data *rdata) = nullptr;
    bool (*on_rx_response)(xqsip_rx_data *rdata) = nullptr;
    /// A failure stops the send.
    xq_status (*on_tx_request)(xqsip_tx_data *tdata) = nullptr;
    xq_status (*on_tx_response)(xqsip_tx_data *tdata) = nullptr;

    /// For the user of a transaction and the usages of its dialog, with the transaction locked.
    void (*on_tsx_state)(xqsip_transaction *tsx, xqsip_event *event) = nullptr;
};

namespace xqsip {

/// Modules by rising priority number.
using module_list = xq::fixed_vector<xqsip_module *, XQSIP_MAX_MODULE>;

/// Inserts behind those of the same priority; false when the list is full.
bool insert_by_priority(module_list &modules, xqsip_module *module);

/// What the module keeps in a record's slots; null while the module is not registered.
template <class Data>
Data *data_of(const xqsip_module &module, const xqsip_mod_data &slots)
{
    return module.id < 0 ? nullptr : static_cast<Data *>(slots[static_cast<std::size_t>(module.id)]);
}

} // namespace xqsip
