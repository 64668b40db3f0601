// When an offer or an answer starts, keeps, restarts or stops ICE.
#include <xqmedia/transport/ice_transport_internal.hpp>

#include <xqmedia/transport/media_line.hpp>

#include <algorithm>

namespace xqmedia::ice {

namespace {

/// Returns the status, for a caller that fails with it.
xq_status stop(transport &ice, const char *reason, xq_status status = XQ_SUCCESS)
{
    if (status == XQ_SUCCESS)
        XQ_LOG(4, ice.name, "Stopping ICE, reason=%s", reason);
    else
        XQ_LOG(4, ice.name, "Stopping ICE, reason=%s:%s", reason, xq::status_text{status}.c_str());
    // The session ends and in_use is cleared whatever the reason. Only a successful start_checks()
    // sets in_use again.
    xq_ice_strans_stop_ice(ice.strans);
    ice.in_use = false;
    return status;
}

xq_status add_mismatch(xq_pool *pool, described_line local)
{
    return xqmedia_sdp_media_add_attr(&local.media, xqmedia_sdp_attr_create(pool, "ice-mismatch"));
}

xq_status write_first_attributes(transport &ice, xq_pool *pool, described_line local, unsigned comp_count)
{
    // A failure in the first exchange ends ICE as well. Later exchanges call write_attributes()
    // directly, so there a failure is returned and the session stays.
    const xq_status status = write_attributes(ice, pool, local, comp_count, false);
    return status == XQ_SUCCESS ? XQ_SUCCESS : stop(ice, "Error encoding SDP answer", status);
}

xq_status encode_offer(transport &ice, xq_pool *pool, described_line local)
{
    if (ice.first_exchange)
        return write_first_attributes(ice, pool, local, ice.comp_count);
    // Without a session a later offer still succeeds; it just carries no ICE attributes.
    if (!xq_ice_strans_has_sess(ice.strans))
        return XQ_SUCCESS;
    return write_attributes(ice, pool, local, xq_ice_strans_get_running_comp_cnt(ice.strans), false);
}

xq_status encode_first_answer(transport &ice, xq_pool *pool, described_line local, described_line remote,
                              remote_support &offer)
{
    // A media line offered with port 0 is answered without ICE attributes, and its session is left
    // alone.
    if (remote.media.desc.port == 0)
        return XQ_SUCCESS;
    if (const xq_status status = read_remote_support(ice, remote, sdp_kind::offer, &offer); status != XQ_SUCCESS)
        return stop(ice, "Invalid SDP offer", status);
    // An offer without ICE is no failure: stop() returns its default XQ_SUCCESS, and the answer
    // goes out without ICE attributes.
    if (offer.comp_count == 0)
        return stop(ice, "No ICE found in SDP offer");
    if (offer.mismatch) {
        // The result of stop() is dropped on purpose, since the outcome is that of adding the
        // attribute that tells the peer.
        stop(ice, "ICE ice_mismatch in remote offer");
        return add_mismatch(pool, local);
    }
    return write_first_attributes(ice, pool, local, offer.comp_count);
}

xq_status encode_later_answer(transport &ice, xq_pool *pool, described_line local, described_line remote,
                              remote_support &offer)
{
    XQ_TRY(read_remote_support(ice, remote, sdp_kind::offer, &offer));
    // Unlike the first answer, this one does not stop ICE when the offer lacks it or mismatches.
    // The session goes on until media_start() applies the exchange, where start_as_answerer()
    // stops it.
    if (offer.comp_count == 0)
        return XQ_SUCCESS;
    if (offer.mismatch)
        return add_mismatch(pool, local);

    // ICE may come back in a later offer after it was stopped. write_attributes() fails with
    // XQ_EBUG without a session, so one is made first.
    if (!xq_ice_strans_has_sess(ice.strans))
        XQ_TRY(xq_ice_strans_init_ice(ice.strans, XQ_ICE_SESS_ROLE_CONTROLLED));
    return write_attributes(ice, pool, local, offer.comp_count, offer.restart);
}

/// Replaces the session by one with the credentials that the peer has been told.
xq_status recreate_session(transport &ice, described_line local, xq_ice_sess_role role)
{
    // The local description is the source because a restart's new credentials are written there by
    // write_attributes() and not into the session. If they are missing, the old session is stopped
    // all the same and the call fails.
    const auto told = read_credentials(local);
    xq_ice_strans_stop_ice(ice.strans);
    const xq_status status = told ? xq_ice_strans_init_ice(ice.strans, role, *told) : XQNATH_EICEMISSINGSDP;
    if (status != XQ_SUCCESS)
        XQ_LOG(1, ice.name, "ICE re-initialization failed (status=%d)!", status);
    return status;
}

xq_status start_checks(transport &ice, described_line remote)
{
    const candidate_list cands = read_candidates(ice, remote);
    // Candidates beyond XQ_ICE_MAX_CAND are left out, in the order in which the description lists
    // them.
    const std::span usable{cands.data(), std::min(cands.size(), XQ_ICE_MAX_CAND)};
    const auto credentials = read_credentials(remote);
    const xq_status status =
        credentials ? xq_ice_strans_start_ice(ice.strans, *credentials, usable) : XQNATH_EICEMISSINGSDP;

    // Assigned on failure too, so that a start that fails clears a value left from earlier checks.
    ice.in_use = status == XQ_SUCCESS;
    if (status != XQ_SUCCESS)
        XQ_LOG(1, ice.name, "ICE restart failed (status=%d)!", status);
    return status;
}

xq_status start_as_answerer(transport &ice, described_line local, described_line remote, const remote_support &offer)
{
    if (offer.comp_count == 0)
        return stop(ice, "Remote no longer offers ICE");
    if (offer.mismatch) {
        // The mismatch status is passed for the log alone; ICE ends, but the media start succeeds.
        stop(ice, "Remote offer mismatch: ", XQNATH_EICEMISMATCH);
        return XQ_SUCCESS;
    }

    // A restart must be handled before the test for started checks, which would otherwise keep the
    // old session and ignore the new credentials.
    if (offer.restart) {
        stop(ice, "restarting by remote request..");
        XQ_TRY(recreate_session(ice, local, offer.local_role));
    } else if (ice.checks_started()) {
        XQ_LOG(4, ice.name, "ICE session unchanged");
        return XQ_SUCCESS;
    }

    // A session made for answering begins as controlled. Control falls to us when the offer comes
    // from a lite agent, and the role has to be set before the checks start.
    if (offer.local_role == XQ_ICE_SESS_ROLE_CONTROLLING)
        XQ_TRY(xq_ice_strans_change_role(ice.strans, offer.local_role));
    return start_checks(ice, remote);
}

void warn_about(const transport &ice, const remote_support &answer)
{
    // Both findings are only logged, and start_as_offerer() carries on with the answer.
    if (answer.restart)
        XQ_LOG(2, ice.name,
               "Warning: remote has signalled ICE restart in SDP answer which is disallowed. Remote ICE negotiation "
               "may fail.");
    if (answer.mismatch)
        XQ_LOG(2, ice.name,
               "Warning: remote answer mismatch, but it does not reject our offer with 'ice-mismatch'. ICE negotiation "
               "may fail");
}

/// Without `session_was_offered` the offer stems from an earlier session, as when a second branch of a fork answers.
xq_status start_as_offerer(transport &ice, described_line local, described_line remote, bool session_was_offered)
{
    remote_support answer;
    if (const xq_status status = read_remote_support(ice, remote, sdp_kind::answer, &answer); status != XQ_SUCCESS)
        return stop(ice, "Invalid remote SDP answer", status);
    if (answer.comp_count == 0)
        return stop(ice, "Remote answer doesn't support ICE");
    // This attribute is the peer's own refusal of ICE and ends it. answer.mismatch, in contrast,
    // is what we found by comparing its default destination with its candidates, and leads to no
    // more than a warning.
    if (xqmedia_sdp_media_find_attr(&remote.media, "ice-mismatch"))
        return stop(ice, "Remote answer contains 'ice-mismatch' attribute");
    warn_about(ice, answer);

    // A further answer must not disturb checks that have begun, so neither its credentials nor its
    // candidates are used.
    if (ice.checks_started()) {
        XQ_LOG(4, ice.name, "%s",
               xq_ice_strans_sess_is_running(ice.strans) ? "Ignored offer/answer because ICE is running"
                                                         : "ICE session unchanged");
        return XQ_SUCCESS;
    }

    // The peer answered the credentials in the local description, which this session need not
    // have. It is rebuilt with those, or the peer's checks would not match.
    if (!session_was_offered)
        XQ_TRY(recreate_session(ice, local, answer.local_role));
    return start_checks(ice, remote);
}

} // namespace

xq_status media_create(xqmedia_transport *base, xq_pool *, unsigned options, const xqmedia_sdp_session *remote,
                       unsigned)
{
    transport &ice = transport_of(base);
    const auto guard = ice.lock();
    // Kept for encode_sdp(), which checks them against the descriptions. The fields below are
    // reset so that notes from an earlier exchange cannot steer the next media_start().
    ice.media_options = options;
    ice.first_exchange = true;
    ice.answered_offer.reset();
    ice.offered = false;
    if (remote)
        return xq_ice_strans_init_ice(ice.strans, XQ_ICE_SESS_ROLE_CONTROLLED);

    // The next branch of a fork may be checking already, and would take a refusal of its credentials as final.
    XQ_TRY(xq_ice_strans_init_ice(ice.strans, XQ_ICE_SESS_ROLE_CONTROLLING, ice.offer_credentials));
    // Read back and kept, so that the next call made as offerer sets up its session with the same
    // credentials.
    return xq_ice_strans_get_ufrag_pwd(ice.strans, &ice.offer_credentials, nullptr);
}

xq_status encode_sdp(xqmedia_transport *base, xq_pool *pool, xqmedia_sdp_session *local,
                     const xqmedia_sdp_session *remote, unsigned media_index)
{
    transport &ice = transport_of(base);
    const auto guard = ice.lock();
    XQ_TRY(require_plain_rtp(ice.media_options, local, remote, media_index));

    if (remote) {
        remote_support offer;
        const auto encode_answer = ice.first_exchange ? encode_first_answer : encode_later_answer;
        XQ_TRY(encode_answer(ice, pool, {local, media_index}, {remote, media_index}, offer));
        // Noted only after the answer was encoded. A set answered_offer makes the next
        // media_start() act as answerer; otherwise offered tells it whether this session wrote the
        // offer.
        ice.answered_offer = offer;
    } else {
        XQ_TRY(encode_offer(ice, pool, {local, media_index}));
        ice.answered_offer.reset();
    }
    ice.offered = !remote;
    return XQ_SUCCESS;
}

xq_status media_start(xqmedia_transport *base, xq_pool *, const xqmedia_sdp_session *local,
                      const xqmedia_sdp_session *remote, unsigned media_index)
{
    transport &ice = transport_of(base);
    // Whether or not ICE will decide, the peer's description is what its address is taken from afresh.
    tell_description(description_news::media_start, remote, local, media_index, [&](auto &&tell) {
        // This guard ends with the lambda, so the lock taken below is not nested in it.
        const auto guard = ice.lock();
        ice.accepted_types = payload_types_of(*local, *remote, media_index);
        if (ice.learns_addresses)
            tell(ice.peer);
    });
    const auto guard = ice.lock();
    // Both notes are consumed here. A media start without an encode_sdp() before it therefore
    // finds neither, and is treated as an offerer whose offer came from another session.
    const auto answered_offer = std::exchange(ice.answered_offer, std::nullopt);
    const bool offered = std::exchange(ice.offered, false);
    // From here on encode_sdp() follows the rules for later exchanges, even if ICE turns out not
    // to start.
    ice.first_exchange = false;

    // With no session there is nothing to start, and the media start counts as successful.
    if (!xq_ice_strans_has_sess(ice.strans))
        return XQ_SUCCESS;
    if (answered_offer)
        return start_as_answerer(ice, {local, media_index}, {remote, media_index}, *answered_offer);
    return start_as_offerer(ice, {local, media_index}, {remote, media_index}, offered);
}

xq_status media_stop(xqmedia_transport *base)
{
    transport &ice = transport_of(base);
    const auto guard = ice.lock();
    return stop(ice, "media stop requested");
}

} // namespace xqmedia::ice
