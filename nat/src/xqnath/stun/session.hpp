// The STUN session: an endpoint without a socket. It signs and encodes what its owner sends, runs a transaction for
// each request and answers long-term challenges; it decodes, authenticates and routes what its owner receives.
//
// Every function takes the session's group lock, and the callbacks run with that held. A callback may destroy the
// session, after which every operation gives XQ_EINVALIDOP for as long as someone keeps the group lock alive.
#pragma once

#include <xq/list.hpp>
#include <xq/timer.hpp>
#include <xqnath/stun/auth.hpp>
#include <xqnath/stun/config.hpp>
#include <xqnath/stun/wire.hpp>

struct xq_stun_client_tsx;
struct xq_stun_session;

/// A message being sent. Its maker adds attributes to `msg` from `pool`; the rest is the session's.
struct xq_stun_tx_data : xq_list_node {
    xq_pool *pool = nullptr;
    xq_stun_msg *msg = nullptr;

    xq_stun_session *session = nullptr;
    xq_stun_req_cred_info auth_info;
    void *token = nullptr;
    xq::bytes packet;

    // For a request.
    xq_stun_client_tsx *client_tsx = nullptr;
    xq_sockaddr destination;
    bool retransmit = false;
    /// How many challenges lie between the owner's request and this repetition of it.
    unsigned challenge_count = 0;

    // For a cached response.
    xq_timer_entry cache_timer;
};

/// A received request. It lasts for the callback only.
struct xq_stun_rx_data {
    const xq_stun_msg *msg = nullptr;
    /// Empty when the session has no credential.
    xq_stun_req_cred_info auth_info;
};

/// A token is the owner's: the one given with a message, or with the packet that is being handled, comes back here.
struct xq_stun_session_cb {
    /// Required. The packet lasts for the call only, even when it gives XQ_EPENDING.
    xq_status (*on_send_msg)(xq_stun_session *session, void *token, xq::bytes packet,
                             const xq_sockaddr &destination) = nullptr;
    xq_status (*on_rx_request)(xq_stun_session *session, xq::bytes packet, const xq_stun_rx_data &rdata, void *token,
                               const xq_sockaddr &source) = nullptr;
    /// Once for each request that was sent. The status is 0 only for a success response; response and source are null
    /// when none came. After a challenge, `tdata` is the repeated request rather than the owner's own.
    void (*on_request_complete)(xq_stun_session *session, xq_status status, void *token, xq_stun_tx_data *tdata,
                                const xq_stun_msg *response, const xq_sockaddr *source) = nullptr;
    xq_status (*on_rx_indication)(xq_stun_session *session, xq::bytes packet, const xq_stun_msg &msg, void *token,
                                  const xq_sockaddr &source) = nullptr;
};

/// Which messages are dumped to the log at level 5.
enum xq_stun_sess_log_flag : unsigned {
    XQ_STUN_SESS_LOG_TX_REQ = 0x01,
    XQ_STUN_SESS_LOG_TX_RES = 0x02,
    XQ_STUN_SESS_LOG_TX_IND = 0x04,
    XQ_STUN_SESS_LOG_RX_REQ = 0x08,
    XQ_STUN_SESS_LOG_RX_RES = 0x10,
    XQ_STUN_SESS_LOG_RX_IND = 0x20,
    XQ_STUN_SESS_LOG_ALL = 0xffff,
};

/// `name` and `group_lock` may be null. With `fingerprint`, every message sent ends in FINGERPRINT.
[[nodiscard]] xq_status xq_stun_session_create(const xq_stun_config &cfg, const char *name,
                                               const xq_stun_session_cb &callbacks, bool fingerprint,
                                               xq_group_lock *group_lock, xq_stun_session **out);

/// Pending requests end without a report. The memory goes with the group lock.
xq_status xq_stun_session_destroy(xq_stun_session *session);

void xq_stun_session_set_user_data(xq_stun_session *session, void *user_data);
void *xq_stun_session_get_user_data(const xq_stun_session *session);
/// Empty for no SOFTWARE attribute.
void xq_stun_session_set_software_name(xq_stun_session *session, xq_str name);
/// The credential is copied; null turns authentication off.
void xq_stun_session_set_credential(xq_stun_session *session, xq_stun_auth_type type, const xq_stun_auth_cred *cred);
void xq_stun_session_set_log(xq_stun_session *session, unsigned flags);
/// Returns the previous setting.
bool xq_stun_session_use_fingerprint(xq_stun_session *session, bool use);

// Each makes a record that the caller must hand to xq_stun_session_send_msg or xq_stun_tx_data_discard.
[[nodiscard]] xq_status xq_stun_session_create_req(xq_stun_session *session, std::uint16_t method, std::uint32_t magic,
                                                   const xq_stun_tsx_id *tsx_id, xq_stun_tx_data **out);
[[nodiscard]] xq_status xq_stun_session_create_ind(xq_stun_session *session, std::uint16_t method,
                                                   xq_stun_tx_data **out);
[[nodiscard]] xq_status xq_stun_session_create_res(xq_stun_session *session, const xq_stun_rx_data &rdata,
                                                   int error_code, xq_str reason, xq_stun_tx_data **out);

/// Frees a record that was never sent.
void xq_stun_tx_data_discard(xq_stun_tx_data *tdata);

/// Takes the record, whatever the result; XQ_EPENDING is success. A request that was sent stays valid until it is
/// reported or cancelled, and one that was not is never reported. `cache_response` matters for responses only, and
/// `retransmit` for requests. XQ_EGONE when the session went during the call.
xq_status xq_stun_session_send_msg(xq_stun_session *session, void *token, bool cache_response, bool retransmit,
                                   const xq_sockaddr &destination, xq_stun_tx_data *tdata);

/// Makes a response with no attributes of the owner's, and sends it.
xq_status xq_stun_session_respond(xq_stun_session *session, const xq_stun_rx_data &rdata, int error_code, xq_str reason,
                                  void *token, bool cache_response, const xq_sockaddr &destination);

/// Ends a pending request. With `notify` it is reported with `notify_status`, which must be a failure.
xq_status xq_stun_session_cancel_req(xq_stun_session *session, xq_stun_tx_data *tdata, bool notify,
                                     xq_status notify_status);

/// As xq_stun_client_tsx_retransmit.
xq_status xq_stun_session_retransmit_req(xq_stun_session *session, xq_stun_tx_data *tdata, bool counted);

/// Handles one packet, answering a bad request with its error. Not to be called from the same session's callbacks.
/// `options` are xq_stun_decode_option bits; `parsed_length` may be null. XQ_EGONE when the session went during the
/// call.
xq_status xq_stun_session_on_rx_pkt(xq_stun_session *session, xq::bytes packet, unsigned options, void *token,
                                    std::size_t *parsed_length, const xq_sockaddr &source);

namespace xqnath {

/// Holds a record while its message is being built.
using unsent_tx_data = xq::owned<xq_stun_tx_data, xq_stun_tx_data_discard>;

} // namespace xqnath
