/*
 * Runs REFER as an event package on top of the subscription layer: the REFER opens a subscription,
 * and NOTIFY requests report progress as a status line in a message/sipfrag body. The create
 * functions attach a record to the subscription, holding the target and the last reported status.
 * The functions that start or notify look it up and fail with XQSIP_ENOREFERSESSION if there is
 * none. xqsip_xfer_notify stores each status, which the refresh and timeout callbacks then repeat.
 */
#include <xqsip-session/transfer.hpp>

#include <xq/pool.hpp>
#include <xqsip-simple/package.hpp>

namespace {

constexpr xqsip_method refer_method{XQSIP_OTHER_METHOD, "REFER"};
constexpr xq_str package_name = "refer";
constexpr std::int32_t default_expires = 600;
constexpr xq_str accepted_types[] = {"message/sipfrag;version=2.0"};
// Covers the whole line with its line end; xqsip_xfer_notify gives XQ_EBUG for a longer one.
constexpr std::size_t max_status_line_length = 127;

// Starts at 100 without a reason, so a refresh that comes before the first report is answered with
// 100 and its standard text.
struct xqsip_xfer {
    xq_str refer_to;
    xqsip_status_line last_status{.code = XQSIP_SC_TRYING};
};

constinit xqsip_module refer_module{.name = "mod-refer", .priority = XQSIP_MOD_PRIORITY_DIALOG_USAGE};

xqsip_xfer *record_of(const xqsip_evsub *sub)
{
    return xqsip::package_record<xqsip_xfer>(sub, refer_module);
}

void attach_record(xqsip_evsub *sub)
{
    // Allocated from the dialog's pool, so the record lasts as long as that and is not released
    // with the subscription.
    xqsip_evsub_set_mod_data(sub, refer_module.id, xq::pool_new<xqsip_xfer>(xqsip_evsub_get_dlg(sub)->pool));
}

xq_status repeat_last_status(xqsip_evsub *sub, xqsip_evsub_state state, xqsip_tx_data **out)
{
    const xqsip_status_line &last = record_of(sub)->last_status;
    return xqsip_xfer_notify(sub, state, last.code, last.reason, out);
}

void notify_on_refresh(xqsip_evsub *sub, xqsip_rx_data *, xqsip_evsub_answer &)
{
    xqsip::build_and_send(sub, [sub](xqsip_tx_data **out) { return xqsip_xfer_current_notify(sub, out); });
}

// Sends a last NOTIFY that closes the subscription but still carries the last known status.
void notify_timeout(xqsip_evsub *sub)
{
    xqsip::build_and_send(
        sub, [sub](xqsip_tx_data **out) { return repeat_last_status(sub, XQSIP_EVSUB_STATE_TERMINATED, out); });
}

/// RFC 3515 2.4.4: a REFER implies its event, while a subscription needs to see it.
void add_implied_event(xqsip_rx_data *request)
{
    if (xqsip_msg_find_event_hdr(request->msg_info.msg))
        return;
    xqsip_event_hdr *event = xqsip_event_hdr_create(request->tp_info.pool);
    event->event_type = package_name;
    request->msg_info.msg->headers.push_back(event);
}

xqsip_msg_body *create_sipfrag(xq_pool *pool, xq_str status_line)
{
    xqsip_msg_body *body = xqsip_msg_body_create(pool, "message", "sipfrag", status_line);
    xqsip_param_add(pool, body->content_type.params, "version", "2.0");
    return body;
}

} // namespace

xq_status xqsip_xfer_init_module(xqsip_endpoint *endpoint)
{
    XQ_TRY(xqsip::register_event_package(endpoint, &refer_module, package_name, default_expires, accepted_types));
    return xqsip_endpt_add_capability(endpoint, XQSIP_H_ALLOW, {&refer_method.name, 1});
}

const xqsip_method &xqsip_get_refer_method()
{
    return refer_method;
}

xq_status xqsip_xfer_create_uac(xqsip_dialog *dlg, const xqsip_evsub_user &user, xqsip_evsub **out)
{
    // Works on a copy, so that filling in a default leaves the caller's table as it was. Callbacks
    // that the caller set are kept.
    xqsip_evsub_user callbacks = user;
    if (!callbacks.on_client_refresh)
        callbacks.on_client_refresh = [](xqsip_evsub *sub) { xqsip::resubscribe(sub, default_expires); };

    // Held until the record is attached, so that nobody who takes the lock meets the new
    // subscription without it.
    const xqsip::locked_dialog guard{dlg};
    XQ_TRY(xqsip_evsub_create_uac(dlg, callbacks, package_name, XQSIP_EVSUB_NO_EVENT_ID, out));
    attach_record(*out);
    return XQ_SUCCESS;
}

xq_status xqsip_xfer_create_uas(xqsip_dialog *dlg, const xqsip_evsub_user &user, xqsip_rx_data *request,
                                xqsip_evsub **out)
{
    if (!request)
        return XQ_EINVAL;
    if (request->msg_info.msg->type != XQSIP_REQUEST_MSG)
        return XQSIP_ENOTREQUESTMSG;
    if (request->msg_info.msg->request.method != refer_method)
        return XQSIP_ENOTREFER;

    xqsip_evsub_user callbacks = user;
    if (!callbacks.on_rx_refresh)
        callbacks.on_rx_refresh = notify_on_refresh;
    if (!callbacks.on_server_timeout)
        callbacks.on_server_timeout = notify_timeout;

    const xqsip::locked_dialog guard{dlg};
    // Has to come before the subscription is created, which reads the event from the request.
    add_implied_event(request);
    XQ_TRY(xqsip_evsub_create_uas(dlg, callbacks, request, XQSIP_EVSUB_NO_EVENT_ID, out));
    attach_record(*out);
    return XQ_SUCCESS;
}

xq_status xqsip_xfer_initiate(xqsip_evsub *sub, xq_str refer_to, xqsip_tx_data **out)
{
    if (!sub || !out)
        return XQ_EINVAL;
    const xqsip::locked_dialog dlg{xqsip_evsub_get_dlg(sub)};
    xqsip_xfer *xfer = record_of(sub);
    if (!xfer)
        return XQSIP_ENOREFERSESSION;
    // An empty target means the one from an earlier call, so only the first call must give one.
    // The text is copied, as it is used again in later requests.
    if (!refer_to.empty())
        xfer->refer_to = xq_str_dup(dlg->pool, refer_to);
    if (xfer->refer_to.empty())
        return XQ_EINVAL;

    XQ_TRY(xqsip_evsub_initiate(sub, &refer_method, XQSIP_EVSUB_KEEP_INTERVAL, out));
    (*out)->msg->headers.push_back(xqsip_generic_string_hdr_create((*out)->pool, "Refer-To", xfer->refer_to));
    return XQ_SUCCESS;
}

xq_status xqsip_xfer_notify(xqsip_evsub *sub, xqsip_evsub_state state, int code, xq_str reason, xqsip_tx_data **out)
{
    if (!sub || !out)
        return XQ_EINVAL;
    const xqsip::locked_dialog dlg{xqsip_evsub_get_dlg(sub)};
    xqsip_xfer *xfer = record_of(sub);
    if (!xfer)
        return XQSIP_ENOREFERSESSION;

    // The status line then carries the standard text for the code.
    if (reason.empty())
        reason = xqsip_get_status_text(code);
    xq::text_buffer<max_status_line_length> line;
    if (!(line << "SIP/2.0 " << code << ' ' << reason << "\r\n").ok())
        return XQ_EBUG;

    // A reason for termination is given only when the subscription ends with this NOTIFY.
    const xq_str termination_reason = state == XQSIP_EVSUB_STATE_TERMINATED ? "noresource" : "";
    XQ_TRY(xqsip_evsub_notify(sub, state, {}, termination_reason, out));
    (*out)->msg->body = create_sipfrag((*out)->pool, line.str());

    // Remembered only after the NOTIFY was made, so a failure above leaves the earlier status to
    // be repeated.
    xfer->last_status.code = code;
    // repeat_last_status passes in the stored reason itself. Copying only a changed one keeps the
    // dialog's pool from growing with every repeat.
    if (xfer->last_status.reason != reason)
        xfer->last_status.reason = xq_str_dup(dlg->pool, reason);
    return XQ_SUCCESS;
}

xq_status xqsip_xfer_current_notify(xqsip_evsub *sub, xqsip_tx_data **out)
{
    if (!sub)
        return XQ_EINVAL;
    // xqsip_xfer_notify takes the dialog lock again further down, so this relies on a lock that
    // one thread can take twice.
    const xqsip::locked_dialog guard{xqsip_evsub_get_dlg(sub)};
    return record_of(sub) ? repeat_last_status(sub, xqsip_evsub_get_state(sub), out) : XQSIP_ENOREFERSESSION;
}
