#include <app/phone/callbacks.hpp>

#include <app/phone/log_sender.hpp>

using app::phone_sender;

namespace {

void app_on_buddy_state(xqsua_buddy_id id)
{
    xqsua_buddy_info buddy;
    if (xqsua_buddy_get_info(id, &buddy) != XQ_SUCCESS)
        return;
    XQ_LOG(3, phone_sender, "%s status is %s, subscription state is %s (last termination reason code=%d %s)",
           buddy.uri.c_str(), buddy.status_text.c_str(), buddy.sub_state_name.c_str(), buddy.sub_term_code,
           buddy.sub_term_reason.c_str());
}

void app_on_buddy_evsub_state(xqsua_buddy_id buddy, xqsip_evsub *subscription, xqsip_event *event)
{
    xq::text_buffer<128> cause;
    if (event->type == XQSIP_EVENT_TSX_STATE && event->rdata)
        cause.printf(" (RX %s)", xqsip_rx_data_get_info(event->rdata));
    XQ_LOG(4, phone_sender, "Buddy %d: subscription state: %s (event: %s%s)", buddy,
           xqsip_evsub_get_state_name(subscription), xqsip_event_str(event->type), cause.c_str());
}

void app_on_im_received(xqsua_call_id, xq_str from, xq_str, xq_str, xq_str mime_type, xq_str body)
{
    XQ_LOG(3, phone_sender, "MESSAGE from %.*s: %.*s (%.*s)", XQ_STR_ARG(from), XQ_STR_ARG(body),
           XQ_STR_ARG(mime_type));
}

void app_on_typing(xqsua_call_id, xq_str from, xq_str, xq_str, bool is_typing)
{
    XQ_LOG(3, phone_sender, "IM indication: %.*s %s", XQ_STR_ARG(from),
           is_typing ? "is typing.." : "has stopped typing");
}

void app_on_mwi_info(xqsua_acc_id account, const xqsua_mwi_info &info)
{
    const xqsip_rx_msg_info &notify = info.rdata->msg_info;
    XQ_LOG(3, phone_sender, "Received MWI for acc %d:", account);
    if (notify.ctype)
        XQ_LOG(3, phone_sender, " Content-Type: %.*s/%.*s", XQ_STR_ARG(notify.ctype->media.type),
               XQ_STR_ARG(notify.ctype->media.subtype));
    if (notify.msg->body)
        XQ_LOG(3, phone_sender, " Body:\n%.*s", XQ_STR_ARG(xqsip_msg_body_get_text(notify.msg->body)));
    else
        XQ_LOG(3, phone_sender, "  no message body");
}

void app_on_nat_detect(const xq_nat_detect_result &result)
{
    if (result.status == XQ_SUCCESS)
        XQ_LOG(3, phone_sender, "NAT detected as %s", result.nat_type_name);
    else
        xqsua_perror(phone_sender, "NAT detection failed", result.status);
}

void app_on_transport_state(xqsip_transport *transport, xqsip_transport_state state,
                            const xqsip_transport_state_info &info)
{
    xq::text_buffer<128> remote;
    remote.printf("[%.*s:%d]", XQ_STR_ARG(transport->remote_name.host), transport->remote_name.port);

    if (state == XQSIP_TP_STATE_CONNECTED) {
        XQ_LOG(3, phone_sender, "SIP %s transport is connected to %s", transport->type_name, remote.c_str());
    } else if (state == XQSIP_TP_STATE_DISCONNECTED) {
        xq::text_buffer<100> title;
        title.printf("SIP %s transport is disconnected from %s", transport->type_name, remote.c_str());
        xqsua_perror(phone_sender, title.c_str(), info.status);
    }
}

void app_on_ice_transport_error(int index, xq_ice_strans_op, xq_status status, void *)
{
    XQ_PERROR(1, phone_sender, status, "ICE keep alive failure for transport %d", index);
}

xq_status app_on_snd_dev_operation(xqsua_snd_dev_operation operation)
{
    XQ_LOG(3, phone_sender, "Turning sound device %s", operation == XQSUA_SND_DEV_OPEN ? "ON" : "OFF");
    return XQ_SUCCESS;
}

} // namespace

void app::install_notice_callbacks(xqsua_callback &callbacks)
{
    callbacks.on_buddy_state = app_on_buddy_state;
    callbacks.on_buddy_evsub_state = app_on_buddy_evsub_state;
    callbacks.on_im_received = app_on_im_received;
    callbacks.on_typing = app_on_typing;
    callbacks.on_mwi_info = app_on_mwi_info;
    callbacks.on_nat_detect = app_on_nat_detect;
    callbacks.on_transport_state = app_on_transport_state;
    callbacks.on_ice_transport_error = app_on_ice_transport_error;
    callbacks.on_snd_dev_operation = app_on_snd_dev_operation;
}
