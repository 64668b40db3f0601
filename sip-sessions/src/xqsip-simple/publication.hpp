// The publication client (RFC 3903): keeps the state of one event at one server, answers challenges, and refreshes.
//
// Any thread may call. The client has a lock of its own, which it never holds while it calls its owner or sends, so the
// owner may call with its own locks held and take them again in the callback.
#pragma once

#include <xqsip/auth/client_session.hpp>
#include <xqsip/endpoint/endpoint.hpp>

struct xqsip_publishc;

/// An interval that is left to the server, or not known.
inline constexpr std::int32_t XQSIP_PUBC_EXPIRATION_NOT_SPECIFIED = -1;

struct xqsip_publishc_opt {
    /// A PUBLISH that is sent while another is under way waits for it, instead of being refused.
    bool queue_request = true;
};

constexpr xqsip_publishc_opt xqsip_publishc_opt_default()
{
    return {};
}

/// The outcome of a PUBLISH, valid during the callback.
struct xqsip_publishc_cbparam {
    xqsip_publishc *pubc = nullptr;
    void *token = nullptr;
    /// Success whenever a transaction ended, even by a time-out. Else why a retry or a refresh could not be sent.
    xq_status status = XQ_SUCCESS;
    int code = 0;
    xq_str reason;
    /// Null when no response came.
    xqsip_rx_data *rdata = nullptr;
    /// Seconds that the publication lasts; known only from a 2xx, and only with automatic refresh.
    std::int32_t expiration = XQSIP_PUBC_EXPIRATION_NOT_SPECIFIED;
    /// The PUBLISH carried SIP-If-Match, so after a 412 a fresh one has a chance.
    bool had_entity_tag = false;
};

/// Runs on a polling thread, or inside xqsip_publishc_send when the send fails at once. It may destroy the client.
using xqsip_publishc_cb = void (*)(const xqsip_publishc_cbparam &param);

[[nodiscard]] xq_status xqsip_publishc_create(xqsip_endpoint *endpoint, const xqsip_publishc_opt &options, void *token,
                                              xqsip_publishc_cb callback, xqsip_publishc **out);

/// Drops the requests that wait. No callback begins after this, though one that another thread has entered runs to its
/// end. A PUBLISH that is under way goes on, but a challenge to it is no longer answered.
xq_status xqsip_publishc_destroy(xqsip_publishc *pubc);

/// Copies the texts. XQSIP_EINVALIDURI for one that does not parse, XQ_EINVAL for an empty one or an `expires` of 0.
[[nodiscard]] xq_status xqsip_publishc_init(xqsip_publishc *pubc, xq_str event, xq_str target_uri, xq_str from_uri,
                                            xq_str to_uri, std::int32_t expires);

// Each builds a PUBLISH without a body for xqsip_publishc_send, and stops a refresh that is scheduled.
[[nodiscard]] xq_status xqsip_publishc_publish(xqsip_publishc *pubc, bool auto_refresh, xqsip_tx_data **out);
[[nodiscard]] xq_status xqsip_publishc_unpublish(xqsip_publishc *pubc, xqsip_tx_data **out);

/// Consumes the caller's reference whatever the outcome. While another PUBLISH is under way or being reported, it gives
/// XQ_EPENDING when the request is queued and XQ_EBUSY when it is refused. Any other failure may also have been told to
/// the callback.
[[nodiscard]] xq_status xqsip_publishc_send(xqsip_publishc *pubc, xqsip_tx_data *request);

// Everything below copies what it is given.

/// XQ_EINVAL for none.
xq_status xqsip_publishc_set_credentials(xqsip_publishc *pubc, std::span<const xqsip_cred_info> credentials);
xq_status xqsip_publishc_set_route_set(xqsip_publishc *pubc, const xqsip_hdr_list &routes);
/// As xqsip_tx_data_set_via_sent_by for each request; an empty host clears it.
xq_status xqsip_publishc_set_via_sent_by(xqsip_publishc *pubc, const xqsip_host_port &address,
                                         const xqsip_transport *transport);
