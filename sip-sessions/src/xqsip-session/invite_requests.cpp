// Building the INVITEs and UPDATEs of a session.
#include <xqsip-session/invite_messages_internal.hpp>

#include <xqsip-session/offer_answer.hpp>
#include <xqsip-session/offer_answer_internal.hpp>
#include <xqsip-session/sdp_body.hpp>
#include <xqsip-session/session_timer.hpp>
#include <xqsip/endpoint/message_builder.hpp>

namespace xqsip::inv {
namespace {

// Without a local description under negotiation the request gets no body, and an INVITE then asks
// the peer for an offer.
void add_pending_sdp(const xqsip_inv_session &inv, xqsip_tx_data &request)
{
    const xqmedia_sdp_session *sdp = nullptr;
    if (xqmedia_sdp_neg_get_neg_local(inv.neg, &sdp) == XQ_SUCCESS)
        request.msg->body = xqsip_sdp_body_create(request.pool, sdp);
}

void add_allow(const xqsip_inv_session &inv, xqsip_tx_data &request)
{
    if (const auto *allow = xqsip_endpt_get_capability(inv.dlg->endpt, XQSIP_H_ALLOW); allow && inv.dlg->add_allow)
        request.msg->headers.push_back(xqsip_hdr_clone(request.pool, allow));
}

// The edit below is made on a clone in the request's pool, so the endpoint's own list keeps the
// timer tag for sessions that support it. With tags 100rel and timer and bit 0x02 clear, this
// request names 100rel alone.
void add_supported(const xqsip_inv_session &inv, xqsip_tx_data &request)
{
    const auto *capability = xqsip_endpt_get_capability(inv.dlg->endpt, XQSIP_H_SUPPORTED);
    if (!capability)
        return;

    auto *supported = xqsip_hdr_clone(request.pool, capability);
    if (!(inv.options & XQSIP_INV_SUPPORT_TIMER))
        supported->values.erase_if([](xq_str tag) { return xq::iequals(tag, timer_tag); });
    request.msg->headers.push_back(supported);
}

/// The present one for an empty text; null for a text that is no usable contact.
xqsip_contact_hdr *choose_contact(const xqsip_inv_session &inv, xq_str text)
{
    // A new contact is parsed into the session's pool and not the request's, because it becomes
    // the dialog's contact and must outlive the request.
    xqsip_contact_hdr *contact = text.empty() ? inv.dlg->local.contact : parse_contact(inv.pool, text);
    return contact && contact->uri ? contact : nullptr;
}

// Shared by the first INVITE and re-INVITEs. An error at any step reaches build, which then leaves
// the caller's pointer null.
xq_status create_invite(xqsip_inv_session &inv, tdata_ref &request)
{
    XQ_TRY(xqsip_dlg_create_request(inv.dlg, xqsip_get_invite_method(), -1, request.out()));
    // The dialog's extra headers go into an INVITE sent from NULL, which includes a new one built
    // after xqsip_inv_uac_restart. A re-INVITE starts from CONFIRMED and goes without them.
    if (inv.state == XQSIP_INV_STATE_NULL)
        xqsip_hdr_list_clone(request->pool, request->msg->headers, inv.dlg->inv_hdr);

    add_pending_sdp(inv, *request);
    add_allow(inv, *request);
    add_supported(inv, *request);
    if (xqsip_hdr *require = create_require(request->pool, inv.options))
        request->msg->headers.push_back(require);
    return xqsip_timer_update_req(&inv, request.get());
}

// This looks at the state alone. Whether another INVITE is still in progress is tested through
// invite_tsx, in create_reinvite and again in send_request.
bool may_invite(const xqsip_inv_session &inv)
{
    return inv.state == XQSIP_INV_STATE_NULL || inv.state == XQSIP_INV_STATE_CONFIRMED;
}

// Ignoring the new offer still returns success, so that the re-INVITE is built. create_invite
// takes its body from the negotiator, and so sends what is already pending there.
xq_status take_reinvite_sdp(xqsip_inv_session &inv, const xqmedia_sdp_session &sdp)
{
    switch (neg_state(inv)) {
    case XQMEDIA_SDP_NEG_STATE_LOCAL_OFFER:
        XQ_LOG(4, inv.obj_name, "xqsip_inv_reinvite: already have an offer, new offer is ignored");
        return XQ_SUCCESS;
    case XQMEDIA_SDP_NEG_STATE_WAIT_NEGO:
        XQ_LOG(4, inv.obj_name, "xqsip_inv_reinvite: SDP in WAIT_NEGO state, new offer is ignored");
        return XQ_SUCCESS;
    default:
        return xqsip_inv_set_local_sdp(&inv, &sdp);
    }
}

xq_status create_reinvite(xqsip_inv_session &inv, xq_str new_contact, const xqmedia_sdp_session *offer,
                          tdata_ref &request)
{
    if (inv.invite_tsx || !may_invite(inv))
        return XQ_EINVALIDOP;

    // The contact is checked before the offer is taken and stored after it, so neither a bad
    // contact nor a refused offer changes the dialog's contact.
    xqsip_contact_hdr *contact = choose_contact(inv, new_contact);
    if (!contact)
        return XQSIP_EINVALIDURI;
    if (offer)
        XQ_TRY(take_reinvite_sdp(inv, *offer));
    inv.dlg->local.contact = contact;
    return create_invite(inv, request);
}

xq_status create_update(xqsip_inv_session &inv, xq_str new_contact, const xqmedia_sdp_session *offer,
                        tdata_ref &request)
{
    // The dialog's state is tested here and not the session's, so nothing demands CONFIRMED.
    if (inv.dlg->state != XQSIP_DIALOG_STATE_ESTABLISHED || is_over(inv))
        return XQ_EINVALIDOP;
    // Unlike a re-INVITE, an UPDATE does not fall back on the pending offer: it is refused. An
    // UPDATE without an offer passes in any negotiation state.
    if (offer && neg_state(inv) != XQMEDIA_SDP_NEG_STATE_DONE) {
        XQ_LOG(4, inv.dlg->obj_name, "Invalid SDP offer/answer state for UPDATE");
        return XQ_EINVALIDOP;
    }

    xqsip_contact_hdr *contact = choose_contact(inv, new_contact);
    if (!contact)
        return XQSIP_EINVALIDURI;
    inv.dlg->local.contact = contact;
    XQ_TRY(xqsip_dlg_create_request(inv.dlg, update_method, -1, request.out()));
    // The offer starts once the request exists, so a failure to create the request leaves the
    // negotiator alone. Without an offer the body stays empty even while another description is
    // pending, since that one belongs to a different exchange.
    if (offer) {
        XQ_TRY(start_offer(inv, *offer));
        add_pending_sdp(inv, *request);
    }
    add_supported(inv, *request);
    return xqsip_timer_update_req(&inv, request.get());
}

} // namespace

// Options 0x60 give both tags, 100rel first. XQSIP_INV_REQUIRE_ICE (0x10) has no tag here, so
// alone it gives null.
xqsip_generic_array_hdr *create_require(xq_pool *pool, unsigned options)
{
    if (!(options & (XQSIP_INV_REQUIRE_100REL | XQSIP_INV_REQUIRE_TIMER)))
        return nullptr;

    xqsip_generic_array_hdr *require = xqsip_require_hdr_create(pool);
    if (options & XQSIP_INV_REQUIRE_100REL)
        require->values.push_back(reliable_tag);
    if (options & XQSIP_INV_REQUIRE_TIMER)
        require->values.push_back(timer_tag);
    return require;
}

} // namespace xqsip::inv

using namespace xqsip::inv;
using xqsip::tdata_ref;

xq_status xqsip_inv_invite(xqsip_inv_session *inv, xqsip_tx_data **out)
{
    // The state is tested inside the builder, since build has locked the dialog by then.
    return build(inv, out,
                 [&](tdata_ref &request) { return may_invite(*inv) ? create_invite(*inv, request) : XQ_EINVALIDOP; });
}

xq_status xqsip_inv_reinvite(xqsip_inv_session *inv, xq_str new_contact, const xqmedia_sdp_session *offer,
                             xqsip_tx_data **out)
{
    return build(inv, out, [&](tdata_ref &request) { return create_reinvite(*inv, new_contact, offer, request); });
}

xq_status xqsip_inv_update(xqsip_inv_session *inv, xq_str new_contact, const xqmedia_sdp_session *offer,
                           xqsip_tx_data **out)
{
    return build(inv, out, [&](tdata_ref &request) { return create_update(*inv, new_contact, offer, request); });
}
