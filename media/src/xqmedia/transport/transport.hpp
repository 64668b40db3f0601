// Media transports carry a stream's RTP and RTCP, and have their say in the offer and answer of its media line.
// A kind of transport derives from xqmedia_transport, and may wrap another.
//
//     media_create -> encode_sdp -> (negotiation) -> media_start -> attach ... detach -> media_stop -> destroy
//
// encode_sdp and media_start come again with every further offer. The owner makes those calls, and get_info, one at a
// time; any thread may send meanwhile.
#pragma once

#include <xq/object_name.hpp>
#include <xq/scope.hpp>
#include <xqmedia/transport/transport_info.hpp>

struct xq_pool;
struct xqmedia_sdp_session;
struct xqmedia_transport;

/// The largest packet that a transport sends.
inline constexpr std::size_t XQMEDIA_MAX_MTU = 1500;
/// The largest that it receives.
inline constexpr std::size_t XQMEDIA_MAX_MRU = 2000;

enum xqmedia_transport_type { XQMEDIA_TRANSPORT_TYPE_UDP, XQMEDIA_TRANSPORT_TYPE_ICE };

/// For creating a UDP or an ICE transport.
enum xqmedia_transport_option : unsigned {
    /// Keep sending to the address from SDP, wherever the peer's packets come from.
    XQMEDIA_TRANSPORT_NO_ADDRESS_LEARNING = 1,
};

/// For media_create.
enum xqmedia_transport_media_option : unsigned {
    /// A wrapping transport puts its own protocol into the media line.
    XQMEDIA_TRANSPORT_NO_PROTOCOL_CHECK = 1,
};

/// Gets a packet, which lasts for the call only, or the status of a failed receive and no bytes. It runs on the thread
/// that polls the transport's I/O queue and holds a lock that detach waits for, so it must not wait for any lock under
/// which the transport may be detached.
using xqmedia_transport_rx_callback = void (*)(void *user_data, xq::bytes packet, xq_status status);

/// What a receiver that can authenticate packets says of one.
enum class xqmedia_rx_proof {
    /// It was genuine, and has been handed on.
    genuine,
    /// It was not, and has been dropped.
    forged,
    /// The receiver cannot tell now, and has done nothing with it.
    unchecked,
};

/// Gets, on the same thread and under the same lock as the other callbacks, a packet from a source that is working its
/// way towards becoming the remote address.
using xqmedia_transport_rx_prover = xqmedia_rx_proof (*)(void *user_data, xq::bytes packet);

/// Whom a transport hands its packets to. Any callback may be null.
struct xqmedia_transport_receiver {
    void *user_data = nullptr;
    xqmedia_transport_rx_callback on_rx_rtp = nullptr;
    xqmedia_transport_rx_callback on_rx_rtcp = nullptr;
    /// Set by a wrapping transport that authenticates what it receives (SRTP). A packet from a new source then counts
    /// towards learning the remote address only when it proves genuine, and is handed on by the prover, not by the
    /// callback above; a forged one changes nothing.
    xqmedia_transport_rx_prover prove_rtp = nullptr;
    xqmedia_transport_rx_prover prove_rtcp = nullptr;
    /// Called, on the same thread and under the same lock as the other callbacks, when the peer took the remote RTP
    /// address back from a source that our media went to. That source has learnt our SSRC and numbering, so the
    /// receiver takes new ones, as after a collision (RFC 3550 8.2).
    void (*on_peer_took_back)(void *user_data) = nullptr;
};

/// The functions below say what each slot does, and check the arguments for it.
struct xqmedia_transport_op {
    xq_status (*get_info)(xqmedia_transport *transport, xqmedia_transport_info *info);
    xq_status (*attach)(xqmedia_transport *transport, const xq_sockaddr &remote_rtp, const xq_sockaddr &remote_rtcp,
                        const xqmedia_transport_receiver &receiver);
    void (*detach)(xqmedia_transport *transport);
    xq_status (*send_rtp)(xqmedia_transport *transport, xq::bytes packet);
    xq_status (*send_rtcp)(xqmedia_transport *transport, xq::bytes packet);
    xq_status (*send_rtcp2)(xqmedia_transport *transport, const xq_sockaddr *destination, xq::bytes packet);
    xq_status (*media_create)(xqmedia_transport *transport, xq_pool *pool, unsigned options,
                              const xqmedia_sdp_session *remote, unsigned media_index);
    xq_status (*encode_sdp)(xqmedia_transport *transport, xq_pool *pool, xqmedia_sdp_session *local,
                            const xqmedia_sdp_session *remote, unsigned media_index);
    xq_status (*media_start)(xqmedia_transport *transport, xq_pool *pool, const xqmedia_sdp_session *local,
                             const xqmedia_sdp_session *remote, unsigned media_index);
    xq_status (*media_stop)(xqmedia_transport *transport);
    xq_status (*simulate_lost)(xqmedia_transport *transport, xqmedia_dir direction, unsigned percent);
    xq_status (*destroy)(xqmedia_transport *transport);
    /// May be null, for a transport that learns nothing of its peer.
    xq_status (*peer_answered)(xqmedia_transport *transport, const xqmedia_sdp_session *remote, unsigned media_index);
    /// May be null, for a transport that learns nothing of its peer.
    xq_status (*peer_carrier)(xqmedia_transport *transport, const xq_sockaddr *host);
};

struct xqmedia_transport {
    xq::object_name name;
    /// A wrapping transport has its member's.
    xqmedia_transport_type type = XQMEDIA_TRANSPORT_TYPE_UDP;
    const xqmedia_transport_op *op = nullptr;
};

// Each gives XQ_EINVAL for a missing argument, or a media index beyond a description that it was given.

xq_status xqmedia_transport_get_info(xqmedia_transport *transport, xqmedia_transport_info *info);

/// Binds the transport to a stream. Packets may arrive before this returns. An RTCP address without a host stands for
/// the port above the RTP address.
[[nodiscard]] xq_status xqmedia_transport_attach(xqmedia_transport *transport, const xq_sockaddr &remote_rtp,
                                                 const xq_sockaddr &remote_rtcp,
                                                 const xqmedia_transport_receiver &receiver);
/// Once this has returned, no callback runs on another thread and none will.
void xqmedia_transport_detach(xqmedia_transport *transport);

// The packet is not needed after the call.
xq_status xqmedia_transport_send_rtp(xqmedia_transport *transport, xq::bytes packet);
xq_status xqmedia_transport_send_rtcp(xqmedia_transport *transport, xq::bytes packet);
/// A null destination is the remote RTCP address.
xq_status xqmedia_transport_send_rtcp2(xqmedia_transport *transport, const xq_sockaddr *destination, xq::bytes packet);

/// Before the first local description is built. `remote` is the offer to answer, or null when this side offers.
[[nodiscard]] xq_status xqmedia_transport_media_create(xqmedia_transport *transport, xq_pool *pool, unsigned options,
                                                       const xqmedia_sdp_session *remote, unsigned media_index);

/// Adds the transport's attributes, made in the pool, to the local media line. A line that it refuses may be left
/// deactivated.
[[nodiscard]] xq_status xqmedia_transport_encode_sdp(xqmedia_transport *transport, xq_pool *pool,
                                                     xqmedia_sdp_session *local, const xqmedia_sdp_session *remote,
                                                     unsigned media_index);

/// Takes the negotiated descriptions and keeps nothing that points into them. When it refuses the answer, the local
/// line may be left deactivated.
[[nodiscard]] xq_status xqmedia_transport_media_start(xqmedia_transport *transport, xq_pool *pool,
                                                      const xqmedia_sdp_session *local,
                                                      const xqmedia_sdp_session *remote, unsigned media_index);
xq_status xqmedia_transport_media_stop(xqmedia_transport *transport);

/// At the answer that follows early media: the peer's media may now come from another place and source, even where
/// negotiation was done in the provisional response. `remote` is the description that the answer carried, which
/// negotiation ignores then, or null when it carried none; where given, it is what the peer now says of its address.
[[nodiscard]] xq_status xqmedia_transport_peer_answered(xqmedia_transport *transport, const xqmedia_sdp_session *remote,
                                                        unsigned media_index);

/// Where signalling says that the peer's next description comes from, given before the media_start or peer_answered
/// that takes it: the host of the peer itself where it is the adjacent hop (the source of its request or response, or
/// RFC 3261 18.2.1's received), or null where proxies stand between and signalling tells nothing. A host, not an
/// address: its port means nothing.
[[nodiscard]] xq_status xqmedia_transport_peer_carrier(xqmedia_transport *transport, const xq_sockaddr *host);

/// Drops a share of the RTP packets that are sent (XQMEDIA_DIR_ENCODING), received (XQMEDIA_DIR_DECODING) or both.
/// XQ_EINVAL above 100 percent.
xq_status xqmedia_transport_simulate_lost(xqmedia_transport *transport, xqmedia_dir direction, unsigned percent);

/// No stream may be using the transport any more.
xq_status xqmedia_transport_destroy(xqmedia_transport *transport);

namespace xqmedia {

using owned_transport = xq::owned<xqmedia_transport, xqmedia_transport_destroy>;

} // namespace xqmedia
