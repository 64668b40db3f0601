// One session's offer/answer exchanges (RFC 3264).
//
//     DONE --modify_local_offer, send_local_offer--> LOCAL_OFFER --set_remote_answer--> WAIT_NEGO --negotiate--> DONE
//     DONE --set_remote_offer--------------------> REMOTE_OFFER --set_local_answer---> WAIT_NEGO
//
// An operation that the state does not allow gives XQMEDIA_SDPNEG_EINSTATE. The negotiator has no lock.
//
// Descriptions are copied into the pool given to each operation. A pending description needs its pool until the
// negotiator is DONE again, and both active ones need only the pool of the last successful negotiation. So an owner can
// take turns with two pools, and its memory does not grow however often the session changes.
#pragma once

#include <xqmedia/sdp/session.hpp>

struct xqmedia_sdp_neg;

enum xqmedia_sdp_neg_state {
    /// The state of a missing negotiator.
    XQMEDIA_SDP_NEG_STATE_NULL,
    XQMEDIA_SDP_NEG_STATE_LOCAL_OFFER,
    XQMEDIA_SDP_NEG_STATE_REMOTE_OFFER,
    XQMEDIA_SDP_NEG_STATE_WAIT_NEGO,
    XQMEDIA_SDP_NEG_STATE_DONE,
};

enum xqmedia_sdp_neg_option : unsigned {
    /// A modified offer may put another media type in the place of an old line.
    XQMEDIA_SDP_NEG_ALLOW_MEDIA_CHANGE = 1,
};

// Both validate what they are given, a remote offer without strictness. The pool also holds the negotiator itself.
[[nodiscard]] xq_status xqmedia_sdp_neg_create_with_local_offer(xq_pool *pool, const xqmedia_sdp_session *local,
                                                                xqmedia_sdp_neg **out);
/// `initial` may be null; else it is the local answer, and the state is WAIT_NEGO.
[[nodiscard]] xq_status xqmedia_sdp_neg_create_with_remote_offer(xq_pool *pool, const xqmedia_sdp_session *initial,
                                                                 const xqmedia_sdp_session *remote,
                                                                 xqmedia_sdp_neg **out);

xqmedia_sdp_neg_state xqmedia_sdp_neg_get_state(const xqmedia_sdp_neg *neg);
const char *xqmedia_sdp_neg_state_str(xqmedia_sdp_neg_state state);

// The result of the last successful negotiation; XQMEDIA_SDPNEG_ENOACTIVE before the first.
xq_status xqmedia_sdp_neg_get_active_local(const xqmedia_sdp_neg *neg, const xqmedia_sdp_session **out);
xq_status xqmedia_sdp_neg_get_active_remote(const xqmedia_sdp_neg *neg, const xqmedia_sdp_session **out);
// The descriptions of the exchange under way; XQMEDIA_SDPNEG_ENONEG for one that is not there.
xq_status xqmedia_sdp_neg_get_neg_local(const xqmedia_sdp_neg *neg, const xqmedia_sdp_session **out);
xq_status xqmedia_sdp_neg_get_neg_remote(const xqmedia_sdp_neg *neg, const xqmedia_sdp_session **out);

/// True unless a remote answer is waiting.
bool xqmedia_sdp_neg_has_local_answer(const xqmedia_sdp_neg *neg);
/// Whether the last negotiation used a remote answer.
bool xqmedia_sdp_neg_was_answer_remote(const xqmedia_sdp_neg *neg);

/// Offers `local` as the next version of the active description: with its origin, and with each of its lines still in
/// place, deactivated if need be. XQMEDIA_SDPNEG_ENOACTIVE without one, XQ_ETOOMANY when the lines do not fit.
[[nodiscard]] xq_status xqmedia_sdp_neg_modify_local_offer(xq_pool *pool, xqmedia_sdp_neg *neg, unsigned options,
                                                           const xqmedia_sdp_session *local);
/// Gives the pending offer; in DONE, offers the active description again as it is.
[[nodiscard]] xq_status xqmedia_sdp_neg_send_local_offer(xq_pool *pool, xqmedia_sdp_neg *neg,
                                                         const xqmedia_sdp_session **out);
[[nodiscard]] xq_status xqmedia_sdp_neg_set_remote_answer(xq_pool *pool, xqmedia_sdp_neg *neg,
                                                          const xqmedia_sdp_session *remote);

[[nodiscard]] xq_status xqmedia_sdp_neg_set_remote_offer(xq_pool *pool, xqmedia_sdp_neg *neg,
                                                         const xqmedia_sdp_session *remote);
/// `local` tells what this side can do; negotiating cuts the answer out of it.
[[nodiscard]] xq_status xqmedia_sdp_neg_set_local_answer(xq_pool *pool, xqmedia_sdp_neg *neg,
                                                         const xqmedia_sdp_session *local);

/// Goes back to DONE from either side's offer.
xq_status xqmedia_sdp_neg_cancel_offer(xqmedia_sdp_neg *neg);

/// Ends in DONE whatever the result; after a failure the active descriptions are as they were. A local answer holds one
/// codec for each stream, the first of the offer's that this side has, under the offerer's payload type.
[[nodiscard]] xq_status xqmedia_sdp_neg_negotiate(xq_pool *pool, xqmedia_sdp_neg *neg);

/// XQ_SUCCESS when the two formats are the same codec, else XQMEDIA_SDP_EFORMATNOTEQUAL; XQ_EBUG when a dynamic one
/// has no rtpmap.
[[nodiscard]] xq_status xqmedia_sdp_neg_fmt_match(const xqmedia_sdp_media *a, std::size_t a_index,
                                                  const xqmedia_sdp_media *b, std::size_t b_index);
