// The registration client (RFC 3261 10.2): keeps one set of Contact bindings at one registrar, answers challenges and
// 423s, and refreshes.
//
// Any thread may call. The client has a lock of its own, which it never holds while it calls its owner or waits for a
// transaction, so the owner may call with its own locks held and take them again in the callbacks.
#pragma once

#include <xqsip/auth/client_session.hpp>
#include <xqsip/endpoint/endpoint.hpp>

#include <optional>

struct xqsip_regc;

inline constexpr std::size_t XQSIP_REGC_MAX_CONTACT = 10;

/// A binding time that is not known.
inline constexpr std::int32_t XQSIP_REGC_EXPIRATION_NOT_SPECIFIED = -1;

/// One refresh in this many does not come shortly before the binding expires, but at a random time up to twice as far
/// away. The binding may then lapse for a while.
inline constexpr int XQSIP_REGC_RANDOM_REFRESH_ODDS = 6;

/// The outcome of a REGISTER, valid during the callback.
struct xqsip_regc_cbparam {
    xqsip_regc *regc = nullptr;
    void *token = nullptr;
    /// Success whenever a transaction ended, even by a time-out. Else why a retry or a refresh could not be sent.
    xq_status status = XQ_SUCCESS;
    int code = 0;
    xq_str reason;
    /// Null when no response came.
    xqsip_rx_data *rdata = nullptr;
    /// Seconds that the binding lasts, 0 after unregistering; what was asked for when that is not known.
    std::int32_t expiration = 0;
    /// The first bindings that a 2xx lists, each with a URI.
    xq::fixed_vector<const xqsip_contact_hdr *, XQSIP_REGC_MAX_CONTACT> contacts;
};

/// Runs on a polling thread, or inside xqsip_regc_send when the send fails at once. It may destroy the client.
using xqsip_regc_cb = void (*)(const xqsip_regc_cbparam &param);

struct xqsip_regc_tsx_cb_param {
    xqsip_regc_cbparam cbparam;
    /// Filled in by a hook that wants the client's contacts replaced, also in the retry of a challenged request. The
    /// texts are copied when the hook has returned.
    std::optional<xq::fixed_vector<xq_str, XQSIP_REGC_MAX_CONTACT>> contacts;
};

/// Sees each outcome of a registration, challenges included, before the client acts on it.
using xqsip_regc_tsx_cb = void (*)(xqsip_regc_tsx_cb_param &param);

struct xqsip_regc_info {
    // Valid as long as the client.
    xq_str server_uri;
    xq_str client_uri;
    /// A REGISTER is under way, or a callback is running.
    bool is_busy = false;
    bool auto_reg = false;
    /// The binding time of the last outcome, which only a 2xx makes known.
    std::int32_t interval = XQSIP_REGC_EXPIRATION_NOT_SPECIFIED;
    /// Seconds to the next refresh: 0 while busy or without refreshing, -1 while the interval is not known.
    std::int32_t next_reg = 0;
    /// Of the last REGISTER, or null. It comes without a reference.
    xqsip_transport *transport = nullptr;
};

[[nodiscard]] xq_status xqsip_regc_create(xqsip_endpoint *endpoint, void *token, xqsip_regc_cb callback,
                                          xqsip_regc **out);

/// No callback begins after this, though one that another thread has entered runs to its end. A REGISTER that is under
/// way goes on, and its challenges are still answered, so an owner may unregister and destroy in one go.
xq_status xqsip_regc_destroy(xqsip_regc *regc);

/// Copies the texts. XQSIP_EINVALIDURI for one that does not parse, XQ_EINVAL when `expires` is 0.
[[nodiscard]] xq_status xqsip_regc_init(xqsip_regc *regc, xq_str server_uri, xq_str from_uri, xq_str to_uri,
                                        std::span<const xq_str> contacts, std::uint32_t expires);

xq_status xqsip_regc_get_info(xqsip_regc *regc, xqsip_regc_info *out);

// Each builds a REGISTER for xqsip_regc_send, and stops a refresh that is scheduled.
[[nodiscard]] xq_status xqsip_regc_register(xqsip_regc *regc, bool auto_refresh, xqsip_tx_data **out);
[[nodiscard]] xq_status xqsip_regc_unregister(xqsip_regc *regc, xqsip_tx_data **out);

/// Consumes the caller's reference whatever the outcome. XQSIP_EBUSY while another REGISTER is under way, except that
/// an unregistration given while a registration is under way is kept and sent once that one has ended (even when the
/// client has been destroyed meanwhile); a later one replaces it. A failure that is returned may also have been told to
/// the callback.
[[nodiscard]] xq_status xqsip_regc_send(xqsip_regc *regc, xqsip_tx_data *request);

// Everything below copies what it is given, and holds for the requests that are built or sent afterwards.

/// The next REGISTER also removes the bindings of contacts that are no longer among these.
[[nodiscard]] xq_status xqsip_regc_update_contact(xqsip_regc *regc, std::span<const xq_str> contacts);
/// Asking for the binding time that is in force leaves the Expires header out.
xq_status xqsip_regc_update_expires(xqsip_regc *regc, std::uint32_t expires);
/// How long before expiry to refresh; XQ_ETOOBIG beyond the binding time in force. It moves a scheduled refresh.
xq_status xqsip_regc_set_delay_before_refresh(xqsip_regc *regc, std::uint32_t seconds);

/// XQ_EINVAL for none.
xq_status xqsip_regc_set_credentials(xqsip_regc *regc, std::span<const xqsip_cred_info> credentials);
xq_status xqsip_regc_set_prefs(xqsip_regc *regc, const xqsip_auth_clt_pref &pref);
xq_status xqsip_regc_set_route_set(xqsip_regc *regc, const xqsip_hdr_list &routes);
/// For every REGISTER.
xq_status xqsip_regc_add_headers(xqsip_regc *regc, const xqsip_hdr_list &headers);
xq_status xqsip_regc_set_transport(xqsip_regc *regc, const xqsip_tpselector &selector);
/// As xqsip_tx_data_set_via_sent_by for each request; an empty host clears it.
xq_status xqsip_regc_set_via_sent_by(xqsip_regc *regc, const xqsip_host_port &address,
                                     const xqsip_transport *transport);
xq_status xqsip_regc_set_reg_tsx_cb(xqsip_regc *regc, xqsip_regc_tsx_cb hook);

/// Drops the reference with which the client keeps the transport of its last REGISTER open.
xq_status xqsip_regc_release_transport(xqsip_regc *regc);
