// Builds requests and responses. Each comes in a new tx data, with one reference for the caller; running out of memory
// gives XQ_ENOMEM.
#pragma once

#include <xqsip/endpoint/endpoint.hpp>

/// A branch that starts with this is unique, and identifies its transaction (RFC 3261 8.1.1.7).
inline constexpr xq_str XQSIP_BRANCH_COOKIE = "z9hG4bK";

/// A request's parts as text.
struct xqsip_request_text {
    xq_str target;
    xq_str from;
    xq_str to;
    /// Empty for none.
    xq_str contact;
    /// Empty for a new one.
    xq_str call_id;
    /// Negative for a random one.
    std::int32_t cseq = -1;
    /// Of type text/plain; empty for none.
    xq_str body;
};

/// The same as records, which are copied.
struct xqsip_request_headers {
    const xqsip_uri *target = nullptr;
    const xqsip_fromto_hdr *from = nullptr;
    const xqsip_fromto_hdr *to = nullptr;
    const xqsip_contact_hdr *contact = nullptr;
    const xqsip_cid_hdr *call_id = nullptr;
    std::int32_t cseq = -1;
    xq_str body;
};

/// The request has Max-Forwards, a From tag and a Via that is filled in when it is sent. The target's header parameters
/// become headers, as far as xqsip::may_come_from_uri allows and except in an ACK or a CANCEL. XQSIP_EINVALIDREQURI for
/// a target that does not parse, XQSIP_EINVALIDHDR for such a header.
[[nodiscard]] xq_status xqsip_endpt_create_request(xqsip_endpoint *endpoint, const xqsip_method &method,
                                                   const xqsip_request_text &text, xqsip_tx_data **out);
[[nodiscard]] xq_status xqsip_endpt_create_request_from_hdr(xqsip_endpoint *endpoint, const xqsip_method &method,
                                                            const xqsip_request_headers &parts, xqsip_tx_data **out);

/// An empty reason means the code's own. XQ_EINVAL for a code outside 100 to 699, XQ_EINVALIDOP for an ACK. Of a
/// malformed request, which has its top Via, the Call-ID, From, To and CSeq that it lacks are left out.
[[nodiscard]] xq_status xqsip_endpt_create_response(xqsip_endpoint *endpoint, const xqsip_rx_data *request, int code,
                                                    xq_str reason, xqsip_tx_data **out);

/// The ACK of a final response other than 2xx (RFC 3261 17.1.1.3).
[[nodiscard]] xq_status xqsip_endpt_create_ack(xqsip_endpoint *endpoint, const xqsip_tx_data *invite,
                                               const xqsip_rx_data *response, xqsip_tx_data **out);
/// A CANCEL that goes to the very server that got the INVITE (RFC 3261 9.1).
[[nodiscard]] xq_status xqsip_endpt_create_cancel(xqsip_endpoint *endpoint, const xqsip_tx_data *invite,
                                                  xqsip_tx_data **out);

namespace xqsip {

/// Appends copies of the headers to the message and gives it a copy of the body. Either may be null.
xq_status add_content(xqsip_tx_data *tdata, const xqsip_hdr_list *headers, const xqsip_msg_body *body);

/// A copy of the reason in the pool, or the code's own when it is empty.
xq_str reason_or_default(xq_pool *pool, int code, xq_str reason);

/// The first contact of a Contact header's value, all of it in the pool; null when the text does not parse.
xqsip_contact_hdr *parse_contact(xq_pool *pool, xq_str text);

/// False for the headers that frame or identify a message, which a URI must not be able to plant (RFC 3261 19.1.5),
/// and for a name that is no token.
bool may_come_from_uri(xq_str header_name);

/// The top Via of a request. One without a Via gets it first, and a Via without a branch a new one.
xqsip_via_hdr *ensure_via_branch(xqsip_tx_data *request);

/// Puts copies of the Route headers right behind the request's Via, or first when it has none.
void insert_route_set(xqsip_tx_data *request, const xqsip_hdr_list &routes);

/// Readies a request that has been sent for a new transaction: without its branch and any strict router's rewrite.
void prepare_resend(xqsip_tx_data *request);

} // namespace xqsip
