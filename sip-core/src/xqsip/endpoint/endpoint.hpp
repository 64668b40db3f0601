// The SIP endpoint: the timer heap and I/O queue on which all signalling runs, the transports, the resolver and the
// modules. Any number of threads may run its event loop.
#pragma once

#include <xqsip/endpoint/module.hpp>
#include <xqsip/endpoint/resolver.hpp>
#include <xqsip/message/errors.hpp>
#include <xqsip/message/settings.hpp>
#include <xqsip/transport/transport_manager.hpp>

#include <optional>

/// An empty name means the host's.
[[nodiscard]] xq_status xqsip_endpt_create(xq_pool_factory *factory, xq_str name, xqsip_endpoint **out);
/// Stops every module and then unloads every module, from the largest priority number down, and closes every
/// transport. Nobody may be running the event loop.
void xqsip_endpt_destroy(xqsip_endpoint *endpoint);

/// NUL-terminated.
xq_str xqsip_endpt_name(const xqsip_endpoint *endpoint);
xq_ioqueue *xqsip_endpt_get_ioqueue(const xqsip_endpoint *endpoint);
xq_timer_heap *xqsip_endpt_get_timer_heap(const xqsip_endpoint *endpoint);
xqsip_tpmgr *xqsip_endpt_get_tpmgr(const xqsip_endpoint *endpoint);

/// Runs the timers that are due, then waits for I/O until the next one is, or `max_wait` has passed. `count`, which may
/// be null, gets the number of timers and events.
xq_status xqsip_endpt_handle_events(xqsip_endpoint *endpoint, std::optional<xq_time_val> max_wait,
                                    unsigned *count = nullptr);

/// Cancels the entry if it is scheduled, and schedules it with that id and a reference to its owner's group lock, which
/// may be null. <xq/timer.hpp> shows how the callback begins.
xq_status xqsip_endpt_schedule_timer(xqsip_endpoint *endpoint, xq_timer_entry *entry, xq_time_val delay, int id,
                                     xq_group_lock *owner);
/// Also sets the id to 0, so that a callback that is already on its way finds nothing to claim.
void xqsip_endpt_cancel_timer(xqsip_endpoint *endpoint, xq_timer_entry *entry);

/// Null when there is no memory. A pool that cannot grow throws.
[[nodiscard]] xq_pool *xqsip_endpt_create_pool(xqsip_endpoint *endpoint, const char *name, std::size_t initial_size,
                                               std::size_t increment);
void xqsip_endpt_release_pool(xqsip_endpoint *endpoint, xq_pool *pool);

/// Gives the module its id, loads and starts it. XQ_EEXISTS for a name that is taken, XQ_ETOOMANY for a 33rd module.
/// Neither this nor the next may be called from a module's operation.
[[nodiscard]] xq_status xqsip_endpt_register_module(xqsip_endpoint *endpoint, xqsip_module *module);
/// Stops and unloads it; XQ_ENOTFOUND when it is not registered.
xq_status xqsip_endpt_unregister_module(xqsip_endpoint *endpoint, xqsip_module *module);

/// Where among the modules a message starts.
struct xqsip_process_rdata_param {
    int start_prio = 0;
    const xqsip_module *start_mod = nullptr;
    /// How many to pass over from there.
    unsigned idx_after_start = 0;
    bool silent = false;
};

/// Offers the message to the modules until one takes it; XQ_ENOTFOUND for a start module that is not registered.
/// `handled` may be null.
xq_status xqsip_endpt_process_rx_data(xqsip_endpoint *endpoint, xqsip_rx_data *rdata,
                                      const xqsip_process_rdata_param &param, bool *handled);

/// Appends copies to the endpoint's Accept, Allow or Supported header; XQ_ETOOMANY, and no change, when they do not
/// fit. Capabilities are added during start-up and read under no lock.
xq_status xqsip_endpt_add_capability(xqsip_endpoint *endpoint, xqsip_hdr_type type, std::span<const xq_str> values);
/// Null while it has no value.
const xqsip_generic_array_hdr *xqsip_endpt_get_capability(const xqsip_endpoint *endpoint, xqsip_hdr_type type);
/// In any letter case.
bool xqsip_endpt_has_capability(const xqsip_endpoint *endpoint, xqsip_hdr_type type, xq_str token);

/// What every new request starts with: Max-Forwards.
const xqsip_hdr_list &xqsip_endpt_get_request_headers(const xqsip_endpoint *endpoint);

using xqsip_endpt_exit_callback = void (*)(xqsip_endpoint *endpoint);

/// The callbacks run in the order in which they were added, when transports and timers are gone.
xq_status xqsip_endpt_atexit(xqsip_endpoint *endpoint, xqsip_endpt_exit_callback callback);

/// A DNS resolver on the endpoint's timer heap and I/O queue.
[[nodiscard]] xq_status xqsip_endpt_create_resolver(xqsip_endpoint *endpoint, xq_dns_resolver **out);
/// The endpoint destroys it in the end.
xq_status xqsip_endpt_set_resolver(xqsip_endpoint *endpoint, xq_dns_resolver *dns);
/// As xqsip_resolve.
void xqsip_endpt_resolve(xqsip_endpoint *endpoint, xq_pool *pool, const xqsip_host_info &target, void *token,
                         xqsip_resolver_callback callback);

/// As xqsip_tpmgr_acquire_transport.
[[nodiscard]] xq_status xqsip_endpt_acquire_transport(xqsip_endpoint *endpoint, xqsip_transport_type type,
                                                      const xq_sockaddr &remote, const xqsip_tpselector &selector,
                                                      xqsip_transport **out);
/// As xqsip_tx_data_create.
[[nodiscard]] xq_status xqsip_endpt_create_tdata(xqsip_endpoint *endpoint, xqsip_tx_data **out);

/// Logs the text, followed by the status and its text, at level 1.
[[gnu::format(printf, 3, 4)]] void xqsip_endpt_log_error(const char *sender, xq_status status, const char *format, ...);

/// At level 3.
void xqsip_endpt_dump(xqsip_endpoint *endpoint, bool detail);
