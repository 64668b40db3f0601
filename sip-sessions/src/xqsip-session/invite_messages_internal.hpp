// The messages that a session sends of its own accord, and what the builders of all its messages share.
#pragma once

#include <xqsip-session/invite_internal.hpp>

namespace xqsip::inv {

/// Runs a builder with the dialog locked and the log indented. `*out` gets what it has built if it succeeds.
template <class Builder>
xq_status build(xqsip_inv_session *inv, xqsip_tx_data **out, Builder &&builder)
{
    if (!inv || !out)
        return XQ_EINVAL;

    *out = nullptr;
    const locked_dialog guard{inv->dlg};
    const xq::log_indent indent;
    tdata_ref message;
    XQ_TRY(builder(message));
    *out = message.release();
    return XQ_SUCCESS;
}

/// A Require header for the REQUIRE options that a peer is told of; null when there are none.
[[nodiscard]] xqsip_generic_array_hdr *create_require(xq_pool *pool, unsigned options);
/// Ends the session in whichever way its state asks for, and sends that.
xq_status hang_up(xqsip_inv_session &inv, int code, xq_str reason = {});
/// The pending BYE, or else a new one.
xq_status send_bye(xqsip_inv_session &inv);
/// A final response of 300 or more to the incoming INVITE, for which nobody has the request any more.
void refuse_pending_invite(xqsip_inv_session &inv, int code);
/// Bounds the wait for the final response to an INVITE that is no longer wanted (RFC 3261 9.1).
void limit_wait(xqsip_transaction &invite);

/// Sends a refused request again; the first INVITE restarts the session, which ends if that fails.
xq_status resend(xqsip_inv_session &inv, tdata_ref request);

} // namespace xqsip::inv
