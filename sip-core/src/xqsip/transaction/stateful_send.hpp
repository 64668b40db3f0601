// Requests and answers in one call, for code that is no transaction user itself.
#pragma once

#include <xqsip/transaction/transaction.hpp>

/// The TSX_STATE event that brought the final status code. The transaction is locked; `event->rdata` is the response,
/// or null after a time-out or a transport failure.
using xqsip_endpt_send_callback = void (*)(void *token, xqsip_event *event);

/// Sends through a new transaction, consuming the caller's reference whatever the outcome. `timeout_ms` must be -1 or
/// positive, though the transaction's own timers decide.
///
/// The callback, which may be null, runs exactly once when a transaction could be made, and else not at all. So a
/// failure that is known at once, such as a missing transport, is told to it and then also returned.
[[nodiscard]] xq_status xqsip_endpt_send_request_stateful(xqsip_endpoint *endpoint, xqsip_tx_data *request,
                                                          int timeout_ms, void *token,
                                                          xqsip_endpt_send_callback callback);

/// Answers through a new transaction, which absorbs repeats of the request. An empty reason means the code's own;
/// headers and body are copied. Every pointer but endpoint and request may be null.
xq_status xqsip_endpt_respond_stateful(xqsip_endpoint *endpoint, xqsip_module *user, xqsip_rx_data *request, int code,
                                       xq_str reason = {}, const xqsip_hdr_list *headers = nullptr,
                                       const xqsip_msg_body *body = nullptr, xqsip::locked_tsx *out = nullptr);

/// Answers once and remembers nothing; XQ_EINVALIDOP for a request that has a transaction.
xq_status xqsip_endpt_respond_stateless(xqsip_endpoint *endpoint, xqsip_rx_data *request, int code, xq_str reason = {},
                                        const xqsip_hdr_list *headers = nullptr, const xqsip_msg_body *body = nullptr);

namespace xqsip {

/// Sends a new transaction's first message. Nothing else would ever end one whose send failed, so that is terminated.
[[nodiscard]] xq_status send_or_terminate(xqsip_transaction *tsx, tdata_ref message);

} // namespace xqsip
