#include <xqsip-session/reliable_provisional.hpp>

#include <xq/random.hpp>
#include <xqsip-session/invite_messages_internal.hpp>

#include <charconv>
#include <optional>

using namespace xqsip::inv;
using xqsip::tdata_ref;

namespace {

constexpr xq_str rseq_name = "RSeq";
constexpr xq_str rack_name = "RAck";
/// For the longest value of either.
constexpr std::size_t max_value_length = 79;

/// RFC 3262 section 3: the first RSeq is at least 1.
constexpr int first_rseq_range = 32767;
constexpr unsigned max_transmissions = 6;
/// Brings the whole wait to just over 64 times the default T1.
constexpr std::chrono::milliseconds wait_after_last_transmission{1500};
constexpr int retransmit_timer_id = 1;

/// Lies in the pool of its tx data, to which it holds a reference.
struct queued_response : xq_list_node {
    xqsip_tx_data *tdata = nullptr;
    /// None for a 2xx that is held back.
    std::optional<std::uint32_t> rseq;
};

/// What a caller has acknowledged of one early dialog.
struct fork_state : xq_list_node {
    xq_str to_tag;
    std::int64_t cseq = -1;
    std::int64_t last_rseq = 0;
};

struct reliable_state {
    xqsip_inv_session *inv = nullptr;

    // The callee's side.
    /// Of the INVITE that is answered reliably; none before the first such response.
    std::optional<std::int64_t> cseq;
    std::uint32_t next_rseq = 0;
    /// The first is being transmitted.
    xq_list<queued_response> queue;
    unsigned transmissions = 0;
    xq_timer_entry timer;

    // The caller's side.
    xq_list<fork_state> forks;
};

xq_status load(xqsip_endpoint *endpoint)
{
    XQ_TRY(xqsip_endpt_add_capability(endpoint, XQSIP_H_ALLOW, {&prack_method.name, 1}));
    return xqsip_endpt_add_capability(endpoint, XQSIP_H_SUPPORTED, {&reliable_tag, 1});
}

constinit xqsip_module reliable_module{.name = "mod-100rel", .priority = XQSIP_MOD_PRIORITY_DIALOG_USAGE, .load = load};

/// Null for a session that the module is not attached to.
reliable_state *state_of(const xqsip_inv_session *inv)
{
    return inv ? xqsip::data_of<reliable_state>(reliable_module, inv->dlg->mod_data) : nullptr;
}

/// Consumes a number of at most 32 bits, and the white space before it.
std::optional<std::uint32_t> take_number(xq_str &text)
{
    text = xq_str_ltrim(text);
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(text.begin(), text.end(), number);
    if (error != std::errc{})
        return std::nullopt;
    text = text.substr(static_cast<std::size_t>(end - text.begin()));
    return number;
}

xqsip_generic_string_hdr *find_header(const xqsip_msg *msg, xq_str name)
{
    return xqsip_msg_find_hdr_by_name<xqsip_generic_string_hdr>(msg, name);
}

void drop_first(reliable_state &state)
{
    xqsip_endpt_cancel_timer(state.inv->dlg->endpt, &state.timer);
    state.transmissions = 0;
    xqsip_tx_data_dec_ref(state.queue.pop_front()->tdata);
}

void drop_all(reliable_state &state)
{
    while (!state.queue.empty())
        drop_first(state);
}

void enqueue(reliable_state &state, tdata_ref response, std::optional<std::uint32_t> rseq)
{
    auto *entry = xq::pool_new<queued_response>(response->pool);
    entry->tdata = response.release();
    entry->rseq = rseq;
    state.queue.push_back(entry);
}

void schedule_retransmission(reliable_state &state)
{
    const auto delay = ++state.transmissions < max_transmissions ? xqsip_cfg().t1 * (1 << state.transmissions)
                                                                 : wait_after_last_transmission;
    xqsip_dialog &dlg = *state.inv->dlg;
    xqsip_endpt_schedule_timer(dlg.endpt, &state.timer, delay, retransmit_timer_id, dlg.grp_lock);
}

/// The send comes last, since the owner may answer again or hang up inside it.
xq_status transmit_first(reliable_state &state)
{
    tdata_ref response = xqsip::share(state.queue.front()->tdata);
    if (state.queue.front()->rseq)
        schedule_retransmission(state);
    else
        drop_all(state);
    return xqsip_dlg_send_response(state.inv->dlg, state.inv->invite_tsx, response.release());
}

void on_retransmit_timer(xq_timer_heap *, xq_timer_entry *entry)
{
    auto &state = *static_cast<reliable_state *>(entry->user_data);
    xqsip_inv_session &inv = *state.inv;
    const xqsip::locked_dialog guard{inv.dlg};
    if (!xq_timer_entry_claim(entry) || state.queue.empty())
        return;

    if (!inv.invite_tsx) {
        drop_all(state);
    } else if (state.transmissions == max_transmissions) {
        drop_all(state);
        hang_up(inv, XQSIP_SC_INTERNAL_SERVER_ERROR, "Reliable response timed out");
    } else {
        schedule_retransmission(state);
        tdata_ref response = xqsip::share(state.queue.front()->tdata);
        if (xqsip_tsx_retransmit_no_state(inv.invite_tsx, response.get()) == XQ_SUCCESS)
            response.release();
    }
}

void remove_reliability(xqsip_msg &response)
{
    for (auto &require : xqsip::headers_of<xqsip_generic_array_hdr>{response.headers, XQSIP_H_REQUIRE}) {
        require.values.erase_if([](xq_str tag) { return xq::iequals(tag, reliable_tag); });
        if (require.values.empty())
            xq_list_erase(&require);
    }
    if (xqsip_hdr *rseq = find_header(&response, rseq_name))
        xq_list_erase(rseq);
}

/// The session makes its next answer of the same tx data, while this one may still be waiting.
xq_status copy_response(const xqsip_inv_session &inv, const xqsip_tx_data &original, tdata_ref &copy)
{
    xqsip_tx_data *created = nullptr;
    XQ_TRY(xqsip_endpt_create_tdata(inv.dlg->endpt, &created));
    copy = xqsip::share(created);
    copy->msg = xqsip_msg_clone(copy->pool, original.msg);
    remove_reliability(*copy->msg);
    XQ_LOG(5, inv.dlg->obj_name, "Reliable response %s created", xqsip_tx_data_get_info(created));
    return XQ_SUCCESS;
}

xq_status send_provisional(reliable_state &state, tdata_ref response, std::int64_t cseq)
{
    if (!state.cseq) {
        state.cseq = cseq;
        state.next_rseq = 1 + static_cast<std::uint32_t>(xq_rand() % first_rseq_range);
    }
    if (state.cseq != cseq)
        return XQ_EINVALIDOP;

    const std::uint32_t rseq = state.next_rseq++;
    xq::text_buffer<max_value_length> value;
    xqsip_msg &msg = *response->msg;
    msg.headers.push_back(create_require(response->pool, XQSIP_INV_REQUIRE_100REL));
    msg.headers.push_back(xqsip_generic_string_hdr_create(response->pool, rseq_name, (value << rseq).str()));

    const auto ahead = static_cast<int>(state.queue.size());
    enqueue(state, std::move(response), rseq);
    if (ahead == 0)
        return transmit_first(state);
    XQ_LOG(4, state.inv->dlg->obj_name, "Reliable %d response enqueued (%d pending)", msg.status.code, ahead);
    return XQ_SUCCESS;
}

/// RFC 3262 section 3: a 2xx must not overtake an unacknowledged session description.
xq_status send_final(reliable_state &state, tdata_ref response)
{
    xqsip_dialog *dlg = state.inv->dlg;
    if (state.cseq && xqsip_code_is_success(response->msg->status.code)) {
        if (xq_list_search(state.queue, [](const queued_response &queued) { return queued.tdata->msg->body; })) {
            XQ_LOG(4, dlg->obj_name, "2xx response will be sent after PRACK");
            enqueue(state, std::move(response), std::nullopt);
            return XQ_SUCCESS;
        }
        XQ_LOG(4, dlg->obj_name, "No SDP sent so far, sending 2xx now");
    }
    drop_all(state);
    return xqsip_dlg_send_response(dlg, state.inv->invite_tsx, response.release());
}

bool acknowledges_first(const reliable_state &state, xq_str rack)
{
    const std::optional<std::uint32_t> rseq = take_number(rack);
    const std::optional<std::uint32_t> cseq = take_number(rack);
    return rseq && cseq && rseq == state.queue.front()->rseq && *cseq == *state.cseq;
}

fork_state &fork_of(reliable_state &state, xq_str to_tag)
{
    fork_state *fork = xq_list_search(state.forks, [&](const fork_state &f) { return xq::iequals(f.to_tag, to_tag); });
    if (!fork) {
        fork = xq::pool_new<fork_state>(state.inv->pool);
        fork->to_tag = xq_str_dup(state.inv->pool, to_tag);
        state.forks.push_front(fork);
    }
    return *fork;
}

/// RFC 3262 section 4: each response is acknowledged once, in the order of its RSeq.
xq_status take_in_sequence(reliable_state &state, const xqsip_rx_data &response, std::uint32_t rseq)
{
    fork_state &fork = fork_of(state, response.msg_info.to->tag);
    if (std::exchange(fork.cseq, response.msg_info.cseq->number) != response.msg_info.cseq->number)
        fork.last_rseq = std::int64_t{rseq} - 1;

    if (rseq <= fork.last_rseq)
        return XQ_EIGNORED;
    if (rseq != fork.last_rseq + 1) {
        XQ_LOG(4, state.inv->dlg->obj_name, "Ignoring 100rel response because RSeq jump (expecting %u, got %u)",
               static_cast<unsigned>(fork.last_rseq + 1), rseq);
        return XQ_EIGNORED;
    }
    fork.last_rseq = rseq;
    return XQ_SUCCESS;
}

xq_status address_to_fork(const xqsip_dialog &dlg, const xqsip_rx_data &response, xqsip_tx_data &prack)
{
    const auto *contact = xqsip_msg_find_hdr<xqsip_contact_hdr>(response.msg_info.msg, XQSIP_H_CONTACT);
    if (!contact || !contact->uri) {
        XQ_LOG(4, dlg.obj_name, "Ignoring 100rel response with no or invalid Contact header");
        return XQ_EIGNORED;
    }
    prack.msg->request.uri = xqsip_uri_clone(prack.pool, xqsip_uri_get_uri(contact->uri));
    xqsip_msg_find_hdr<xqsip_fromto_hdr>(prack.msg, XQSIP_H_TO)->tag =
        xq_str_dup(prack.pool, response.msg_info.to->tag);
    return XQ_SUCCESS;
}

} // namespace

xq_status xqsip_100rel_init_module(xqsip_endpoint *endpoint)
{
    return reliable_module.id >= 0 ? XQ_SUCCESS : xqsip_endpt_register_module(endpoint, &reliable_module);
}

xq_status xqsip_100rel_attach(xqsip_inv_session *inv)
{
    if (!inv)
        return XQ_EINVAL;
    if (reliable_module.id < 0)
        return XQ_EINVALIDOP;

    auto *state = xq::pool_new<reliable_state>(inv->pool, inv);
    xq_timer_entry_init(&state->timer, 0, state, on_retransmit_timer);
    XQ_TRY(xqsip_dlg_add_usage(inv->dlg, &reliable_module, state));
    XQ_LOG(5, inv->dlg->obj_name, "100rel module attached");
    return XQ_SUCCESS;
}

xq_status xqsip_100rel_end_session(xqsip_inv_session *inv)
{
    if (reliable_state *state = state_of(inv))
        drop_all(*state);
    return XQ_SUCCESS;
}

bool xqsip_100rel_is_reliable(const xqsip_rx_data *rdata)
{
    const int code = rdata->msg_info.msg->status.code;
    return xqsip_code_is_provisional(code) && code != XQSIP_SC_TRYING &&
           xqsip_generic_array_hdr_contains(rdata->msg_info.require, reliable_tag);
}

xq_status xqsip_100rel_create_prack(xqsip_inv_session *inv, const xqsip_rx_data *response, xqsip_tx_data **out)
{
    reliable_state *state = state_of(inv);
    if (!state)
        return XQSIP_ENOTINITIALIZED;

    const xqsip_generic_string_hdr *header = find_header(response->msg_info.msg, rseq_name);
    if (!header) {
        XQ_LOG(4, inv->dlg->obj_name, "Ignoring 100rel response with no RSeq header");
        return XQSIP_EMISSINGHDR;
    }
    xq_str text = header->value;
    const std::optional<std::uint32_t> rseq = take_number(text);
    XQ_TRY(rseq ? take_in_sequence(*state, *response, *rseq) : XQ_EIGNORED);

    tdata_ref prack;
    XQ_TRY(xqsip_dlg_create_request(inv->dlg, prack_method, -1, prack.out()));
    if (!xq::iequals(response->msg_info.to->tag, inv->dlg->remote.info->tag))
        XQ_TRY(address_to_fork(*inv->dlg, *response, *prack));

    const xqsip_cseq_hdr &cseq = *response->msg_info.cseq;
    xq::text_buffer<max_value_length> rack;
    rack.printf("%u %u %.*s", *rseq, static_cast<unsigned>(cseq.number), XQ_STR_ARG(cseq.method.name));
    if (!rack.ok())
        return XQ_ETOOSMALL;
    prack->msg->headers.push_back(xqsip_generic_string_hdr_create(prack->pool, rack_name, rack.str()));
    *out = prack.release();
    return XQ_SUCCESS;
}

xq_status xqsip_100rel_send_prack(xqsip_inv_session *inv, xqsip_tx_data *prack)
{
    tdata_ref request{prack};
    reliable_state *state = state_of(inv);
    return state ? xqsip_dlg_send_request(inv->dlg, request.release(), reliable_module.id, state)
                 : XQSIP_ENOTINITIALIZED;
}

xq_status xqsip_100rel_tx_response(xqsip_inv_session *inv, xqsip_tx_data *response)
{
    tdata_ref original{response};
    if (response->msg->type != XQSIP_RESPONSE_MSG)
        return XQSIP_ENOTRESPONSEMSG;
    const int code = response->msg->status.code;
    if (code == XQSIP_SC_TRYING)
        return xqsip_dlg_send_response(inv->dlg, inv->invite_tsx, original.release());

    reliable_state *state = state_of(inv);
    const auto *cseq = xqsip_msg_find_hdr<xqsip_cseq_hdr>(response->msg, XQSIP_H_CSEQ);
    if (!cseq)
        return XQ_EBUG;
    if (!state || !inv->invite_tsx || cseq->method.id != XQSIP_INVITE_METHOD)
        return XQ_EINVALIDOP;

    tdata_ref copy;
    XQ_TRY(copy_response(*inv, *response, copy));
    return is_final(code) ? send_final(*state, std::move(copy))
                          : send_provisional(*state, std::move(copy), cseq->number);
}

xq_status xqsip_100rel_on_rx_prack(xqsip_inv_session *inv, xqsip_rx_data *prack)
{
    reliable_state *state = state_of(inv);
    if (!state) {
        xqsip_dlg_respond(inv->dlg, prack, XQSIP_SC_BAD_REQUEST, "Unexpected PRACK");
        return XQSIP_ENOTINITIALIZED;
    }

    // Even one that matches nothing: the 481 of RFC 3262 would make the peer end the call.
    xqsip_dlg_respond(inv->dlg, prack, XQSIP_SC_OK);
    if (state->queue.empty()) {
        XQ_LOG(4, inv->dlg->obj_name, "PRACK ignored - no pending response");
        return XQ_EIGNORED;
    }
    const xqsip_generic_string_hdr *rack = find_header(prack->msg_info.msg, rack_name);
    if (!rack) {
        XQ_LOG(4, inv->dlg->obj_name, "No RAck header");
        return XQSIP_EMISSINGHDR;
    }
    if (!acknowledges_first(*state, rack->value)) {
        XQ_LOG(4, inv->dlg->obj_name, "Rx PRACK with no matching reliable response");
        return XQ_EIGNORED;
    }

    drop_first(*state);
    if (!state->queue.empty())
        transmit_first(*state);
    return XQ_SUCCESS;
}
