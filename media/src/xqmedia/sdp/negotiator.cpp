/*
 * Runs the SDP offer/answer exchange of one session as a state machine. An offer from either side
 * opens an exchange, the other side's answer moves it to STATE_WAIT_NEGO, and
 * xqmedia_sdp_neg_negotiate matches the two and ends in STATE_DONE, from which the next offer may
 * start. The pending pair belongs to the exchange in progress and the active pair to the last one
 * that succeeded; a failed or cancelled exchange drops only the pending pair. Nothing here takes a
 * lock, so the caller must not use a negotiator from several threads at once.
 */
#include <xqmedia/sdp/negotiator.hpp>

#include <xq/pool.hpp>
#include <xqmedia/errors.hpp>
#include <xqmedia/sdp/format_internal.hpp>
#include <xqmedia/sdp/offer_answer_internal.hpp>
#include <xqmedia/sdp/validation.hpp>

#include <optional>

namespace {

// Only points to descriptions, which are cloned into the pool of the call that set them. That pool
// must live as long as the pair is in use.
struct description_pair {
    xqmedia_sdp_session *local = nullptr;
    xqmedia_sdp_session *remote = nullptr;
};

/// All that later answers need of the initial local description. It outlives failed exchanges and their pools, so it is
/// held by value.
struct initial_origin {
    std::uint32_t id;
    std::uint32_t version;
};

} // namespace

struct xqmedia_sdp_neg {
    xqmedia_sdp_neg_state state = XQMEDIA_SDP_NEG_STATE_NULL;
    // Of the exchange in progress: selects how it is negotiated, and is cleared when it ends.
    bool has_remote_answer = false;
    // Of the last negotiation, whether or not it succeeded.
    bool answer_was_remote = false;
    // Set by each local offer, or else by the first local answer. It is therefore there whenever
    // an answer of ours is negotiated.
    std::optional<initial_origin> initial;
    description_pair active;
    description_pair pending;
};

namespace {

using namespace xqmedia::sdp;

// Indexed by the state's value, so the order must be that of xqmedia_sdp_neg_state.
constexpr const char *state_names[]{"STATE_NULL", "STATE_LOCAL_OFFER", "STATE_REMOTE_OFFER", "STATE_WAIT_NEGO",
                                    "STATE_DONE"};

// Bad arguments are reported before a wrong state, and callers run this before they change
// anything.
xq_status check_call(const xq_pool *pool, const xqmedia_sdp_neg *neg, const xqmedia_sdp_session *description,
                     xqmedia_sdp_neg_state needed)
{
    if (!pool || !neg || !description)
        return XQ_EINVAL;
    return neg->state == needed ? XQ_SUCCESS : XQMEDIA_SDPNEG_EINSTATE;
}

// `*out` becomes null when there is no description, so a caller never keeps an old pointer.
xq_status give(const xqmedia_sdp_session *description, xq_status when_absent, const xqmedia_sdp_session **out)
{
    if (!out)
        return XQ_EINVAL;
    *out = description;
    return description ? XQ_SUCCESS : when_absent;
}

// Keeps the pointer, so the offer must already be a clone of the negotiator's own. Callers come
// here last, after everything that can fail.
void start_local_offer(xqmedia_sdp_neg &neg, xqmedia_sdp_session *offer)
{
    neg.initial = {offer->origin.id, offer->origin.version};
    neg.pending.local = offer;
    neg.state = XQMEDIA_SDP_NEG_STATE_LOCAL_OFFER;
}

void end_exchange(xqmedia_sdp_neg &neg)
{
    neg.pending = {};
    neg.has_remote_answer = false;
    neg.state = XQMEDIA_SDP_NEG_STATE_DONE;
}

// Each answer is one version above the last agreed local description: after active version 5 comes
// 6. Before anything was agreed, the initial version counts instead. The number goes into the
// clone, so a failed negotiation leaves the active version alone.
xq_status answer_remote_offer(xq_pool *pool, const xqmedia_sdp_neg &neg, const description_pair &result)
{
    result.local->origin.version = (neg.active.local ? neg.active.local->origin.version : neg.initial->version) + 1;
    return build_answer(pool, *result.remote, *result.local);
}

} // namespace

xq_status xqmedia_sdp_neg_create_with_local_offer(xq_pool *pool, const xqmedia_sdp_session *local,
                                                  xqmedia_sdp_neg **out)
{
    if (!pool || !out)
        return XQ_EINVAL;
    // Validated before the negotiator is created, so `*out` is untouched on failure.
    XQ_TRY(xqmedia_sdp_validate(local));

    *out = xq::pool_new<xqmedia_sdp_neg>(pool);
    start_local_offer(**out, xqmedia_sdp_session_clone(pool, local));
    return XQ_SUCCESS;
}

xq_status xqmedia_sdp_neg_create_with_remote_offer(xq_pool *pool, const xqmedia_sdp_session *initial,
                                                   const xqmedia_sdp_session *remote, xqmedia_sdp_neg **out)
{
    if (!pool || !out)
        return XQ_EINVAL;
    XQ_TRY(xqmedia_sdp_validate_ex(remote, false));
    if (initial)
        XQ_TRY(xqmedia_sdp_validate(initial));

    *out = xq::pool_new<xqmedia_sdp_neg>(pool, XQMEDIA_SDP_NEG_STATE_DONE);
    // The new negotiator starts in STATE_DONE because a remote offer is accepted in that state
    // only, although nothing is active yet. Without an initial description it then waits in
    // STATE_REMOTE_OFFER for xqmedia_sdp_neg_set_local_answer.
    XQ_TRY(xqmedia_sdp_neg_set_remote_offer(pool, *out, remote));
    return initial ? xqmedia_sdp_neg_set_local_answer(pool, *out, initial) : XQ_SUCCESS;
}

xqmedia_sdp_neg_state xqmedia_sdp_neg_get_state(const xqmedia_sdp_neg *neg)
{
    return neg ? neg->state : XQMEDIA_SDP_NEG_STATE_NULL;
}

const char *xqmedia_sdp_neg_state_str(xqmedia_sdp_neg_state state)
{
    // The cast turns a negative value into a huge one, so a single comparison covers both ends.
    return static_cast<std::size_t>(state) < std::size(state_names) ? state_names[state] : "<?UNKNOWN?>";
}

xq_status xqmedia_sdp_neg_get_active_local(const xqmedia_sdp_neg *neg, const xqmedia_sdp_session **out)
{
    return neg ? give(neg->active.local, XQMEDIA_SDPNEG_ENOACTIVE, out) : XQ_EINVAL;
}

xq_status xqmedia_sdp_neg_get_active_remote(const xqmedia_sdp_neg *neg, const xqmedia_sdp_session **out)
{
    return neg ? give(neg->active.remote, XQMEDIA_SDPNEG_ENOACTIVE, out) : XQ_EINVAL;
}

xq_status xqmedia_sdp_neg_get_neg_local(const xqmedia_sdp_neg *neg, const xqmedia_sdp_session **out)
{
    return neg ? give(neg->pending.local, XQMEDIA_SDPNEG_ENONEG, out) : XQ_EINVAL;
}

xq_status xqmedia_sdp_neg_get_neg_remote(const xqmedia_sdp_neg *neg, const xqmedia_sdp_session **out)
{
    return neg ? give(neg->pending.remote, XQMEDIA_SDPNEG_ENONEG, out) : XQ_EINVAL;
}

bool xqmedia_sdp_neg_has_local_answer(const xqmedia_sdp_neg *neg)
{
    // Says only that no remote answer is waiting, which also holds before any answer is set and
    // after an exchange has ended. It is meaningful in STATE_WAIT_NEGO.
    return neg && !neg->has_remote_answer;
}

bool xqmedia_sdp_neg_was_answer_remote(const xqmedia_sdp_neg *neg)
{
    return neg && neg->answer_was_remote;
}

xq_status xqmedia_sdp_neg_modify_local_offer(xq_pool *pool, xqmedia_sdp_neg *neg, unsigned options,
                                             const xqmedia_sdp_session *local)
{
    XQ_TRY(check_call(pool, neg, local, XQMEDIA_SDP_NEG_STATE_DONE));
    XQ_TRY(xqmedia_sdp_validate(local));
    // STATE_DONE does not imply an active description: the first exchange may have failed or been
    // cancelled.
    if (!neg->active.local)
        return XQMEDIA_SDPNEG_ENOACTIVE;

    xqmedia_sdp_session *offer = xqmedia_sdp_session_clone(pool, local);
    // Works on the clone, so that a failure leaves the negotiator in STATE_DONE with nothing
    // pending.
    XQ_TRY(build_reoffer(pool, *neg->active.local, options, *offer));
    start_local_offer(*neg, offer);
    return XQ_SUCCESS;
}

xq_status xqmedia_sdp_neg_send_local_offer(xq_pool *pool, xqmedia_sdp_neg *neg, const xqmedia_sdp_session **out)
{
    if (!pool || !neg || !out)
        return XQ_EINVAL;
    // Asking again while the offer is still open returns the same pending offer.
    if (neg->state == XQMEDIA_SDP_NEG_STATE_LOCAL_OFFER)
        return xqmedia_sdp_neg_get_neg_local(neg, out);
    if (neg->state != XQMEDIA_SDP_NEG_STATE_DONE)
        return XQMEDIA_SDPNEG_EINSTATE;

    // Offers the active description once more. Its content is the same, so its version stays too.
    // `*out` points to the active description, while the pending one is a copy.
    XQ_TRY(xqmedia_sdp_neg_get_active_local(neg, out));
    start_local_offer(*neg, xqmedia_sdp_session_clone(pool, *out));
    return XQ_SUCCESS;
}

xq_status xqmedia_sdp_neg_set_remote_answer(xq_pool *pool, xqmedia_sdp_neg *neg, const xqmedia_sdp_session *remote)
{
    XQ_TRY(check_call(pool, neg, remote, XQMEDIA_SDP_NEG_STATE_LOCAL_OFFER));
    // The answer is only stored here; whether it fits the offer shows in
    // xqmedia_sdp_neg_negotiate.
    neg->pending.remote = xqmedia_sdp_session_clone(pool, remote);
    neg->has_remote_answer = true;
    neg->state = XQMEDIA_SDP_NEG_STATE_WAIT_NEGO;
    return XQ_SUCCESS;
}

xq_status xqmedia_sdp_neg_set_remote_offer(xq_pool *pool, xqmedia_sdp_neg *neg, const xqmedia_sdp_session *remote)
{
    XQ_TRY(check_call(pool, neg, remote, XQMEDIA_SDP_NEG_STATE_DONE));
    neg->pending.remote = xqmedia_sdp_session_clone(pool, remote);
    neg->state = XQMEDIA_SDP_NEG_STATE_REMOTE_OFFER;
    return XQ_SUCCESS;
}

xq_status xqmedia_sdp_neg_set_local_answer(xq_pool *pool, xqmedia_sdp_neg *neg, const xqmedia_sdp_session *local)
{
    XQ_TRY(check_call(pool, neg, local, XQMEDIA_SDP_NEG_STATE_REMOTE_OFFER));
    // Must come before the id is read below. It is set once, so later answers keep the first
    // session id even if the caller's description brings another: with 10 stored, an answer with
    // id 77 goes out with 10.
    if (!neg->initial)
        neg->initial = {local->origin.id, local->origin.version};
    neg->pending.local = xqmedia_sdp_session_clone(pool, local);
    neg->pending.local->origin.id = neg->initial->id;
    neg->state = XQMEDIA_SDP_NEG_STATE_WAIT_NEGO;
    return XQ_SUCCESS;
}

xq_status xqmedia_sdp_neg_cancel_offer(xqmedia_sdp_neg *neg)
{
    if (!neg)
        return XQ_EINVAL;
    // Once both sides are there, in STATE_WAIT_NEGO, only negotiating ends the exchange.
    if (neg->state != XQMEDIA_SDP_NEG_STATE_LOCAL_OFFER && neg->state != XQMEDIA_SDP_NEG_STATE_REMOTE_OFFER)
        return XQMEDIA_SDPNEG_EINSTATE;

    // The peer has seen the cancelled offer's version, which must not come again with other content.
    if (neg->state == XQMEDIA_SDP_NEG_STATE_LOCAL_OFFER && neg->active.local)
        ++neg->active.local->origin.version;
    // With active version 5, a changed offer went out as 6; cancelling raises the active version
    // to 6, so the next changed offer becomes 7. Without an active description, the offer's
    // version is still in `initial`, and the next answer goes one above it.
    end_exchange(*neg);
    return XQ_SUCCESS;
}

xq_status xqmedia_sdp_neg_negotiate(xq_pool *pool, xqmedia_sdp_neg *neg)
{
    if (!pool || !neg)
        return XQ_EINVAL;
    if (neg->state != XQMEDIA_SDP_NEG_STATE_WAIT_NEGO)
        return XQMEDIA_SDPNEG_EINSTATE;

    // The pending descriptions may lie in other pools, and the active ones must depend on this one alone.
    const description_pair result{xqmedia_sdp_session_clone(pool, neg->pending.local),
                                  xqmedia_sdp_session_clone(pool, neg->pending.remote)};
    // Both ways change the clones in place, even when they fail, and so never touch the active
    // pair.
    const xq_status status = neg->has_remote_answer ? apply_answer(pool, *result.local, *result.remote)
                                                    : answer_remote_offer(pool, *neg, result);
    if (status == XQ_SUCCESS)
        neg->active = result;
    // Must come before end_exchange, which clears has_remote_answer. A failure also ends the
    // exchange, and the previous active pair stays in force.
    neg->answer_was_remote = neg->has_remote_answer;
    end_exchange(*neg);
    return status;
}

// Compares two formats without changing either side. The channel count is not considered.
xq_status xqmedia_sdp_neg_fmt_match(const xqmedia_sdp_media *a, std::size_t a_index, const xqmedia_sdp_media *b,
                                    std::size_t b_index)
{
    if (!a || !b || a_index >= a->desc.fmt.size() || b_index >= b->desc.fmt.size())
        return XQ_EINVAL;

    const xq_str a_format = a->desc.fmt[a_index];
    const xq_str b_format = b->desc.fmt[b_index];
    // One static number is enough to compare by number: 0 and 97 differ, even if the rtpmap of 97
    // names the same encoding.
    if (!is_dynamic(a_format) || !is_dynamic(b_format))
        return xq_str_to_ulong(a_format) == xq_str_to_ulong(b_format) ? XQ_SUCCESS : XQMEDIA_SDP_EFORMATNOTEQUAL;

    // A missing rtpmap on a dynamic format gives an error of its own, while a malformed one counts
    // below as a format that does not match.
    if (!xqmedia_sdp_media_find_attr(a, "rtpmap", a_format) || !xqmedia_sdp_media_find_attr(b, "rtpmap", b_format))
        return XQ_EBUG;
    const auto a_rtpmap = xqmedia_sdp_media_get_rtpmap(a, a_format);
    const auto b_rtpmap = xqmedia_sdp_media_get_rtpmap(b, b_format);
    return a_rtpmap && b_rtpmap && same_encoding(*a_rtpmap, *b_rtpmap) ? XQ_SUCCESS : XQMEDIA_SDP_EFORMATNOTEQUAL;
}
