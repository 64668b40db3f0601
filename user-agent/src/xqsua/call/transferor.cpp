// Asking the peer to call someone else (RFC 3515), and following how that goes.
#include <xqsua/call/in_call.hpp>

#include <xqlib-util/escape.hpp>
#include <xqsip-session/transfer.hpp>
#include <xqsip/message/char_sets.hpp>
#include <xqsip/message/errors.hpp>
#include <xqsip/message/parser.hpp>
#include <xqsua/call/record/table.hpp>
#include <xqsua/call/transfer_subscriptions.hpp>

using namespace xqsua;

namespace {

constexpr const char *sender = call_sender;

// Room for the whole Refer-To target of an attended transfer. A longer one fails with
// XQSIP_EURITOOLONG instead of being sent cut off.
constexpr std::size_t refer_to_size = 512;

// Cuts the link from subscription to call. The subscription itself lives on, and
// on_subscription_state still delists it at its end but finds no call to report on.
void stop_reports(xqsip_evsub *sub)
{
    xqsip_evsub_set_mod_data(sub, library().module.id, nullptr);
}

void abandon(xqsip_evsub *sub)
{
    // Must precede the termination, whose state handler would otherwise report a final failure to
    // the application.
    stop_reports(sub);
    xqsip_evsub_terminate(sub, true);
}

void report(xqsip_evsub *sub, const xqsua_call &call, const xqsip_status_line &status, bool final)
{
    // Preset to false for a final status, so the link is cut then unless the application sets it.
    // An earlier status keeps the reports going unless the application clears it.
    bool go_on = !final;
    tell(call, callbacks().on_call_transfer_status, status.code, status.reason, final, &go_on);
    if (!go_on)
        stop_reports(sub);
}

/// RFC 4488.
bool declines_subscription(const xqsip_rx_data *response)
{
    const auto *header =
        response ? xqsip_msg_find_hdr_by_name<xqsip_generic_string_hdr>(response->msg_info.msg, "Refer-Sub") : nullptr;
    return header && xq::iequals(header->value, "false");
}

void on_accepted(xqsip_evsub *sub, const xqsua_call &call, const xqsip_event &event)
{
    // An ordinary 2xx is only the start, reported as 100 and not final. With "Refer-Sub: false" no
    // NOTIFY will follow, so the acceptance is itself the last report, given as 200.
    if (!declines_subscription(event.rdata))
        return report(sub, call, {XQSIP_SC_TRYING, "Accepted"}, false);

    report(sub, call, {XQSIP_SC_OK, "Accepted"}, true);
    XQ_LOG(4, sender, "Xfer subscription suppressed, terminating event subcription...");
    // Comes after the report, since it cuts the link to the call. No NOTIFY would ever end this
    // subscription.
    abandon(sub);
}

/// What the event tells of the transfer; none for a NOTIFY that cannot be read.
std::optional<xqsip_status_line> read_progress(const xqsip_event &event)
{
    // Only a request, a NOTIFY, carries progress. A subscription that ends through a time-out or a
    // response to the REFER counts as failed with 500.
    const xqsip_msg *message = event.rdata ? event.rdata->msg_info.msg : nullptr;
    if (!message || message->type != XQSIP_REQUEST_MSG)
        return xqsip_status_line{XQSIP_SC_INTERNAL_SERVER_ERROR, xqsip_get_status_text(XQSIP_SC_INTERNAL_SERVER_ERROR)};

    xqsip_status_line status;
    if (!message->body)
        XQ_LOG(2, sender, "Warning: received NOTIFY without message body");
    else if (!xqsip_media_type_is(message->body->content_type, "message", "sipfrag"))
        XQ_LOG(2, sender, "Warning: received NOTIFY with non message/sipfrag content");
    else if (xqsip_parse_status_line(xqsip_msg_body_get_text(message->body), &status) != XQ_SUCCESS)
        XQ_LOG(2, sender, "Warning: received NOTIFY with invalid message/sipfrag content");
    else
        return status;
    return std::nullopt;
}

void unsubscribe(xqsip_evsub *sub)
{
    xqsip_tx_data *request = nullptr;
    // Expiry 0 asks the peer to end the subscription.
    if (xqsip_evsub_initiate(sub, nullptr, 0, &request) == XQ_SUCCESS)
        static_cast<void>(xqsip_evsub_send_request(sub, request));
}

void on_progress(xqsip_evsub *sub, const xqsua_call &call, const xqsip_event &event, bool final)
{
    const std::optional<xqsip_status_line> status = read_progress(event);
    if (!status)
        return;
    report(sub, call, *status, final);
    // The peer reported success but left the subscription active, so nothing more is expected of
    // it. A 180 leaves it running, and a final report needs no unsubscribing.
    if (!final && xqsip_code_is_success(status->code))
        unsubscribe(sub);
}

/// The subscription may outlast the call, whose record is in the same dialog and tells.
void on_subscription_state(xqsip_evsub *sub, xqsip_event *event)
{
    const xqsip_evsub_state state = xqsip_evsub_get_state(sub);
    const bool terminated = state == XQSIP_EVSUB_STATE_TERMINATED;
    if (terminated) {
        // Done before the call is looked up, because the list must lose the subscription even when
        // reports were stopped or the call has ended.
        delist_transfer(sub);
        XQ_LOG(4, sender, "Xfer client subscription terminated");
    }

    // Null once stop_reports has run, which ends the handling here.
    const held_call call{static_cast<xqsua_call *>(xqsip_evsub_get_mod_data(sub, library().module.id))};
    if (!call || call->ended)
        return;
    if (state == XQSIP_EVSUB_STATE_ACCEPTED)
        on_accepted(sub, *call, *event);
    else if (state == XQSIP_EVSUB_STATE_ACTIVE || terminated)
        on_progress(sub, *call, *event, terminated);
}

xq_status send_refer(xqsua_call &call, xq_str destination, const xqsua_msg_data *msg_data)
{
    if (!call.inv)
        return XQSIP_ESESSIONSTATE;

    xqsip_evsub *sub = nullptr;
    XQ_TRY(logged(sender, "Unable to create xfer",
                  xqsip_xfer_create_uac(call.dialog, {.on_evsub_state = on_subscription_state}, &sub)));
    enlist_transfer(sub);
    // Covers each failure below. Abandoning reports nothing to the application, which gets the
    // error as the return value, and the state handler takes the subscription off the list.
    xq::scope_exit undo{[&] { abandon(sub); }};
    // Set before anything is sent, so that the first event already finds its call.
    xqsip_evsub_set_mod_data(sub, library().module.id, &call);

    xqsip_tx_data *refer = nullptr;
    XQ_TRY(logged(sender, "Unable to create REFER request", xqsip_xfer_initiate(sub, destination, &refer)));
    refer->msg->headers.push_back(
        xqsip_generic_string_hdr_create(refer->pool, "Referred-By", call.dialog->local.info_str));
    // Applied after Referred-By has been added, to the finished request.
    apply_msg_data(refer, msg_data);
    XQ_TRY(logged(sender, "Unable to send REFER request", xqsip_evsub_send_request(sub, refer)));
    // Once sent, the subscription belongs to its own course of events and ends through
    // on_subscription_state.
    undo.dismiss();
    return XQ_SUCCESS;
}

/// The peer of the dialog, with a Replaces header for that dialog as it sees it (RFC 3891 6.1).
xq_status print_replacing_target(const xqsip_dialog &dialog, unsigned options, xq::text_writer &out)
{
    // For Call-ID abc, remote tag t1 and local tag t2, the part after the peer's URI reads
    // ?Require=replaces&Replaces=abc%3Bto-tag%3Dt1%3Bfrom-tag%3Dt2. The separators inside Replaces
    // are escaped because the header is itself part of a URI. The remote tag is the to-tag, since
    // the peer matches that against its own.
    out << '<';
    xqsip_uri_print(XQSIP_URI_IN_REQ_URI, xqsip_uri_get_uri(dialog.remote.info->uri), out);
    // With Require, a peer that does not know Replaces must refuse the INVITE. Without it, such a
    // peer may take it as an ordinary new call.
    out << (options & XQSUA_XFER_NO_REQUIRE_REPLACES ? "?" : "?Require=replaces&") << "Replaces=";
    xq_str_escape(out, dialog.call_id->value, xqsip::chars.plain_header);
    out << "%3Bto-tag%3D";
    xq_str_escape(out, dialog.remote.info->tag, xqsip::chars.plain_header);
    out << "%3Bfrom-tag%3D";
    xq_str_escape(out, dialog.local.info->tag, xqsip::chars.plain_header);
    out << '>';
    return out.ok() ? XQ_SUCCESS : XQSIP_EURITOOLONG;
}

} // namespace

xq_status xqsua_call_xfer(xqsua_call_id id, xq_str destination, const xqsua_msg_data *msg_data)
{
    if (destination.empty())
        return XQ_EINVAL;
    XQ_LOG(4, sender, "Transferring call %d to %.*s", id, XQ_STR_ARG(destination));
    return with_call("xqsua_call_xfer()", id,
                     [&](xqsua_call &call) { return send_refer(call, destination, msg_data); });
}

xq_status xqsua_call_xfer_replaces(xqsua_call_id id, xqsua_call_id replaced, unsigned options,
                                   const xqsua_msg_data *msg_data)
{
    XQ_LOG(4, sender, "Transferring call %d replacing with call %d", id, replaced);
    xq::text_buffer<refer_to_size> target;
    // The target is copied into the local buffer while the replaced call is held. That call is let
    // go before the other one is acquired, so this function does not hold both at once.
    XQ_TRY(with_call("xqsua_call_xfer_replaces()", replaced,
                     [&](xqsua_call &call) { return print_replacing_target(*call.dialog, options, target); }));
    return xqsua_call_xfer(id, target.str(), msg_data);
}
