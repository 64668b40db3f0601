/*
 * Builds a SUBSCRIBE, applies message data to it and sends it, stopping at the step that fails and
 * logging that step's title.
 */
#include <xqsua/presence/subscription.hpp>

#include <xqsua/core/msg_data.hpp>

xq_status xqsua::send_subscribe(xqsip_evsub *subscription, std::int32_t expires, const subscribe_failure_titles &titles)
{
    xqsip_tx_data *request = nullptr;
    XQ_TRY(logged(presence_sender, titles.create, xqsip_evsub_initiate(subscription, nullptr, expires, &request)));
    apply_msg_data(request, nullptr);
    return logged(presence_sender, titles.send, xqsip_evsub_send_request(subscription, request));
}
