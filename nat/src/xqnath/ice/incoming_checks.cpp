// The peer's connectivity checks (RFC 5245, 7.2): answering them, and the checks that they trigger on this side.
#include <xqnath/ice/session_internal.hpp>

#include <xq/log.hpp>
#include <xqnath/common/packet_sender.hpp>

#include <algorithm>

using namespace xqnath::ice;
using xqnath::find_attr;

namespace {

/// RFC 5245, 7.2.1.1: of two agents that claim the same role, the one with the larger tie-breaker controls. Changes
/// this side's role when it is the one that is wrong, and returns whether the peer is.
bool peer_must_change_role(xq_ice_session *ice, const xq_stun_msg &request)
{
    if (ice->role == XQ_ICE_SESS_ROLE_UNKNOWN)
        return false;
    const auto own_claim = ice->is_controlling() ? XQ_STUN_ATTR_ICE_CONTROLLING : XQ_STUN_ATTR_ICE_CONTROLLED;
    const auto *same_claim = find_attr<xq_stun_uint64_attr>(request, own_claim);
    if (!same_claim)
        return false;

    const xq_ice_sess_role rightful =
        ice->tie_breaker >= same_claim->value ? XQ_ICE_SESS_ROLE_CONTROLLING : XQ_ICE_SESS_ROLE_CONTROLLED;
    if (rightful == ice->role)
        return true;
    XQ_LOG(4, ice->name(), "Changing role because of %s attribute", xq_stun_get_attr_name(own_claim));
    xq_ice_sess_change_role(ice, rightful);
    return false;
}

xq_status refuse(xq_stun_session *stun, const xq_stun_rx_data &rdata, int code, void *token, const xq_sockaddr &source)
{
    return xqnath::without_pending(xq_stun_session_respond(stun, rdata, code, {}, token, true, source));
}

xq_status accept(xq_stun_session *stun, const xq_stun_rx_data &rdata, void *token, const xq_sockaddr &source)
{
    xqnath::unsent_tx_data response;
    XQ_TRY(xq_stun_session_create_res(stun, rdata, 0, {}, response.out()));
    XQ_TRY(xq_stun_msg_add_sockaddr_attr(response->pool, response->msg, XQ_STUN_ATTR_XOR_MAPPED_ADDRESS, true, source));
    return xqnath::without_pending(xq_stun_session_send_msg(stun, token, true, false, source, response.release()));
}

/// Whether the component's media come from this source now: it carried the latest that came from another.
bool carries_media_now(const xq_ice_session *ice, const checking_source &entry)
{
    if (entry.carried_media == 0)
        return false;
    return std::ranges::none_of(ice->checking_sources, [&](const checking_source &other) {
        return other.comp_id == entry.comp_id && other.carried_media > entry.carried_media;
    });
}

/// The entry that makes room in a full list: of those that have carried no media, the one confirmed longest ago; of
/// the others, the one whose media stopped longest ago; never one whose media come now. Null when each comes now.
checking_source *yielding_source(xq_ice_session *ice)
{
    checking_source *yielding = nullptr;
    const auto comes_first = [](const checking_source &a, const checking_source &b) {
        if ((a.carried_media == 0) != (b.carried_media == 0))
            return a.carried_media == 0;
        return a.carried_media == 0 ? a.confirmed < b.confirmed : a.carried_media < b.carried_media;
    };
    for (checking_source &entry : ice->checking_sources)
        if (!carries_media_now(ice, entry) && (!yielding || comes_first(entry, *yielding)))
            yielding = &entry;
    return yielding;
}

/// The STUN session has checked the request's MESSAGE-INTEGRITY with this side's password already.
void remember_checking_source(xq_ice_session *ice, std::uint8_t comp_id, const xq_sockaddr &source)
{
    const std::uint64_t now = ++ice->source_clock;
    const auto same = [&](const checking_source &known) { return known.comp_id == comp_id && known.address == source; };
    if (const auto known = std::ranges::find_if(ice->checking_sources, same); known != ice->checking_sources.end()) {
        known->confirmed = now;
        return;
    }
    if (ice->checking_sources.push_back({comp_id, source, now}))
        return;

    checking_source *yielding = yielding_source(ice);
    if (!yielding) {
        XQ_LOG(4, ice->name(), "Too many sources of checks: %s is not taken for media",
               xq::address_text{source}.c_str());
        return;
    }
    XQ_LOG(5, ice->name(), "Too many sources of checks: %s gives way to %s",
           xq::address_text{yielding->address}.c_str(), xq::address_text{source}.c_str());
    *yielding = {comp_id, source, now};
}

void remember_early_check(xq_ice_session *ice, const xq_ice_rx_check &received)
{
    XQ_LOG(4, ice->name(), "Received an early check for comp %d", received.comp_id);
    for (xq_ice_rx_check &earlier : ice->early_checks)
        if (earlier.comp_id == received.comp_id && earlier.transport_id == received.transport_id &&
            earlier.source == received.source) {
            earlier.use_candidate |= received.use_candidate;
            return;
        }
    ice->early_checks.push_back(received);
}

/// RFC 5245, 7.2.1.3: a source that the peer did not announce is a peer-reflexive candidate.
const xq_ice_sess_cand *find_or_learn_sender(xq_ice_session *ice, const xq_ice_rx_check &received)
{
    if (const xq_ice_sess_cand *known = find_candidate(ice->remote_cands, received.comp_id, received.source))
        return known;
    if (ice->remote_cands.full()) {
        XQ_LOG(4, ice->name(), "Unable to add new peer reflexive candidate: too many candidates already (%zu)",
               XQ_ICE_MAX_CAND);
        return nullptr;
    }

    // Any foundation will do that differs from all others, as the address of its own text does.
    const std::span<char> storage = xq::pool_buffer<char>(ice->pool, XQ_MAX_OBJ_NAME);
    ice->remote_cands.push_back({
        .type = XQ_ICE_CAND_TYPE_PRFLX,
        .comp_id = received.comp_id,
        .foundation = xq_str_copy(storage, xq::object_name{"f%p", storage.data()}.c_str()),
        .prio = received.priority,
        .addr = received.source,
    });
    XQ_LOG(4, ice->name(), "Added new remote candidate from the request: %s",
           xq::address_text{received.source}.c_str());
    return &ice->remote_cands.back();
}

/// A socket's host candidates cannot be told apart by what arrives on it, so the best one stands for all.
const xq_ice_sess_cand *find_receiver(const xq_ice_session *ice, const xq_ice_rx_check &received)
{
    for (const xq_ice_sess_check &check : ice->checks)
        if (check.lcand->comp_id == received.comp_id && check.lcand->transport_id == received.transport_id)
            return check.lcand;
    XQ_LOG(4, ice->name(), "Received Binding request but no local candidate is found!");
    return nullptr;
}

void add_triggered_check(xq_ice_session *ice, xq_ice_sess_check pair, bool nominated)
{
    pair.state = XQ_ICE_SESS_CHECK_STATE_WAITING;
    pair.nominated = nominated;
    if (!ice->checks.push_back(pair)) {
        XQ_LOG(4, ice->name(), "Error: unable to perform triggered check: TOO MANY CHECKS IN CHECKLIST!");
        return;
    }
    XQ_LOG(4, ice->name(), "New triggered check added: %d", index_of(ice->checks, ice->checks.back()));
    perform_check(ice, &ice->checks.back());
}

void nominate_valid_pairs(xq_ice_session *ice, const xq_ice_sess_check &check)
{
    for (xq_ice_sess_check &valid : ice->valid_list) {
        if (!same_path(valid, check))
            continue;
        valid.nominated = true;
        consider_valid_pair(ice, &valid);
        XQ_LOG(4, ice->name(), "Valid check %s is nominated", check_text(ice->valid_list, valid).c_str());
    }
}

/// RFC 5245, 7.2.1.4 and 7.2.1.5.
void trigger_check(xq_ice_session *ice, xq_ice_sess_check *check, bool use_candidate)
{
    const int index = index_of(ice->checks, *check);
    check->nominated |= use_candidate;

    switch (check->state) {
    case XQ_ICE_SESS_CHECK_STATE_FROZEN:
    case XQ_ICE_SESS_CHECK_STATE_WAITING:
        XQ_LOG(4, ice->name(), "Performing triggered check for check %d", index);
        perform_check(ice, check);
        break;
    case XQ_ICE_SESS_CHECK_STATE_IN_PROGRESS:
        XQ_LOG(4, ice->name(), "Triggered check for check %d not performed because it's in progress. Retransmitting",
               index);
        xq_stun_session_retransmit_req(ice->component(check->lcand->comp_id).stun, check->tdata, false);
        break;
    case XQ_ICE_SESS_CHECK_STATE_SUCCEEDED:
        if (use_candidate)
            nominate_valid_pairs(ice, *check);
        XQ_LOG(4, ice->name(), "Triggered check for check %d not performed because it's completed", index);
        on_check_ended(ice, *check);
        break;
    case XQ_ICE_SESS_CHECK_STATE_FAILED:
        break;
    }
}

void handle_check(xq_ice_session *ice, const xq_ice_rx_check &received)
{
    const xq_ice_sess_cand *rcand = find_or_learn_sender(ice, received);
    const xq_ice_sess_cand *lcand = rcand ? find_receiver(ice, received) : nullptr;
    if (!lcand)
        return;

    if (xq_ice_sess_check *check = find_pair(ice->checks, lcand, rcand))
        trigger_check(ice, check, received.use_candidate);
    else
        add_triggered_check(ice, make_pair(ice, lcand, rcand), received.use_candidate);
}

} // namespace

xq_status xqnath::ice::on_request(xq_stun_session *stun, xq::bytes, const xq_stun_rx_data &rdata, void *token,
                                  const xq_sockaddr &source)
{
    const component &comp = component_of(stun);
    xq_ice_session *ice = comp.session;
    const xq_stun_msg &request = *rdata.msg;
    if (request.method() != XQ_STUN_BINDING_METHOD)
        return refuse(stun, rdata, XQ_STUN_SC_BAD_REQUEST, token, source);
    remember_checking_source(ice, comp.id, source);

    const auto *priority = find_attr<xq_stun_uint_attr>(request, XQ_STUN_ATTR_PRIORITY);
    if (!priority) {
        XQ_LOG(4, ice->name(), "Received Binding request with no PRIORITY");
        return XQ_SUCCESS;
    }
    if (peer_must_change_role(ice, request))
        return refuse(stun, rdata, XQ_STUN_SC_ROLE_CONFLICT, token, source);
    XQ_TRY(accept(stun, rdata, token, source));

    const xq_ice_rx_check received{
        .comp_id = comp.id,
        .transport_id = static_cast<const transport *>(token)->id,
        .source = source,
        .use_candidate = xq_stun_msg_find_attr(request, XQ_STUN_ATTR_USE_CANDIDATE) != nullptr,
        .priority = priority->value,
    };
    if (ice->remote_cands.empty())
        remember_early_check(ice, received);
    else
        handle_check(ice, received);
    return XQ_SUCCESS;
}

void xqnath::ice::handle_early_checks(xq_ice_session *ice)
{
    for (const xq_ice_rx_check &received : ice->early_checks) {
        XQ_LOG(4, ice->name(), "Performing delayed triggerred check for component %d", received.comp_id);
        const xq::log_indent indent;
        handle_check(ice, received);
    }
    ice->early_checks.clear();
}
