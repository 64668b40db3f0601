/*
 * Decides whether an INVITE is acceptable and, if not, builds the response that says why. Both
 * entry points end in one function, which tests its arguments, widens the options and runs a
 * verifier that lives for that single call. The checks go from the Contact and the sips rules
 * through the body and a trial negotiation to the extensions, and the first failure stops them. A
 * refusing check leaves a code and headers in the verifier, and the response is made from those
 * afterwards. A failure that leaves no code is not the peer's doing and comes back as a bare
 * status.
 */
#include <xqsip-session/invite_verify.hpp>

#include <xqmedia/sdp/validation.hpp>
#include <xqsip-session/invite_messages_internal.hpp>
#include <xqsip-session/sdp_body.hpp>
#include <xqsip-session/secure_dialog_internal.hpp>
#include <xqsip/endpoint/message_builder.hpp>

namespace {

using namespace xqsip::inv;

/// An extension that a session has options for.
struct extension {
    xq_str tag;
    xqsip_inv_option supported;
    xqsip_inv_option required;
};

// Each row ties an option tag to its two option bits. The required bit counts only if
// negotiated_requirements has it too, so the ICE row can make the tag acceptable in a Require
// header but never causes a 421 or adds a requirement.
constexpr extension extensions[]{
    {reliable_tag, XQSIP_INV_SUPPORT_100REL, XQSIP_INV_REQUIRE_100REL},
    {timer_tag, XQSIP_INV_SUPPORT_TIMER, XQSIP_INV_REQUIRE_TIMER},
    {"ice", XQSIP_INV_SUPPORT_ICE, XQSIP_INV_REQUIRE_ICE},
};

/// The requirements that the two sides tell each other; ICE is settled in the SDP.
constexpr unsigned negotiated_requirements = XQSIP_INV_REQUIRE_100REL | XQSIP_INV_REQUIRE_TIMER;

/// Each check that refuses leaves the response's code and headers here.
class verifier {
public:
    verifier(xq_pool *pool, xqsip_endpoint *endpoint) : pool_{pool}, endpoint_{endpoint} {}

    xq_status verify(xqsip_rx_data *invite, unsigned &options, const xqmedia_sdp_session *offer,
                     const xqmedia_sdp_session *local)
    {
        if (!invite)
            return check_negotiable(offer, local);

        XQ_TRY(check_contact(*invite));
        // An offer handed in by the caller takes the place of the body, which is then not looked
        // at.
        if (!offer)
            XQ_TRY(read_offer(*invite, &offer));
        XQ_TRY(check_negotiable(offer, local));
        XQ_TRY(check_peer_requirements(*invite, options));
        XQ_TRY(check_own_requirements(*invite, options));

        // If the options support timers and the INVITE has "Require: timer",
        // XQSIP_INV_REQUIRE_TIMER is added. This comes after the checks, so a refused INVITE adds
        // no requirement.
        for (const extension &known : extensions)
            if ((options & known.supported) && xqsip_generic_array_hdr_contains(invite->msg_info.require, known.tag))
                options |= known.required & negotiated_requirements;
        return XQ_SUCCESS;
    }

    // The code stays 0 until refuse() sets it, which tells a refusal from a failure such as an
    // invalid local description.
    bool has_refused() const { return code_ != 0; }

    /// Gives the status of the refusal's code.
    xq_status create_response(const xqsip_rx_data &invite, xqsip_dialog *dlg, xqsip_tx_data **out) const
    {
        // If the response cannot be made, the status of that failure is returned instead of the
        // refusal's.
        XQ_TRY(dlg ? xqsip_dlg_create_response(dlg, &invite, code_, {}, out)
                   : xqsip_endpt_create_response(endpoint_, &invite, code_, {}, out));
        xqsip::add_content(*out, &headers_, nullptr);
        return xqsip_status_from_code(code_);
    }

private:
    xq_status check_contact(const xqsip_rx_data &invite)
    {
        const xqsip_msg &request = *invite.msg_info.msg;
        const auto *contact = xqsip_msg_find_hdr<xqsip_contact_hdr>(&request, XQSIP_H_CONTACT);
        if (!contact || !contact->uri)
            return refuse(XQSIP_SC_BAD_REQUEST, {xqsip_warning_hdr_create(pool_, XQSIP_WARNING_MISCELLANEOUS, host(),
                                                                          "Bad/missing Contact header")});

        // The stricter rule holds only for a request whose URI is sips; other requests pass with
        // any usable Contact.
        if (!xqsip_uri_is_sips(request.request.uri) || stays_secure(invite))
            return XQ_SUCCESS;
        // The status from refuse() is dropped for a more telling one. The caller sees that one
        // only when no response is made, since create_response() gives the status of the 480.
        refuse(XQSIP_SC_TEMPORARILY_UNAVAILABLE, {create_sips_warning(pool_, endpoint_)});
        return XQSIP_ESESSIONINSECURE;
    }

    xq_status read_offer(xqsip_rx_data &invite, const xqmedia_sdp_session **offer)
    {
        // An INVITE without a body is valid and leaves the offer null, which makes the trial
        // negotiation pass at once.
        if (!invite.msg_info.msg->body)
            return XQ_SUCCESS;

        const xqsip_rdata_sdp_info &info = xqsip_rdata_get_sdp_info(&invite);
        // A body that holds no SDP gets a 415 naming the accepted type. One that is SDP but does
        // not parse gets a 400 with the parser's error.
        if (info.body.empty())
            return refuse(XQSIP_SC_UNSUPPORTED_MEDIA_TYPE, {accept_sdp()});
        if (!info.sdp)
            return refuse(XQSIP_SC_BAD_REQUEST, {warning(info.sdp_err)});
        *offer = info.sdp;
        return XQ_SUCCESS;
    }

    xq_status check_negotiable(const xqmedia_sdp_session *offer, const xqmedia_sdp_session *local)
    {
        if (!offer || !local)
            return XQ_SUCCESS;
        // A faulty local description is this side's problem: its status is returned without a
        // refusal, so no response blames the peer.
        XQ_TRY(xqmedia_sdp_validate(local));

        // The trial has a negotiator of its own, which is dropped afterwards; a session made later
        // has to negotiate again.
        xqmedia_sdp_neg *trial = nullptr;
        xq_status status = xqmedia_sdp_neg_create_with_remote_offer(pool_, local, offer, &trial);
        if (status == XQ_SUCCESS)
            status = xqmedia_sdp_neg_negotiate(pool_, trial);
        return status == XQ_SUCCESS ? status : refuse(XQSIP_SC_NOT_ACCEPTABLE_HERE, {warning(status), accept_sdp()});
    }

    /// RFC 3261 8.2.2.3.
    xq_status check_peer_requirements(const xqsip_rx_data &invite, unsigned options)
    {
        if (!invite.msg_info.require)
            return XQ_SUCCESS;

        // All unknown tags are gathered before refusing, so a single 420 names them all. With
        // "Require: timer, foo", timers supported and foo unknown to the endpoint, Unsupported
        // lists only foo.
        xqsip_generic_array_hdr *unsupported = xqsip_unsupported_hdr_create(pool_);
        for (const xq_str tag : invite.msg_info.require->values)
            if (!supports(tag, options))
                unsupported->values.push_back(tag);
        return unsupported->values.empty() ? XQ_SUCCESS : refuse(XQSIP_SC_BAD_EXTENSION, {unsupported, supported()});
    }

    xq_status check_own_requirements(const xqsip_rx_data &invite, unsigned options)
    {
        for (const extension &known : extensions) {
            // A peer that requires an extension must also support it, so a tag in either header
            // will do.
            const bool peer_supports = xqsip_generic_array_hdr_contains(invite.msg_info.supported, known.tag) ||
                                       xqsip_generic_array_hdr_contains(invite.msg_info.require, known.tag);
            if ((options & known.required & negotiated_requirements) && !peer_supports)
                return refuse(XQSIP_SC_EXTENSION_REQUIRED, {create_require(pool_, options), supported()});
        }
        return XQ_SUCCESS;
    }

    bool supports(xq_str tag, unsigned options) const
    {
        for (const extension &known : extensions)
            if ((options & known.supported) && xq::iequals(tag, known.tag))
                return true;
        // The endpoint's own Supported list covers extensions that have no session option.
        return xqsip_endpt_has_capability(endpoint_, XQSIP_H_SUPPORTED, tag);
    }

    /// Null headers are left out.
    xq_status refuse(int code, std::initializer_list<xqsip_hdr *> headers)
    {
        code_ = code;
        for (xqsip_hdr *header : headers)
            if (header)
                headers_.push_back(header);
        return xqsip_status_from_code(code);
    }

    xq_str host() const { return xqsip_endpt_name(endpoint_); }
    xqsip_hdr *warning(xq_status status) const { return xqsip_warning_hdr_create_from_status(pool_, host(), status); }

    xqsip_hdr *accept_sdp() const
    {
        xqsip_generic_array_hdr *accept = xqsip_accept_hdr_create(pool_);
        accept->values.push_back("application/sdp");
        return accept;
    }

    xqsip_hdr *supported() const
    {
        const auto *capability = xqsip_endpt_get_capability(endpoint_, XQSIP_H_SUPPORTED);
        // Null when the endpoint advertises no extensions; refuse() then leaves the header out.
        return capability ? xqsip_hdr_shallow_clone(pool_, capability) : nullptr;
    }

    xq_pool *pool_;
    xqsip_endpoint *endpoint_;
    int code_ = 0;
    xqsip_hdr_list headers_;
};

} // namespace

xq_status xqsip_inv_verify_request(xqsip_rx_data *invite, unsigned *options, const xqmedia_sdp_session *offer,
                                   const xqmedia_sdp_session *local, xqsip_dialog *dlg, xqsip_endpoint *endpoint,
                                   xqsip_tx_data **response)
{
    // The INVITE's pool is the only one at hand here, so a null INVITE ends in XQ_EINVAL. Checking
    // two descriptions alone needs the variant that takes a pool.
    xq_pool *pool = invite ? invite->tp_info.pool : nullptr;
    return xqsip_inv_verify_request_with_sdp(invite, pool, options, offer, local, dlg, endpoint, response);
}

xq_status xqsip_inv_verify_request_with_sdp(xqsip_rx_data *invite, xq_pool *pool, unsigned *options,
                                            const xqmedia_sdp_session *offer, const xqmedia_sdp_session *local,
                                            xqsip_dialog *dlg, xqsip_endpoint *endpoint, xqsip_tx_data **response)
{
    // Cleared before the argument checks, so that an early return cannot leave a stale pointer
    // with the caller.
    if (response)
        *response = nullptr;
    if (!pool || !options || (!endpoint && !dlg))
        return XQ_EINVAL;
    if (invite && invite->msg_info.msg->request.method.id != XQSIP_INVITE_METHOD)
        return XQ_EINVAL;

    *options = with_implied_options(*options);
    // The implied options have been written back by now and stay in `*options` even if a check
    // refuses. An endpoint that is passed in takes precedence over the dialog's.
    verifier checks{pool, endpoint ? endpoint : dlg->endpt};
    const xq_status status = checks.verify(invite, *options, offer, local);
    return checks.has_refused() && invite && response ? checks.create_response(*invite, dlg, response) : status;
}
