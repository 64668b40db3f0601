// The endpoint's record, for the files that share it.
#pragma once

#include <xq/lock_guard.hpp>
#include <xq/log.hpp>
#include <xqsip/endpoint/endpoint.hpp>

namespace xqsip {

inline constexpr const char *endpoint_sender = "sip_endpoint";

struct exit_callback : xq_list_node {
    xqsip_endpt_exit_callback run = nullptr;
};

// The transport manager's callbacks.
void on_rx_msg(xqsip_endpoint *endpoint, xq_status status, xqsip_rx_data *rdata);
xq_status on_tx_msg(xqsip_endpoint *endpoint, xqsip_tx_data *tdata);

/// Tells the sender of a request that cannot be delivered why, statelessly, where it can: when the request was given
/// with XQSIP_EINVALIDMSG, XQSIP_EMISSINGHDR or XQSIP_EMSGTOOLONG (which did not fit the buffer), has its top Via and
/// is no ACK.
void answer_undeliverable(xqsip_endpoint *endpoint, xq_status status, const xqsip_rx_data &rdata);

/// Stops every module and then unloads every module.
void shut_down_modules(xqsip_endpoint *endpoint);

} // namespace xqsip

struct xqsip_endpoint {
    xq_pool *pool = nullptr;
    xq_str name;
    bool parser_started = false;
    xq_timer_heap *timer_heap = nullptr;
    xq_ioqueue *ioqueue = nullptr;
    xqsip_tpmgr *tpmgr = nullptr;
    xqsip_resolver *resolver = nullptr;
    xqsip_hdr_list request_headers;

    /// Read-locked around every module's `on_rx_` and `on_tx_` operation, and again when one of those sends.
    xq_rwmutex *module_lock = nullptr;
    xqsip::module_list modules;
    xqsip_module print_module;

    /// Guards the pool, once the endpoint is made, and what grows in it.
    xq_mutex mutex;
    xqsip_hdr_list capabilities;
    xq_list<xqsip::exit_callback> exit_callbacks;
};
