// "mod-evsub": subscriptions to events of any package (RFC 3265), as subscriber and as notifier.
//
// A subscription is a usage of a dialog: it lies in the dialog's pool, keeps the dialog in service, and is guarded by
// the dialog's lock. Every callback runs under that lock and every operation takes it.
//
// TERMINATED is final and is reported once. The subscription then leaves its dialog as soon as no transaction of its
// own is left, so its user forgets the pointer in that report. Whoever holds a xqsip::locked_dialog may go on using it
// until the guard goes, even if it ends meanwhile, as it can inside any call that sends.
#pragma once

#include <xqsip-simple/errors.hpp>
#include <xqsip-simple/event_headers.hpp>
#include <xqsip/dialog/dialog.hpp>

struct xqsip_evsub;

enum xqsip_evsub_state {
    XQSIP_EVSUB_STATE_NULL,
    /// The first request is out.
    XQSIP_EVSUB_STATE_SENT,
    /// It has been answered with a 2xx, and no NOTIFY has come yet.
    XQSIP_EVSUB_STATE_ACCEPTED,
    XQSIP_EVSUB_STATE_PENDING,
    XQSIP_EVSUB_STATE_ACTIVE,
    XQSIP_EVSUB_STATE_TERMINATED,
    /// A word of Subscription-State that we do not know, which then is the state's name.
    XQSIP_EVSUB_STATE_UNKNOWN,
};

enum xqsip_evsub_option : unsigned {
    /// The Event header has no id, until a NOTIFY brings one.
    XQSIP_EVSUB_NO_EVENT_ID = 1,
};

/// For `expires`: the interval stays as it is, which at first is the package's default.
inline constexpr std::int32_t XQSIP_EVSUB_KEEP_INTERVAL = -1;

/// How a request is going to be answered. It is copied after the callback, so take its parts from the request's pool.
struct xqsip_evsub_answer {
    /// Below 200 counts as 200, and from 700 as 500.
    int code = XQSIP_SC_OK;
    /// Empty for the code's own.
    xq_str reason;
    xqsip_hdr_list headers;
    const xqsip_msg_body *body = nullptr;
};

/// Any of them may be null.
struct xqsip_evsub_user {
    /// The event is that of the transaction which caused the change, else one of type USER; never null.
    void (*on_evsub_state)(xqsip_evsub *sub, xqsip_event *event) = nullptr;
    void (*on_tsx_state)(xqsip_evsub *sub, xqsip_transaction *tsx, xqsip_event *event) = nullptr;
    /// Notifier: a SUBSCRIBE refreshes the subscription, or ends it when the state reads TERMINATED. Send a NOTIFY.
    void (*on_rx_refresh)(xqsip_evsub *sub, xqsip_rx_data *request, xqsip_evsub_answer &answer) = nullptr;
    /// Subscriber: a NOTIFY has come. The state follows it after this call.
    void (*on_rx_notify)(xqsip_evsub *sub, xqsip_rx_data *request, xqsip_evsub_answer &answer) = nullptr;
    /// Subscriber: it is time to refresh. Without this, a SUBSCRIBE is sent.
    void (*on_client_refresh)(xqsip_evsub *sub) = nullptr;
    /// Notifier: no refresh came in time. This is the chance to send the last NOTIFY: the subscription ends afterwards.
    void (*on_server_timeout)(xqsip_evsub *sub) = nullptr;
};

/// Needs the UA layer. XQ_EINVALIDOP the second time.
[[nodiscard]] xq_status xqsip_evsub_init_module(xqsip_endpoint *endpoint);
/// Null while it is not registered.
xqsip_module *xqsip_evsub_instance();

/// Adds a package during start-up; the texts are copied. XQSIP_SIMPLE_EVENT_PKG_EXISTS for a name that is taken, in any
/// letter case, and XQ_ETOOMANY for 32 types or more.
[[nodiscard]] xq_status xqsip_evsub_register_pkg(const xqsip_module *module, xq_str event_name,
                                                 std::int32_t default_expires, std::span<const xq_str> accepted_types);

/// The names of all packages; null before the module is registered.
const xqsip_generic_array_hdr *xqsip_evsub_get_allow_events_hdr();

const xqsip_method &xqsip_get_subscribe_method();
const xqsip_method &xqsip_get_notify_method();

// A new subscription must be driven or terminated. XQSIP_SIMPLE_ENO_EVENT_PKG for an event without a package.

[[nodiscard]] xq_status xqsip_evsub_create_uac(xqsip_dialog *dlg, const xqsip_evsub_user &user, xq_str event_name,
                                               unsigned options, xqsip_evsub **out);

/// From a SUBSCRIBE or REFER that has its transaction (else XQSIP_ENOTSX) and an Event header (else the status of a
/// 400). XQ_EINVALIDOP without `on_rx_refresh`.
[[nodiscard]] xq_status xqsip_evsub_create_uas(xqsip_dialog *dlg, const xqsip_evsub_user &user, xqsip_rx_data *request,
                                               unsigned options, xqsip_evsub **out);

/// Answers the request that made a notifier with a 2xx, and starts waiting for its refresh. The headers are copied.
[[nodiscard]] xq_status xqsip_evsub_accept(xqsip_evsub *sub, xqsip_rx_data *request, int code,
                                           const xqsip_hdr_list *headers = nullptr);

/// Builds the first request, a refresh, or with `expires` 0 the request that unsubscribes. Null means SUBSCRIBE.
[[nodiscard]] xq_status xqsip_evsub_initiate(xqsip_evsub *sub, const xqsip_method *method, std::int32_t expires,
                                             xqsip_tx_data **out);
/// Copies of these go into every request that xqsip_evsub_initiate builds.
xq_status xqsip_evsub_add_header(xqsip_evsub *sub, const xqsip_hdr_list &headers);

/// Builds a NOTIFY, whose state becomes the subscription's when it is sent. `state_text` is the word for UNKNOWN, and
/// `reason` goes with TERMINATED; either may be empty.
[[nodiscard]] xq_status xqsip_evsub_notify(xqsip_evsub *sub, xqsip_evsub_state state, xq_str state_text, xq_str reason,
                                           xqsip_tx_data **out);
[[nodiscard]] xq_status xqsip_evsub_current_notify(xqsip_evsub *sub, xqsip_tx_data **out);

/// Consumes the caller's reference whatever the outcome. A failure may have ended the subscription already.
[[nodiscard]] xq_status xqsip_evsub_send_request(xqsip_evsub *sub, xqsip_tx_data *request);

/// Ends the subscription without sending anything. Without `notify`, no callback is called from now on.
xq_status xqsip_evsub_terminate(xqsip_evsub *sub, bool notify);

// These take no lock: the caller holds the dialog's. The texts last as long as the subscription.

xqsip_dialog *xqsip_evsub_get_dlg(const xqsip_evsub *sub);
xqsip_evsub_state xqsip_evsub_get_state(const xqsip_evsub *sub);
/// NUL-terminated.
const char *xqsip_evsub_get_state_name(const xqsip_evsub *sub);
xq_str xqsip_evsub_get_termination_reason(const xqsip_evsub *sub);

/// Null for an id that is no module's.
void *xqsip_evsub_get_mod_data(const xqsip_evsub *sub, int module_id);
void xqsip_evsub_set_mod_data(xqsip_evsub *sub, int module_id, void *data);
