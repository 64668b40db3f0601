// The ICE media transport's life, and the packets through it.
#include <xqmedia/transport/ice_transport.hpp>

#include <xqmedia/endpoint/endpoint.hpp>
#include <xqmedia/transport/datagram_kind_internal.hpp>
#include <xqmedia/transport/ice_transport_internal.hpp>

namespace xqmedia::ice {

namespace {

transport &owner_of(const xq_ice_strans *strans)
{
    return *static_cast<transport *>(xq_ice_strans_get_user_data(strans));
}

bool follows_peer(const transport &ice)
{
    return ice.learns_addresses && !ice.in_use;
}

/// While ICE runs, its session takes the STUN and passes on the rest.
bool drops_stun(const transport &ice, xq::bytes packet, const xq_sockaddr &source)
{
    return !ice.in_use && xqmedia::drops_stun(packet, source, ice.name);
}

/// Without ICE the peer is followed as over UDP. What a wrapping SRTP transport has proven, it has handed on already.
/// Packets come under the stream transport's group lock, which guards the peer (senders, media_start and the rest take
/// it too), so the rule is judged and applied, and the prover runs, under that one lock.
bool admits(transport &ice, bool rtcp, xq::bytes packet, const xq_sockaddr &source)
{
    const auto prover = rtcp ? ice.receiver.prove_rtcp : ice.receiver.prove_rtp;
    const auto admission = ice.peer.admit(rtcp, source, packet, ice.accepted_types, false, prover,
                                          ice.receiver.user_data, ice.name, [] { return 0; });
    // What the source that held the address learnt of our stream is of no more use to it.
    if (admission.took_back && ice.receiver.on_peer_took_back)
        ice.receiver.on_peer_took_back(ice.receiver.user_data);
    return admission.hand_on;
}

/// While ICE is in use it alone names the peer: a source that no check has shown to know the session's credentials is
/// a stranger's, however well it plays the part, and none of its packets reaches the stream. The session hears of the
/// source it lets through, which keeps its place however many others fill the list of confirmed ones.
bool drops_unconfirmed(const transport &ice, unsigned comp_id, const xq_sockaddr &source)
{
    if (!ice.in_use)
        return false;
    if (xq_ice_strans_is_confirmed_source(ice.strans, comp_id, source)) {
        xq_ice_strans_note_media_source(ice.strans, comp_id, source);
        return false;
    }
    XQ_LOG(5, ice.name, "Ignored packet of comp %u from %s: not a source that ICE has confirmed", comp_id,
           xq::address_text{source}.c_str());
    ice.peer.held_back.note(source, reason::not_confirmed_by_ice, comp_id == rtcp_comp, ice.name);
    return true;
}

void on_rx_rtp(transport &ice, xq::bytes packet, const xq_sockaddr &source)
{
    if (!ice.receiver.on_rx_rtp || drops_stun(ice, packet, source) || drops_unconfirmed(ice, rtp_comp, source) ||
        ice.loss.drops_received(ice.name))
        return;

    ice.peer.rtp_source = source;
    if (!follows_peer(ice) || admits(ice, false, packet, source))
        ice.receiver.on_rx_rtp(ice.receiver.user_data, packet, XQ_SUCCESS);
}

void on_rx_rtcp(transport &ice, xq::bytes packet, const xq_sockaddr &source)
{
    if (!ice.receiver.on_rx_rtcp || drops_stun(ice, packet, source) || drops_unconfirmed(ice, rtcp_comp, source) ||
        (follows_peer(ice) && !admits(ice, true, packet, source)))
        return;

    ice.peer.rtcp_source = source;
    ice.receiver.on_rx_rtcp(ice.receiver.user_data, packet, XQ_SUCCESS);
}

void on_rx_data(xq_ice_strans *strans, unsigned comp_id, xq::mutable_bytes packet, const xq_sockaddr &source)
{
    (comp_id == rtp_comp ? on_rx_rtp : on_rx_rtcp)(owner_of(strans), packet, source);
}

void on_ice_complete(xq_ice_strans *strans, xq_ice_strans_op op, xq_status status)
{
    transport &ice = owner_of(strans);
    if (ice.callbacks.on_ice_complete)
        ice.callbacks.on_ice_complete(&ice, op, status);
}

xq_status get_published_address(const transport &ice, unsigned comp_id, xq_sockaddr *address)
{
    xq_ice_sess_cand cand;
    XQ_TRY(xq_ice_strans_get_def_cand(ice.strans, comp_id, &cand));
    *address = cand.addr;
    return XQ_SUCCESS;
}

xqmedia_ice_transport_info describe(const transport &ice)
{
    xqmedia_ice_transport_info info{
        .active = ice.in_use,
        .role = xq_ice_strans_get_role(ice.strans),
        .state = xq_ice_strans_get_state(ice.strans),
        .comp_count = xq_ice_strans_get_running_comp_cnt(ice.strans),
    };
    for (unsigned comp_id = rtp_comp; comp_id <= info.comp_count; ++comp_id)
        if (const auto pair = xq_ice_strans_get_valid_pair(ice.strans, comp_id))
            info.comp[comp_id - 1] = {pair->lcand->type, pair->lcand->addr, pair->rcand->type, pair->rcand->addr};
    return info;
}

xq_status get_info(xqmedia_transport *base, xqmedia_transport_info *info)
{
    const transport &ice = transport_of(base);
    const auto guard = ice.lock();
    XQ_TRY(get_published_address(ice, rtp_comp, &info->sock_info.rtp_addr_name));
    if (ice.comp_count >= rtcp_comp)
        XQ_TRY(get_published_address(ice, rtcp_comp, &info->sock_info.rtcp_addr_name));

    const remote_peer &peer = ice.peer;
    info->rtp_source = ice.in_use && !xq_sockaddr_has_addr(peer.rtp_source) ? peer.rtp : peer.rtp_source;
    info->rtcp_source = ice.in_use && !peer.rtcp_source_known() ? peer.rtcp : peer.rtcp_source;
    info->ice = describe(ice);
    return XQ_SUCCESS;
}

xq_status attach(xqmedia_transport *base, const xq_sockaddr &remote_rtp, const xq_sockaddr &remote_rtcp,
                 const xqmedia_transport_receiver &receiver)
{
    transport &ice = transport_of(base);
    const auto signalled = signalled_peer::at(remote_rtp, remote_rtcp);
    const auto guard = ice.lock();
    ice.receiver = receiver;
    // As over UDP, a stream made again on the same signalled address keeps what was learnt.
    ice.peer.attach(signalled);
    return XQ_SUCCESS;
}

void detach(xqmedia_transport *base)
{
    transport &ice = transport_of(base);
    const auto guard = ice.lock();
    ice.receiver = {};
}

/// While ICE is in use, ICE decides where media come from; without it the peer is followed as over UDP.
xq_status peer_answered(xqmedia_transport *base, const xqmedia_sdp_session *remote, unsigned media_index)
{
    transport &ice = transport_of(base);
    tell_description(description_news::answered, remote, nullptr, media_index, [&](auto &&tell) {
        const auto guard = ice.lock();
        if (follows_peer(ice))
            tell(ice.peer);
    });
    return XQ_SUCCESS;
}

xq_status peer_carrier(xqmedia_transport *base, const xq_sockaddr *host)
{
    transport &ice = transport_of(base);
    const auto guard = ice.lock();
    ice.peer.carried_by(host ? std::optional{*host} : std::nullopt);
    return XQ_SUCCESS;
}

xq_status send_rtp(xqmedia_transport *base, xq::bytes packet)
{
    transport &ice = transport_of(base);
    if (ice.loss.drops_sent(ice.name))
        return XQ_SUCCESS;

    const auto guard = ice.lock();
    ice.peer.note_sent();
    return xq_ice_strans_sendto(ice.strans, rtp_comp, packet, ice.peer.rtp);
}

xq_status send_rtcp2(xqmedia_transport *base, const xq_sockaddr *destination, xq::bytes packet)
{
    const transport &ice = transport_of(base);
    const auto guard = ice.lock();
    if (xq_ice_strans_get_running_comp_cnt(ice.strans) < rtcp_comp)
        return XQ_SUCCESS;
    return xq_ice_strans_sendto(ice.strans, rtcp_comp, packet, destination ? *destination : ice.peer.rtcp);
}

xq_status send_rtcp(xqmedia_transport *base, xq::bytes packet)
{
    return send_rtcp2(base, nullptr, packet);
}

xq_status simulate_lost(xqmedia_transport *base, xqmedia_dir direction, unsigned percent)
{
    transport_of(base).loss.set(direction, percent);
    return XQ_SUCCESS;
}

xq_status destroy(xqmedia_transport *base)
{
    const transport &ice = transport_of(base);
    const auto guard = ice.lock();
    // A callback that is under way, on this thread, still uses the record.
    xq_group_lock_add_handler(xq_ice_strans_get_group_lock(ice.strans), ice.pool,
                              [](void *pool) { xq_pool_release(static_cast<xq_pool *>(pool)); });
    return xq_ice_strans_destroy(ice.strans);
}

constexpr xqmedia_transport_op operations{
    .get_info = get_info,
    .attach = attach,
    .detach = detach,
    .send_rtp = send_rtp,
    .send_rtcp = send_rtcp,
    .send_rtcp2 = send_rtcp2,
    .media_create = media_create,
    .encode_sdp = encode_sdp,
    .media_start = media_start,
    .media_stop = media_stop,
    .simulate_lost = simulate_lost,
    .destroy = destroy,
    .peer_answered = peer_answered,
    .peer_carrier = peer_carrier,
};

constexpr xq_ice_strans_cb strans_callbacks{.on_rx_data = on_rx_data, .on_ice_complete = on_ice_complete};

} // namespace

} // namespace xqmedia::ice

xq_status xqmedia_transport_ice_create(xqmedia_endpt *endpt, const char *name, unsigned comp_count,
                                       const xq_ice_strans_cfg &cfg, const xqmedia_ice_cb &callbacks, unsigned options,
                                       void *user_data, xqmedia_transport **out)
{
    if (!endpt || !out || comp_count == 0 || comp_count > XQMEDIA_ICE_MAX_COMP)
        return XQ_EINVAL;

    xq::scope_exit clear_output{[&] { *out = nullptr; }};
    xq::owned_pool pool{xqmedia_endpt_create_pool(endpt, name ? name : "icetp%p", 512, 512)};
    if (!pool)
        return XQ_ENOMEM;

    auto *ice = xq::pool_new<xqmedia::ice::transport>(pool.get());
    ice->name = pool->name;
    ice->type = XQMEDIA_TRANSPORT_TYPE_ICE;
    ice->op = &xqmedia::ice::operations;
    ice->pool = pool.get();
    ice->family = cfg.family;
    ice->comp_count = comp_count;
    ice->learns_addresses = !(options & XQMEDIA_TRANSPORT_NO_ADDRESS_LEARNING);
    ice->callbacks = callbacks;
    ice->user_data = user_data;

    *out = ice;
    XQ_TRY(xq_ice_strans_create(ice->name, cfg, comp_count, ice, xqmedia::ice::strans_callbacks, &ice->strans));
    pool.release();
    clear_output.dismiss();
    return XQ_SUCCESS;
}

void *xqmedia_transport_ice_get_user_data(const xqmedia_transport *transport)
{
    return static_cast<const xqmedia::ice::transport *>(transport)->user_data;
}
