// The Replaces header (RFC 3891), with which a new INVITE asks to take the place of a dialog.
#pragma once

#include <xqsip/dialog/dialog.hpp>

struct xqsip_replaces_hdr : xqsip_hdr {
    static const xqsip_hdr_vptr operations;
    xq_str call_id;
    /// The local tag of whoever receives the header.
    xq_str to_tag;
    xq_str from_tag;
    bool early_only = false;
    xqsip_param_list other_params;
};

[[nodiscard]] xqsip_replaces_hdr *xqsip_replaces_hdr_create(xq_pool *pool);

/// Registers the header and announces "replaces"; further calls do nothing until the endpoint is destroyed.
[[nodiscard]] xq_status xqsip_replaces_init_module(xqsip_endpoint *endpoint);

/// Finds the dialog that an INVITE may replace. Success leaves `*replaced` empty when the INVITE has no Replaces
/// header. A refusal gives the status of its code and, unless `response` is null, the response to send.
///
/// It never waits for the dialog, so it is safe under a lock that callbacks take. XQ_EBUSY means that another thread
/// holds the dialog: release that lock, yield and ask again.
[[nodiscard]] xq_status xqsip_replaces_verify_request(const xqsip_rx_data *invite, xqsip::locked_dialog *replaced,
                                                      xqsip_tx_data **response);
