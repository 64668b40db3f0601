// The registration client's record, and what its sources share.
//
// The functions here are called with exactly one hold on the client's lock. Those that send or report give it up
// meanwhile, so afterwards the client may have been changed or marked for deletion.
#pragma once

#include <xq/lock_guard.hpp>
#include <xqsip-session/registration.hpp>
#include <xqsip-session/registration_bindings_internal.hpp>
#include <xqsip/transaction/event.hpp>

namespace xqsip::regc {

inline constexpr const char *log_sender = "sip_reg";

enum class operation { idle, registering, unregistering };

} // namespace xqsip::regc

struct xqsip_regc {
    xq_pool *pool;
    xqsip_endpoint *endpoint;
    void *token;
    /// Null once the owner has destroyed the client.
    xqsip_regc_cb callback;
    xqsip_regc_tsx_cb hook = nullptr;
    /// Its references are the owner's, the refresh timer's and that of the REGISTER under way, which send() hands on to
    /// on_outcome().
    xq_group_lock *lock = nullptr;
    /// The owner's reference, which xqsip_regc_destroy() drops. Pools run no destructors.
    xq::group_ref_slot owners_reference;
    /// How many sends and callbacks are running outside the lock.
    unsigned busy = 0;
    /// Of the REGISTER under way.
    xqsip::regc::operation operation = xqsip::regc::operation::idle;
    /// An unregistration given while a registration was under way. It goes once that one has ended, so that deleting
    /// the client at that moment still removes the binding. With a reference.
    xqsip_tx_data *deferred_unregistration = nullptr;

    xq_str server_text;
    xq_str from_text;
    xqsip_uri *server = nullptr;
    xqsip_fromto_hdr *from = nullptr;
    xqsip_fromto_hdr *to = nullptr;
    xqsip_cid_hdr *call_id = nullptr;
    /// Of the last REGISTER sent.
    std::int32_t cseq = 0;
    xqsip::regc::bindings bindings{pool};
    xqsip_hdr_list route_set;
    xqsip_hdr_list extra_headers;
    xqsip_auth_session auth;

    /// For the Expires header; none leaves it out.
    std::optional<std::int32_t> expires_to_ask;
    /// What the last REGISTER asked for: 1 when it left that to the registrar.
    std::int32_t expires_requested = 0;
    /// What the last outcome granted.
    std::int32_t expires = XQSIP_REGC_EXPIRATION_NOT_SPECIFIED;

    bool auto_refresh = false;
    std::chrono::seconds delay_before_refresh{5};
    xq_timer_entry refresh_timer;
    xq_time_val next_refresh;

    xqsip_tpselector selector;
    xqsip_host_port via_address;
    const xqsip_transport *via_transport = nullptr;
    /// With a reference.
    xqsip_transport *last_transport = nullptr;

    bool destroyed() const { return !callback; }
};

namespace xqsip::regc {

/// Gives up the lock for a send or a callback, during which the client counts as busy.
class [[nodiscard]] busy_section {
public:
    explicit busy_section(xqsip_regc &regc) : regc_{regc}
    {
        ++regc_.busy;
        unlocked_.emplace(regc_.lock);
    }

    ~busy_section()
    {
        unlocked_.reset();
        --regc_.busy;
    }

private:
    xqsip_regc &regc_;
    std::optional<xq::unlock_guard<xq_group_lock>> unlocked_;
};

[[nodiscard]] xq_status send(xqsip_regc &regc, tdata_ref request);
/// Builds a REGISTER and sends it.
[[nodiscard]] xq_status register_again(xqsip_regc &regc);
void set_last_transport(xqsip_regc &regc, transport_ref transport);

/// Sends the deferred unregistration once nothing is under way.
void send_deferred_unregistration(xqsip_regc &regc);

/// The xqsip_endpt_send_callback of every REGISTER. It takes the lock, and the reference of the REGISTER under way.
void on_outcome(void *token, xqsip_event *event);

/// What the callback is told when no binding time is known.
xqsip_regc_cbparam outcome_of(xqsip_regc &regc, xq_status status, int code, xq_str reason, xqsip_rx_data *response);
/// Unless the client has been destroyed.
void report(xqsip_regc &regc, const xqsip_regc_cbparam &outcome);

/// For a binding that lasts `expiration` seconds from now.
void schedule_refresh(xqsip_regc &regc, std::int32_t expiration);
void cancel_refresh(xqsip_regc &regc);
/// Takes the lock.
void on_refresh_timer(xq_timer_heap *heap, xq_timer_entry *entry);

} // namespace xqsip::regc
