// Session descriptions as the bodies of SIP messages: of type application/sdp, or as the first such part of a
// multipart/mixed or multipart/alternative body.
#pragma once

#include <xqmedia/sdp/session.hpp>
#include <xqsip/transport/rx_data.hpp>

struct xqsip_rdata_sdp_info {
    /// Empty when the message has no SDP.
    xq_str body;
    /// Of parsing, and of validating without strictness.
    xq_status sdp_err = XQ_SUCCESS;
    /// Null when there is none or it is faulty.
    xqmedia_sdp_session *sdp = nullptr;
};

/// Parses the first time that it is asked. The result lives as long as the rx data.
const xqsip_rdata_sdp_info &xqsip_rdata_get_sdp_info(xqsip_rx_data *rdata);

/// A body that holds a copy of the description, and prints it when the message is printed.
[[nodiscard]] xqsip_msg_body *xqsip_sdp_body_create(xq_pool *pool, const xqmedia_sdp_session *sdp);

/// The description in a message of ours that was given such a body, or null.
const xqmedia_sdp_session *xqsip_msg_get_sdp(const xqsip_msg *msg);
