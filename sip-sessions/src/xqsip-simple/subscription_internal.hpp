// The subscription record, and what its two roles share. Everything here runs under the dialog's lock.
#pragma once

#include <xq/log.hpp>
#include <xq/timer.hpp>
#include <xqsip-simple/package.hpp>

#include <chrono>

struct xqsip_evsub_pkg : xq_list_node {
    xq_str name;
    std::int32_t default_expires = 0;
    xqsip_generic_array_hdr *accept = nullptr;
};

/// The links are those of its dialog's list, in which it is until it is destroyed.
struct xqsip_evsub : xq_list_node {
    xq::object_name obj_name;
    xqsip_dialog *dlg = nullptr;
    const xqsip_evsub_pkg *pkg = nullptr;
    xqsip_role role = XQSIP_ROLE_UAC;
    unsigned options = 0;
    /// Emptied when the user wants to hear no more.
    xqsip_evsub_user user;
    void (*release_package)(xqsip_evsub *sub) = nullptr;

    xqsip_evsub_state state = XQSIP_EVSUB_STATE_NULL;
    /// NUL-terminated.
    xq_str state_text;
    /// TERMINATED is for good. Before that, a notifier shows the state on trial while its user judges an unsubscribe.
    bool ended = false;
    /// What the NOTIFY that was built last announces; NULL for no change.
    xqsip_evsub_state announced_state = XQSIP_EVSUB_STATE_NULL;
    xq_str announced_text;
    xq_str termination_reason;

    /// That of the first request: SUBSCRIBE or REFER.
    xqsip_method method;
    xqsip_event_hdr *event = nullptr;
    const xqsip_generic_array_hdr *accept = nullptr;
    xqsip_hdr_list extra_headers;

    /// In seconds; 0 once either side has unsubscribed.
    std::int32_t interval = 0;
    /// Subscriber: the Expires of its latest request. A notifier may shorten that, never lengthen it (RFC 6665
    /// sections 4.1.2.1 and 4.2.1.1), so a peer cannot keep the subscription, or a transfer's dialog, alive at will.
    std::int32_t requested_interval = 0;
    /// When the interval runs out, on the monotonic clock.
    xq_time_val refresh_time;
    /// Its id is a xqsip::evsub::timer_id.
    xq_timer_entry timer;

    // A transaction counts, and may be pointed at, from being bound until it reaches Terminated.
    int pending_tsx_count = 0;
    /// Notifier: that of the request which made it, and which is therefore no refresh.
    xqsip_transaction *creating_tsx = nullptr;
    /// Subscriber: the latest SUBSCRIBE while it has no final answer, and the one that it has replaced.
    xqsip_transaction *pending_subscribe = nullptr;
    xqsip_transaction *superseded_subscribe = nullptr;
    xq_timer_entry supersede_timer;

    xqsip_mod_data mod_data{};
};

namespace xqsip::evsub {

using subscription_list = xq_list<xqsip_evsub>;

enum timer_id {
    no_timer,
    /// Subscriber: time to refresh.
    refresh_timer,
    /// Notifier: no refresh came.
    expiry_timer,
    /// Subscriber: it has unsubscribed and waits for the last NOTIFY.
    final_notify_timer,
    /// Subscriber: it has refused a NOTIFY and waits for a better one.
    next_notify_timer,
};

// event_module.cpp

xqsip_module &module();
const xqsip_evsub_pkg *find_package(xq_str event_name);

// subscription.cpp

/// The dialog's subscriptions; null before its first.
subscription_list *subscriptions_of(const xqsip_dialog *dlg);

xqsip_evsub *create(xqsip_dialog *dlg, const xqsip_evsub_pkg &pkg, xqsip_role role, const xqsip_evsub_user &user,
                    unsigned options);
/// Takes an ended subscription out of its dialog once no transaction is left.
void destroy_if_done(xqsip_evsub *sub);

xq_str state_name(xqsip_evsub_state state);
/// Does nothing once the subscription has ended. An empty text means the state's name.
void set_state(xqsip_evsub *sub, xqsip_evsub_state state, xqsip_event *event, xq_str reason = {}, xq_str text = {});
/// Makes `kept` a NUL-terminated copy, unless it says the same already: the dialog's pool only ever grows.
void keep_text(xqsip_evsub *sub, xq_str &kept, xq_str text);

/// Starts the interval now.
void set_interval(xqsip_evsub *sub, std::int32_t seconds);
std::int32_t seconds_left(const xqsip_evsub *sub);

/// Replaces whichever timer is armed. It arms none for a delay of 0 or less, or once the subscription has ended.
void arm_timer(xqsip_evsub *sub, timer_id id, std::int32_t seconds);

/// Whether the transaction is one that subscribes, refreshes or unsubscribes.
bool is_subscribe(const xqsip_evsub *sub, const xqsip_transaction *tsx);
/// Whether the event is the arrival of a server transaction's request, which nobody has answered yet.
bool is_new_request(const xqsip_transaction *tsx, const xqsip_event *event);
/// Whether the event is the arrival of a 401 or 407.
bool is_challenge(const xqsip_transaction *tsx, const xqsip_event *event);
/// Sends the challenged request again, with credentials.
xq_status answer_challenge(xqsip_evsub *sub, xqsip_transaction *tsx, const xqsip_rx_data *response);

/// Lets one of the user's callbacks, which may be null, change an answer.
void consult_user(xqsip_evsub *sub, decltype(xqsip_evsub_user::on_rx_notify) callback, xqsip_rx_data *request,
                  xqsip_evsub_answer &answer);

void log_unexpected_method(const xqsip_evsub *sub, const xqsip_transaction *tsx);

// subscription_transactions.cpp

xqsip_evsub *bound_subscription(const xqsip_transaction *tsx);
void bind(xqsip_evsub *sub, xqsip_transaction *tsx);
/// Sends a request in a transaction that is bound to this subscription. The Event header would not tell two transfers
/// in one dialog apart, and the second would wait for ever for an answer that went to the first.
xq_status send_bound(xqsip_evsub *sub, xqsip_tx_data *request);
void on_tsx_state(xqsip_transaction *tsx, xqsip_event *event);

// subscriber.cpp

/// Makes a new SUBSCRIBE the one that counts.
void supersede_pending_subscribe(xqsip_evsub *sub, xqsip_transaction *tsx);
void on_subscriber_tsx_state(xqsip_evsub *sub, xqsip_transaction *tsx, xqsip_event *event);
void on_refresh_timer(xqsip_evsub *sub);
void on_final_notify_timer(xqsip_evsub *sub);
void on_next_notify_timer(xqsip_evsub *sub);

// notifier.cpp

void on_notifier_tsx_state(xqsip_evsub *sub, xqsip_transaction *tsx, xqsip_event *event);
void on_expiry_timer(xqsip_evsub *sub);

} // namespace xqsip::evsub
