/*
 * Wraps another transport, the member, and puts SRTP between it and the user. Outgoing packets are
 * protected in a copy and handed to the member; incoming ones arrive through callbacks that
 * srtp_attach registers with the member, and go on to the user's receiver once they have proved
 * genuine. The negotiator settles the keys while media is created, encoded and started, and its
 * result either opens both sessions or turns on bypass, where packets pass unchanged. Sessions,
 * probation and receiver are shared between threads under one recursive lock, which is not held
 * while a packet is delivered or sent.
 */
#include <xqmedia/transport/srtp_transport.hpp>

#include <xq/lock_guard.hpp>
#include <xq/log.hpp>
#include <xqmedia/endpoint/endpoint.hpp>
#include <xqmedia/sdp/session.hpp>
#include <xqmedia/transport/sdes_negotiator_internal.hpp>
#include <xqmedia/transport/srtp_session_internal.hpp>

#include <atomic>

using xqmedia::srtp_packet;
using xqmedia::srtp_payload;
using xqmedia::srtp_session;

namespace {

/// Leaves room for the longest authentication tag.
constexpr std::size_t max_plain_size = XQMEDIA_MAX_MTU - 10;

/// For so many packets after a negotiation, the peer may turn out to have started its numbering again.
constexpr unsigned probation_packets = 100;

struct srtp_transport : xqmedia_transport {
    // The transport itself lives in this pool, so releasing the pool ends the transport too.
    xq_pool *pool = nullptr;
    xqmedia_transport *member = nullptr;
    // Whether destroying this transport destroys the member as well.
    bool close_member = false;
    xqmedia::sdes_negotiator negotiator;

    /// Packets pass unchanged.
    std::atomic<bool> bypass = false;

    /// Guards what follows.
    xq_lock *lock = nullptr;
    /// Both are open or neither is.
    srtp_session tx{srtp_session::sending};
    srtp_session rx{srtp_session::receiving};
    unsigned probation = probation_packets;
    xqmedia_transport_receiver receiver;
};

// The void pointer was made from an xqmedia_transport pointer, so it has to go back through that
// type before the downcast. Whatever is registered as user_data must be converted the same way.
srtp_transport &srtp_of(void *transport)
{
    return *static_cast<srtp_transport *>(static_cast<xqmedia_transport *>(transport));
}

xqmedia_transport_receiver exchange_receiver(srtp_transport &srtp, const xqmedia_transport_receiver &receiver)
{
    const xq::lock_guard guard{srtp.lock};
    return std::exchange(srtp.receiver, receiver);
}

// A copy, so that the callback can run without the lock. A packet already on its way may therefore
// still reach a receiver that has just been exchanged.
xqmedia_transport_receiver current_receiver(srtp_transport &srtp)
{
    const xq::lock_guard guard{srtp.lock};
    return srtp.receiver;
}

xq_status unprotect(srtp_transport &srtp, srtp_payload kind, srtp_packet &packet)
{
    const xq::lock_guard guard{srtp.lock};
    // Every RTP packet uses up probation, whether or not it can be opened. Counting comes before
    // the test below: the first packet lowers 100 to 99 and may be tried afresh, while the
    // hundredth reaches 0 and may not.
    if (kind == srtp_payload::rtp && srtp.probation > 0)
        --srtp.probation;
    if (!srtp.rx.is_open())
        return XQ_EINVALIDOP;

    // Taken beforehand, since unprotecting changes the packet's size and the log is to show the
    // size received.
    const auto size = static_cast<int>(packet.bytes().size());
    xq_status status = srtp.rx.unprotect(packet);
    // The replay check comes before all else, so the packet is still as it arrived.
    if (kind == srtp_payload::rtp && srtp.probation > 0 && srtp_session::is_too_old(status))
        status = srtp.rx.unprotect_afresh(packet, srtp.name);

    if (status != XQ_SUCCESS)
        XQ_LOG(5, srtp.name, "Failed to unprotect %s, pkt size=%d, err=%s",
               kind == srtp_payload::rtp ? "SRTP" : "SRTCP", size, xq::status_text{status}.c_str());
    return status;
}

/// Hands on what proves genuine; in bypass, whatever comes.
template <srtp_payload Kind>
xqmedia_rx_proof open_and_deliver(srtp_transport &srtp, xq::bytes received, xq_status status)
{
    const xqmedia_transport_receiver receiver = current_receiver(srtp);
    const auto deliver = Kind == srtp_payload::rtp ? receiver.on_rx_rtp : receiver.on_rx_rtcp;
    // In bypass an error status from the member is passed on to the user as well. Outside it, the
    // check below ends such a call without delivery.
    if (srtp.bypass) {
        if (deliver)
            deliver(receiver.user_data, received, status);
        return xqmedia_rx_proof::unchecked;
    }
    // The size has to be checked before the copy is made, because srtp_packet takes at most
    // max_size bytes. The result "forged" stands for everything that could not be proved, a closed
    // session included.
    if (status != XQ_SUCCESS || received.size() > srtp_packet::max_size)
        return xqmedia_rx_proof::forged;

    srtp_packet packet{Kind, received};
    if (unprotect(srtp, Kind, packet) != XQ_SUCCESS)
        return xqmedia_rx_proof::forged;
    if (deliver)
        deliver(receiver.user_data, packet.bytes(), XQ_SUCCESS);
    return xqmedia_rx_proof::genuine;
}

template <srtp_payload Kind>
void on_member_packet(void *user_data, xq::bytes received, xq_status status)
{
    // The proof is of no use here: the member has handed the packet over, and delivery has
    // happened inside the call if it was due.
    open_and_deliver<Kind>(srtp_of(user_data), received, status);
}

/// A packet from a source that would replace the peer's counts only when authenticated, as only the peer has its key.
/// In bypass there is nothing to tell by, and the member judges as without SRTP.
template <srtp_payload Kind>
xqmedia_rx_proof prove_member_packet(void *user_data, xq::bytes received)
{
    srtp_transport &srtp = srtp_of(user_data);
    // Asked before anything else, because open_and_deliver would deliver the packet in bypass.
    // Outside bypass, a packet reported as genuine has already reached the user when this returns.
    if (srtp.bypass)
        return xqmedia_rx_proof::unchecked;
    return open_and_deliver<Kind>(srtp, received, XQ_SUCCESS);
}

void on_member_peer_took_back(void *user_data)
{
    const xqmedia_transport_receiver receiver = current_receiver(srtp_of(user_data));
    if (receiver.on_peer_took_back)
        receiver.on_peer_took_back(receiver.user_data);
}

xq_status protect(srtp_transport &srtp, srtp_packet &packet)
{
    // The lock covers the encryption alone, as libsrtp's context must not be used by two threads
    // at once. The packet is sent after it is released.
    const xq::lock_guard guard{srtp.lock};
    return srtp.tx.is_open() ? srtp.tx.protect(packet) : XQ_EINVALIDOP;
}

/// Several threads send, so each call protects a copy of its own.
template <class Send>
xq_status protect_and_send(srtp_transport &srtp, srtp_payload kind, xq::bytes plain, Send &&send)
{
    // The bypass flag is atomic and read without the lock. If it is off and the sessions are
    // closed, protect() fails with XQ_EINVALIDOP, so nothing leaves in the clear.
    if (srtp.bypass)
        return send(plain);
    if (plain.size() > max_plain_size)
        return XQ_ETOOBIG;

    srtp_packet packet{kind, plain};
    XQ_TRY(protect(srtp, packet));
    return send(packet.bytes());
}

const xqmedia_sdp_media *line_of(const xqmedia_sdp_session *sdp, unsigned media_index)
{
    // Without a remote session there is no offer to answer, which the negotiator takes to mean
    // that this side offers.
    return sdp ? sdp->media[media_index] : nullptr;
}

void start_bypass(srtp_transport &srtp)
{
    // The flag goes first, so that a packet which looks at it after the sessions have closed
    // passes unchanged instead of failing. The contexts are only set aside, and a later start with
    // the same keys takes them up again.
    srtp.bypass = true;
    xqmedia_transport_srtp_stop(&srtp);
}

xq_status srtp_get_info(xqmedia_transport *transport, xqmedia_transport_info *info)
{
    srtp_transport &srtp = srtp_of(transport);
    // The member fills in the whole structure first, and the SRTP part is then written over it.
    // For closed sessions both cryptos come out empty.
    XQ_TRY(xqmedia_transport_get_info(srtp.member, info));

    const xq::lock_guard guard{srtp.lock};
    info->srtp = {
        .active = srtp.tx.is_open(),
        .rx_crypto = srtp.rx.crypto(),
        .tx_crypto = srtp.tx.crypto(),
        .use = srtp.negotiator.use(),
        .peer_use = srtp.negotiator.peer_use(),
    };
    return XQ_SUCCESS;
}

xq_status srtp_attach(xqmedia_transport *transport, const xq_sockaddr &remote_rtp, const xq_sockaddr &remote_rtcp,
                      const xqmedia_transport_receiver &receiver)
{
    srtp_transport &srtp = srtp_of(transport);
    // The user's receiver is in place before the member is attached, because packets may come in
    // from that moment. If the member refuses, the previous receiver is put back.
    const xqmedia_transport_receiver previous = exchange_receiver(srtp, receiver);
    const xqmedia_transport_receiver opener{
        .user_data = transport,
        .on_rx_rtp = on_member_packet<srtp_payload::rtp>,
        .on_rx_rtcp = on_member_packet<srtp_payload::rtcp>,
        .prove_rtp = prove_member_packet<srtp_payload::rtp>,
        .prove_rtcp = prove_member_packet<srtp_payload::rtcp>,
        .on_peer_took_back = on_member_peer_took_back,
    };
    const xq_status status = xqmedia_transport_attach(srtp.member, remote_rtp, remote_rtcp, opener);
    if (status != XQ_SUCCESS)
        exchange_receiver(srtp, previous);
    return status;
}

void srtp_detach(xqmedia_transport *transport)
{
    srtp_transport &srtp = srtp_of(transport);
    // The member stops calling before the receiver is cleared. A callback that still gets through
    // finds empty functions and drops its packet.
    xqmedia_transport_detach(srtp.member);
    exchange_receiver(srtp, {});
}

xq_status srtp_send_rtp(xqmedia_transport *transport, xq::bytes packet)
{
    srtp_transport &srtp = srtp_of(transport);
    return protect_and_send(srtp, srtp_payload::rtp, packet,
                            [&](xq::bytes bytes) { return xqmedia_transport_send_rtp(srtp.member, bytes); });
}

xq_status srtp_send_rtcp2(xqmedia_transport *transport, const xq_sockaddr *destination, xq::bytes packet)
{
    srtp_transport &srtp = srtp_of(transport);
    return protect_and_send(srtp, srtp_payload::rtcp, packet, [&](xq::bytes bytes) {
        return xqmedia_transport_send_rtcp2(srtp.member, destination, bytes);
    });
}

xq_status srtp_send_rtcp(xqmedia_transport *transport, xq::bytes packet)
{
    // Null leaves the destination to the member.
    return srtp_send_rtcp2(transport, nullptr, packet);
}

xq_status srtp_media_create(xqmedia_transport *transport, xq_pool *pool, unsigned options,
                            const xqmedia_sdp_session *remote, unsigned media_index)
{
    srtp_transport &srtp = srtp_of(transport);
    // An offer that doesn't suit the use is refused here, before the member has been touched.
    XQ_TRY(srtp.negotiator.begin(line_of(remote, media_index)));

    const bool disabled = srtp.negotiator.use() == XQMEDIA_SRTP_DISABLED;
    srtp.bypass = disabled;
    // The negotiator has judged the protocol already, so the member's own check is switched off.
    // With SRTP disabled the member has to check, even if the caller passed the option.
    const unsigned member_options =
        disabled ? options & ~XQMEDIA_TRANSPORT_NO_PROTOCOL_CHECK : options | XQMEDIA_TRANSPORT_NO_PROTOCOL_CHECK;
    return xqmedia_transport_media_create(srtp.member, pool, member_options, remote, media_index);
}

xq_status srtp_encode_sdp(xqmedia_transport *transport, xq_pool *pool, xqmedia_sdp_session *local,
                          const xqmedia_sdp_session *remote, unsigned media_index)
{
    srtp_transport &srtp = srtp_of(transport);
    // The negotiator writes protocol and keys first, and the member then works on that same line.
    // A failure here keeps the member out of it.
    XQ_TRY(srtp.negotiator.encode(pool, *local->media[media_index], line_of(remote, media_index)));
    return xqmedia_transport_encode_sdp(srtp.member, pool, local, remote, media_index);
}

xq_status srtp_media_start(xqmedia_transport *transport, xq_pool *pool, const xqmedia_sdp_session *local,
                           const xqmedia_sdp_session *remote, unsigned media_index)
{
    srtp_transport &srtp = srtp_of(transport);
    std::optional<xqmedia::sdes_negotiator::agreement> agreed;
    // On failure the sessions and the bypass flag stay as they were. On success the sessions are
    // ready before the member starts its media. A session refresh that agrees on the same keys
    // finds the contexts held, so numbering and replay lists carry on.
    XQ_TRY(srtp.negotiator.conclude(*local->media[media_index], *remote->media[media_index], agreed));
    if (agreed)
        XQ_TRY(xqmedia_transport_srtp_start(transport, agreed->tx, agreed->rx));
    else
        start_bypass(srtp);
    return xqmedia_transport_media_start(srtp.member, pool, local, remote, media_index);
}

xq_status srtp_media_stop(xqmedia_transport *transport)
{
    srtp_transport &srtp = srtp_of(transport);
    // A failure of the member is only logged, so that the sessions are closed in any case. The
    // contexts survive until the keys change or the transport is destroyed.
    if (xqmedia_transport_media_stop(srtp.member) != XQ_SUCCESS)
        XQ_LOG(4, srtp.name, "SRTP failed stop underlying media transport.");
    return xqmedia_transport_srtp_stop(transport);
}

xq_status srtp_peer_answered(xqmedia_transport *transport, const xqmedia_sdp_session *remote, unsigned media_index)
{
    return xqmedia_transport_peer_answered(srtp_of(transport).member, remote, media_index);
}

xq_status srtp_peer_carrier(xqmedia_transport *transport, const xq_sockaddr *host)
{
    return xqmedia_transport_peer_carrier(srtp_of(transport).member, host);
}

xq_status srtp_simulate_lost(xqmedia_transport *transport, xqmedia_dir direction, unsigned percent)
{
    return xqmedia_transport_simulate_lost(srtp_of(transport).member, direction, percent);
}

xq_status srtp_destroy(xqmedia_transport *transport)
{
    srtp_transport &srtp = srtp_of(transport);
    // The order matters: an owned member goes first, as it may still call back into this
    // transport. Then the contexts are freed, which the sessions need before they go, then the
    // lock, and last the pool, which holds the transport itself and its name. Nothing may touch
    // srtp after that.
    if (srtp.close_member)
        xqmedia_transport_destroy(srtp.member);
    {
        const xq::lock_guard guard{srtp.lock};
        srtp.rx.discard(srtp.name);
        srtp.tx.discard(srtp.name);
    }
    xq_lock_destroy(srtp.lock);
    xq_pool_release(srtp.pool);
    return XQ_SUCCESS;
}

// The address of this table also marks a transport as one of ours, which is_srtp relies on before
// any downcast.
constexpr xqmedia_transport_op srtp_operations{
    .get_info = srtp_get_info,
    .attach = srtp_attach,
    .detach = srtp_detach,
    .send_rtp = srtp_send_rtp,
    .send_rtcp = srtp_send_rtcp,
    .send_rtcp2 = srtp_send_rtcp2,
    .media_create = srtp_media_create,
    .encode_sdp = srtp_encode_sdp,
    .media_start = srtp_media_start,
    .media_stop = srtp_media_stop,
    .simulate_lost = srtp_simulate_lost,
    .destroy = srtp_destroy,
    .peer_answered = srtp_peer_answered,
    .peer_carrier = srtp_peer_carrier,
};

bool is_srtp(const xqmedia_transport *transport)
{
    return transport && transport->op == &srtp_operations;
}

} // namespace

void xqmedia_srtp_setting_default(xqmedia_srtp_setting *setting)
{
    *setting = {};
    // Offers the real suites in table order, the one with the 10-byte RTP tag before the one with
    // 4 bytes. Their keys stay empty, so each is generated when it is first written into a line.
    for (const xqmedia_srtp_suite &suite : XQMEDIA_SRTP_SUITES)
        if (!suite.is_null())
            setting->crypto.push_back({.name = suite.name});
}

xq_status xqmedia_transport_srtp_create(xqmedia_endpt *endpt, xqmedia_transport *member,
                                        const xqmedia_srtp_setting *setting, xqmedia_transport **out)
{
    if (!endpt || !member || !out)
        return XQ_EINVAL;

    // Needs to live only as long as this call, since the negotiator keeps a copy of what it uses.
    xqmedia_srtp_setting defaults;
    if (!setting) {
        xqmedia_srtp_setting_default(&defaults);
        setting = &defaults;
    }

    // Until it is released below, the owned pool frees everything on an early return. The member
    // then still belongs to the caller, whatever close_member says.
    xq::owned_pool pool{xqmedia_endpt_create_pool(endpt, "srtp%p", 1000, 1000)};
    if (!pool)
        return XQ_ENOMEM;

    auto *srtp = xq::pool_new<srtp_transport>(pool.get());
    XQ_TRY(srtp->negotiator.configure(*setting));
    XQ_TRY(xqmedia_srtp_init_lib(endpt));
    // It has to be recursive: xqmedia_transport_srtp_start holds it while it calls start_bypass or
    // its scope exit, and both take it again in xqmedia_transport_srtp_stop.
    XQ_TRY(xq_lock_create_recursive_mutex(pool.get(), pool->name, &srtp->lock));

    srtp->name = pool->name;
    srtp->type = member->type;
    srtp->op = &srtp_operations;
    srtp->member = member;
    srtp->close_member = setting->close_member;
    // Ownership passes to the transport only here, after the last step that can fail.
    srtp->pool = pool.release();
    *out = srtp;
    return XQ_SUCCESS;
}

xq_status xqmedia_transport_srtp_start(xqmedia_transport *transport, const xqmedia_srtp_crypto &tx,
                                       const xqmedia_srtp_crypto &rx)
{
    if (!is_srtp(transport))
        return XQ_EINVAL;

    srtp_transport &srtp = srtp_of(transport);
    const xq::lock_guard guard{srtp.lock};
    // Bypass needs both directions unprotected. If just one has protection, both sessions are
    // opened, and the other runs with null transforms.
    if (!xqmedia::protects(tx) && !xqmedia::protects(rx)) {
        start_bypass(srtp);
        return XQ_SUCCESS;
    }

    srtp.bypass = false;
    // Only a new key of the peer's starts a probation. Under one in use already, recorded packets would pass for a
    // numbering started again, and a peer that does start it again under the same key repeats its keystream.
    if (!srtp.rx.holds(rx))
        srtp.probation = probation_packets;
    // If either session fails to open, both are closed, which keeps the rule that both are open or
    // neither is. Bypass is off by then, so packets are refused after a failure and don't pass in
    // the clear.
    xq::scope_exit stop{[&] { xqmedia_transport_srtp_stop(transport); }};
    XQ_TRY(srtp.tx.open(tx, srtp.name));
    XQ_TRY(srtp.rx.open(rx, srtp.name));
    stop.dismiss();
    return XQ_SUCCESS;
}

xq_status xqmedia_transport_srtp_stop(xqmedia_transport *transport)
{
    if (!is_srtp(transport))
        return XQ_EINVAL;

    srtp_transport &srtp = srtp_of(transport);
    const xq::lock_guard guard{srtp.lock};
    // Bypass is left as it is. Where it is off, sending and receiving fail with XQ_EINVALIDOP
    // until the next start.
    srtp.rx.close();
    srtp.tx.close();
    return XQ_SUCCESS;
}
