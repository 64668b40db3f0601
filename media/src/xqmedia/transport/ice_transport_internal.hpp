// The ICE media transport's record, and what its sources call of each other.
#pragma once

#include <xq/lock_guard.hpp>
#include <xqmedia/sdp/session.hpp>
#include <xqmedia/transport/ice_transport.hpp>
#include <xqmedia/transport/loss_simulator_internal.hpp>
#include <xqmedia/transport/remote_peer_internal.hpp>

namespace xqmedia::ice {

inline constexpr unsigned rtp_comp = 1;
inline constexpr unsigned rtcp_comp = 2;

/// What a remote media line says about ICE.
struct remote_support {
    /// The components that both sides have; 0 when the peer does not speak ICE.
    unsigned comp_count = 0;
    /// Its default destination is none of its candidates: something on the way has rewritten the description.
    bool mismatch = false;
    bool restart = false;
    xq_ice_sess_role local_role = XQ_ICE_SESS_ROLE_UNKNOWN;
};

/// What changes is guarded by the stream transport's group lock, which also keeps the pool alive.
struct transport : xqmedia_transport {
    xq_pool *pool = nullptr;
    xq_ice_strans *strans = nullptr;
    int family = XQ_AF_INET;
    unsigned comp_count = 0;
    bool learns_addresses = true;
    xqmedia_ice_cb callbacks;
    void *user_data = nullptr;

    unsigned media_options = 0;
    /// Until the first media_start.
    bool first_exchange = true;
    /// Between encode_sdp and media_start: the offer that was answered, or that this side has offered.
    std::optional<remote_support> answered_offer;
    bool offered = false;
    /// Those of the first session that was made for an offer.
    xq_ice_credentials offer_credentials;
    /// The checks have been started, so they decide where packets go.
    bool in_use = false;

    xqmedia_transport_receiver receiver;
    remote_peer peer;
    /// Those of the negotiated session, which a new source's RTP must have.
    payload_types accepted_types = any_payload_type();
    loss_simulator loss;

    bool checks_started() const
    {
        return xq_ice_strans_sess_is_running(strans) || xq_ice_strans_sess_is_complete(strans);
    }
    xq::lock_guard<xq_group_lock> lock() const { return xq::lock_guard{xq_ice_strans_get_group_lock(strans)}; }
};

inline transport &transport_of(xqmedia_transport *base)
{
    return *static_cast<transport *>(base);
}

/// One media description, in the session whose attributes and connection also apply to it.
struct described_line {
    described_line(const xqmedia_sdp_session *sdp, unsigned media_index)
        : session{*sdp}, media{*sdp->media[media_index]}
    {}

    const xqmedia_sdp_session &session;
    xqmedia_sdp_media &media;
};

using candidate_list = xq::fixed_vector<xq_ice_sess_cand, XQMEDIA_MAX_SDP_ATTR>;

// ice_sdp_reader.cpp

/// None unless both are given.
std::optional<xq_ice_credentials> read_credentials(described_line line);
/// Bad ones are logged and left out.
candidate_list read_candidates(const transport &ice, described_line line);

enum class sdp_kind { offer, answer };

[[nodiscard]] xq_status read_remote_support(const transport &ice, described_line remote, sdp_kind kind,
                                            remote_support *support);

// ice_sdp_writer.cpp

/// XQ_EBUG without an ICE session.
[[nodiscard]] xq_status write_attributes(const transport &ice, xq_pool *pool, described_line local, unsigned comp_count,
                                         bool restart);

// ice_offer_answer.cpp: the operations of the same names.

xq_status media_create(xqmedia_transport *base, xq_pool *pool, unsigned options, const xqmedia_sdp_session *remote,
                       unsigned media_index);
xq_status encode_sdp(xqmedia_transport *base, xq_pool *pool, xqmedia_sdp_session *local,
                     const xqmedia_sdp_session *remote, unsigned media_index);
xq_status media_start(xqmedia_transport *base, xq_pool *pool, const xqmedia_sdp_session *local,
                      const xqmedia_sdp_session *remote, unsigned media_index);
xq_status media_stop(xqmedia_transport *base);

} // namespace xqmedia::ice
