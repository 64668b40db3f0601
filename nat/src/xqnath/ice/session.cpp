// The ICE session's life, its credentials and local candidates, and the routing of packets.
#include <xqnath/ice/session_internal.hpp>

#include <xq/log.hpp>
#include <xq/random.hpp>
#include <xqnath/common/names.hpp>

#include <algorithm>

using namespace xqnath::ice;

namespace {

constexpr xqnath::pool_sizes session_pool{512, 512};

xq_str given_or_random(xq_pool *pool, xq_str given, std::size_t random_length)
{
    return given.empty() ? xq_random_string_create(xq::pool_buffer<char>(pool, random_length))
                         : xq_str_dup(pool, given);
}

xq_status get_auth(void *, xq_pool *, xq_str *realm, xq_str *nonce)
{
    *realm = *nonce = {};
    return XQ_SUCCESS;
}

// The STUN session signs a response, and verifies one, with the key of its request. So these two serve requests only.

xq_status get_cred(const xq_stun_msg &, void *user_data, xq_pool *, xq_stun_static_cred *out)
{
    const auto *ice = static_cast<const xq_ice_session *>(user_data);
    *out = {.username = ice->tx_username, .data = ice->remote.pwd};
    return XQ_SUCCESS;
}

xq_status get_password(const xq_stun_msg &, void *user_data, xq_str, xq_str username, xq_pool *,
                       xq_stun_passwd_type *data_type, xq_str *data)
{
    // Only this side's half of the name is checked: a check may overtake the answer that tells the peer's half.
    const auto *ice = static_cast<const xq_ice_session *>(user_data);
    if (username.substr(0, username.view().find(':')) != ice->local.ufrag)
        return xq_status_from_stun_code(XQ_STUN_SC_UNAUTHORIZED);
    *data_type = XQ_STUN_PASSWD_PLAIN;
    *data = ice->local.pwd;
    return XQ_SUCCESS;
}

xq_status on_stun_send(xq_stun_session *stun, void *token, xq::bytes packet, const xq_sockaddr &destination)
{
    const component &comp = component_of(stun);
    xq_ice_session *ice = comp.session;
    if (ice->destroying)
        return XQ_EINVALIDOP;
    return ice->callbacks.on_tx_pkt(ice, comp.id, static_cast<const transport *>(token)->id, packet, destination);
}

xq_status on_indication(xq_stun_session *stun, xq::bytes, const xq_stun_msg &msg, void *, const xq_sockaddr &)
{
    const component &comp = component_of(stun);
    if (msg.method() == XQ_STUN_BINDING_METHOD)
        XQ_LOG(5, comp.session->name(), "Received Binding Indication keep-alive for component %d", comp.id);
    else
        XQ_LOG(4, comp.session->name(), "Received unexpected %s indication for component %d",
               xq_stun_get_method_name(msg.type), comp.id);
    return XQ_SUCCESS;
}

constexpr xq_stun_session_cb stun_callbacks{
    .on_send_msg = on_stun_send,
    .on_rx_request = on_request,
    .on_request_complete = on_check_result,
    .on_rx_indication = on_indication,
};

xq_status add_component(xq_ice_session *ice, const xq_stun_config &stun_cfg)
{
    xq_stun_session *stun = nullptr;
    XQ_TRY(xq_stun_session_create(stun_cfg, nullptr, stun_callbacks, true, ice->group_lock, &stun));
    ice->components.push_back({ice, static_cast<std::uint8_t>(ice->components.size() + 1), stun});
    xq_stun_session_set_user_data(stun, &ice->components.back());

    const xq_stun_auth_cred cred{
        .type = XQ_STUN_AUTH_CRED_DYNAMIC,
        .dynamic_cred = {.user_data = ice, .get_auth = get_auth, .get_cred = get_cred, .get_password = get_password},
    };
    xq_stun_session_set_credential(stun, XQ_STUN_AUTH_SHORT_TERM, &cred);
    return XQ_SUCCESS;
}

} // namespace

component &xqnath::ice::component_of(const xq_stun_session *stun)
{
    return *static_cast<component *>(xq_stun_session_get_user_data(stun));
}

void xqnath::ice::arm(xq_ice_session *ice, xq_timer_entry *timer, int id, std::chrono::milliseconds delay)
{
    xq_timer_heap_cancel_if_active(ice->timer_heap, timer, 0);
    if (!ice->destroying)
        xq_timer_heap_schedule_with_group_lock(ice->timer_heap, timer, delay, id, ice->group_lock);
}

const xq_ice_sess_cand *xqnath::ice::find_candidate(const candidate_list &list, unsigned comp_id,
                                                    const xq_sockaddr &address)
{
    const auto *found = std::ranges::find_if(
        list, [&](const xq_ice_sess_cand &cand) { return cand.comp_id == comp_id && cand.addr == address; });
    return found == list.end() ? nullptr : found;
}

void xq_ice_session::on_group_gone()
{
    XQ_LOG(4, name(), "ICE session %p destroyed", static_cast<void *>(this));
}

const char *xq_ice_sess_role_name(xq_ice_sess_role role)
{
    static constexpr const char *names[] = {"Unknown", "Controlled", "Controlling"};
    return xqnath::name_of(role, names, "??");
}

void xq_ice_sess_options_default(xq_ice_sess_options *options)
{
    *options = {};
}

xq_status xq_ice_sess_create(const xq_stun_config &stun_cfg, const char *name, xq_ice_sess_role role,
                             unsigned comp_count, const xq_ice_sess_cb &callbacks, xq_ice_credentials local,
                             xq_group_lock *group_lock, xq_ice_session **out)
{
    if (!stun_cfg.pool_factory || !stun_cfg.timer_heap || !callbacks.on_tx_pkt || !out || comp_count == 0 ||
        comp_count > XQ_ICE_MAX_COMP)
        return XQ_EINVAL;

    xq_ice_session *ice = nullptr;
    XQ_TRY(xqnath::create_member(stun_cfg.pool_factory, name ? name : "icess%p", session_pool, group_lock, &ice));
    xq::owned<xq_ice_session, xq_ice_sess_destroy> half_built{ice};

    ice->callbacks = callbacks;
    ice->role = role;
    ice->tie_breaker = std::uint64_t{xq_random_u32()} << 32 | xq_random_u32();
    ice->local = {given_or_random(ice->pool, local.ufrag, XQ_ICE_UFRAG_LEN),
                  given_or_random(ice->pool, local.pwd, XQ_ICE_PWD_LEN)};
    ice->timer_heap = stun_cfg.timer_heap;
    xq_timer_entry_init(&ice->pacing_timer, 0, ice, on_pacing_timer);
    xq_timer_entry_init(&ice->timer, no_action, ice, on_session_timer);
    while (ice->components.size() < comp_count)
        XQ_TRY(add_component(ice, stun_cfg));

    XQ_LOG(4, ice->name(), "ICE session created, comp_cnt=%u, role is %s agent", comp_count,
           xq_ice_sess_role_name(role));
    *out = half_built.release();
    return XQ_SUCCESS;
}

xq_status xq_ice_sess_destroy(xq_ice_session *ice)
{
    if (!ice)
        return XQ_EINVAL;
    XQ_LOG(4, ice->name(), "Destroying ICE session %p", static_cast<void *>(ice));

    xq::lock_guard guard{ice->group_lock};
    if (std::exchange(ice->destroying, true))
        return XQ_SUCCESS;

    xq_timer_heap_cancel_if_active(ice->timer_heap, &ice->timer, no_action);
    xq_timer_heap_cancel_if_active(ice->timer_heap, &ice->pacing_timer, 0);
    for (const component &comp : ice->components)
        xq_stun_session_destroy(comp.stun);
    ice->membership.drop();
    return XQ_SUCCESS;
}

void xq_ice_sess_set_user_data(xq_ice_session *ice, void *user_data)
{
    ice->user_data = user_data;
}

void *xq_ice_sess_get_user_data(const xq_ice_session *ice)
{
    return ice->user_data;
}

void xq_ice_sess_set_options(xq_ice_session *ice, const xq_ice_sess_options &options)
{
    xq::lock_guard guard{ice->group_lock};
    ice->options = options;
    XQ_LOG(4, ice->name(), "ICE nomination type set to %s", options.aggressive ? "aggressive" : "regular");
}

void xq_ice_sess_set_prefs(xq_ice_session *ice, const xq_ice_type_prefs &prefs)
{
    xq::lock_guard guard{ice->group_lock};
    ice->prefs = prefs;
}

void xq_ice_sess_change_role(xq_ice_session *ice, xq_ice_sess_role role)
{
    xq::lock_guard guard{ice->group_lock};
    if (std::exchange(ice->role, role) != role)
        XQ_LOG(4, ice->name(), "Role changed to %s", xq_ice_sess_role_name(role));
}

xq_status xq_ice_sess_add_cand(xq_ice_session *ice, const xq_ice_sess_cand &cand, unsigned *index)
{
    if (!ice || cand.transport_id >= XQ_ICE_MAX_TRANSPORTS || cand.addr.family() == XQ_AF_UNSPEC ||
        cand.base_addr.family() == XQ_AF_UNSPEC)
        return XQ_EINVAL;
    xq::lock_guard guard{ice->group_lock};
    if (!ice->has_component(cand.comp_id))
        return XQ_EINVAL;

    const auto position = static_cast<unsigned>(ice->local_cands.size());
    if (!ice->local_cands.push_back(cand))
        return XQ_ETOOMANY;

    xq_ice_sess_cand &added = ice->local_cands.back();
    added.foundation = xq_str_dup(ice->pool, cand.foundation);
    added.prio = xq_ice_calc_cand_prio(ice->prefs, cand.type, cand.local_pref, cand.comp_id);
    if (added.rel_addr.family() == XQ_AF_UNSPEC)
        added.rel_addr = cand.base_addr;

    XQ_LOG(4, ice->name(), "Candidate %u added: comp_id=%d, type=%s, foundation=%.*s, addr=%s, base=%s, prio=0x%x (%u)",
           position, added.comp_id, xq_ice_get_cand_type_name(added.type), XQ_STR_ARG(added.foundation),
           xq::address_text{added.addr}.c_str(), xq::address_text{added.base_addr}.c_str(), added.prio, added.prio);
    if (index)
        *index = position;
    return XQ_SUCCESS;
}

xq_status xq_ice_sess_send_data(xq_ice_session *ice, unsigned comp_id, xq::bytes data)
{
    if (!ice || comp_id == 0)
        return XQ_EINVAL;
    xq::lock_guard guard{ice->group_lock};
    if (!ice->has_component(comp_id))
        return XQNATH_EICEINCOMPID;
    if (ice->destroying)
        return XQ_EINVALIDOP;

    const xq_ice_sess_check *pair = ice->component(comp_id).valid;
    if (!pair)
        return XQNATH_EICEINPROGRESS;

    const xq::group_ref keep_alive{ice->group_lock};
    guard.unlock();
    return ice->callbacks.on_tx_pkt(ice, comp_id, pair->lcand->transport_id, data, pair->rcand->addr);
}

xq_status xq_ice_sess_on_rx_pkt(xq_ice_session *ice, unsigned comp_id, unsigned transport_id, xq::mutable_bytes packet,
                                const xq_sockaddr &source)
{
    if (!ice || transport_id >= XQ_ICE_MAX_TRANSPORTS)
        return XQ_EINVAL;
    xq::lock_guard guard{ice->group_lock};
    if (!ice->has_component(comp_id))
        return XQNATH_EICEINCOMPID;
    if (ice->destroying)
        return XQ_EINVALIDOP;

    if (xq_stun_msg_check(packet, XQ_STUN_IS_DATAGRAM | XQ_STUN_NO_FINGERPRINT_CHECK) != XQ_SUCCESS) {
        const xq::group_ref keep_alive{ice->group_lock};
        guard.unlock();
        if (ice->callbacks.on_rx_data)
            ice->callbacks.on_rx_data(ice, comp_id, transport_id, packet, source);
        return XQ_SUCCESS;
    }

    const xq_status status = xq_stun_session_on_rx_pkt(ice->component(comp_id).stun, packet, XQ_STUN_IS_DATAGRAM,
                                                       &ice->transports[transport_id], nullptr, source);
    if (status != XQ_SUCCESS)
        XQ_LOG(4, ice->name(), "Error processing incoming message: %s", xq::status_text{status}.c_str());
    return status;
}

xq_ice_sess_info xq_ice_sess_get_info(xq_ice_session *ice)
{
    xq::lock_guard guard{ice->group_lock};
    return {
        .role = ice->role,
        .comp_count = static_cast<unsigned>(ice->components.size()),
        .has_remote_cands = !ice->remote_cands.empty(),
        .complete = ice->complete,
        .local = ice->local,
        .remote = ice->remote,
        .local_cands = ice->local_cands,
    };
}

std::optional<xq_ice_sess_check> xq_ice_sess_get_valid_pair(xq_ice_session *ice, unsigned comp_id)
{
    xq::lock_guard guard{ice->group_lock};
    if (!ice->has_component(comp_id) || !ice->component(comp_id).valid)
        return std::nullopt;
    return *ice->component(comp_id).valid;
}

bool xq_ice_sess_is_confirmed_source(xq_ice_session *ice, unsigned comp_id, const xq_sockaddr &address)
{
    xq::lock_guard guard{ice->group_lock};
    // A check succeeds only with a signed answer from the very address it went to.
    const auto answered_from = [&](const xq_ice_sess_check &check) {
        return check.state == XQ_ICE_SESS_CHECK_STATE_SUCCEEDED && check.rcand->comp_id == comp_id &&
               check.rcand->addr == address;
    };
    const auto checked_from = [&](const checking_source &known) {
        return known.comp_id == comp_id && known.address == address;
    };
    return std::ranges::any_of(ice->checks, answered_from) || std::ranges::any_of(ice->checking_sources, checked_from);
}

void xq_ice_sess_note_media_source(xq_ice_session *ice, unsigned comp_id, const xq_sockaddr &address)
{
    xq::lock_guard guard{ice->group_lock};
    checking_source *noted = nullptr;
    std::uint64_t latest = 0;
    for (checking_source &entry : ice->checking_sources) {
        if (entry.comp_id != comp_id)
            continue;
        if (entry.address == address)
            noted = &entry;
        latest = std::max(latest, entry.carried_media);
    }
    // Only a change of source moves the clock: the packets of a steady one cost no more than this look.
    if (noted && (noted->carried_media == 0 || noted->carried_media != latest))
        noted->carried_media = ++ice->source_clock;
}
