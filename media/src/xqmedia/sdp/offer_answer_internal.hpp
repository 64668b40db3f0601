// The rules of RFC 3264, apart from the negotiator's bookkeeping. What they add to a description goes into the pool.
#pragma once

#include <xqmedia/sdp/session.hpp>

namespace xqmedia::sdp {

/// Section 6: turns a copy of what this side can do into the answer to the offer.
[[nodiscard]] xq_status build_answer(xq_pool *pool, const xqmedia_sdp_session &offer, xqmedia_sdp_session &answer);

/// Section 7: trims our offer and the peer's answer to what they agree on.
[[nodiscard]] xq_status apply_answer(xq_pool *pool, xqmedia_sdp_session &offer, xqmedia_sdp_session &answer);

/// Section 8: turns a description into the offer that follows the active one.
[[nodiscard]] xq_status build_reoffer(xq_pool *pool, const xqmedia_sdp_session &active, unsigned options,
                                      xqmedia_sdp_session &offer);

/// Section 6.1: narrows a stream's direction to what the other side sends and receives.
void fit_direction(xq_pool *pool, xqmedia_sdp_media &own, const xqmedia_sdp_media &counterpart);

/// A deactivated copy that is valid inside `session`. Should it need a connection, it takes that of `lender`, which may
/// be null, or else the loopback address.
xqmedia_sdp_media *deactivated_copy(xq_pool *pool, const xqmedia_sdp_media &media, const xqmedia_sdp_session &session,
                                    const xqmedia_sdp_media *lender = nullptr);

} // namespace xqmedia::sdp
