#include <xqsua/core/options_responder.hpp>

#include <xqsip/dialog/dialog.hpp>
#include <xqsip/endpoint/message_builder.hpp>
#include <xqsip/endpoint/stateless_send.hpp>
#include <xqsip/transaction/stateful_send.hpp>
#include <xqsua/core/library.hpp>
#include <xqsua/core/msg_data.hpp>

namespace {

void add_copy(xq_pool *pool, xqsip_hdr_list &headers, const xqsip_hdr *header)
{
    if (header)
        headers.push_back(xqsip_hdr_clone(pool, header));
}

/// What a 200 to OPTIONS carries, in a dialog or outside.
void add_capabilities(xqsip_endpoint *endpoint, xq_pool *pool, xqsip_hdr_list &headers)
{
    for (const xqsip_hdr_type type : {XQSIP_H_ALLOW, XQSIP_H_ACCEPT, XQSIP_H_SUPPORTED})
        add_copy(pool, headers, xqsip_endpt_get_capability(endpoint, type));
    add_copy(pool, headers, xqsip_evsub_get_allow_events_hdr());
    xqsua::add_user_agent(pool, headers);
}

void log_failure(xq_status status)
{
    xqsua_perror(xqsua::core_sender, "Unable to create OPTIONS response", status);
}

void answer_with_capabilities(xqsip_endpoint *endpoint, xqsip_rx_data *request)
{
    xqsip_tx_data *response = nullptr;
    if (const xq_status status = xqsip_endpt_create_response(endpoint, request, XQSIP_SC_OK, {}, &response);
        status != XQ_SUCCESS) {
        log_failure(status);
        return;
    }

    add_capabilities(endpoint, response->pool, response->msg->headers);
    xqsip_endpt_send_response_to_source(endpoint, request, response);
}

bool on_rx_request(xqsip_rx_data *request)
{
    if (request->msg_info.msg->request.method.id != XQSIP_OPTIONS_METHOD)
        return false;

    if (xqsua::is_closing())
        xqsip_endpt_respond_stateless(xqsua_get_endpt(), request, XQSIP_SC_TEMPORARILY_UNAVAILABLE);
    else
        answer_with_capabilities(xqsua_get_endpt(), request);
    return true;
}

xqsip_module options_module{.name = "mod-xqsua-options", .on_rx_request = on_rx_request};

} // namespace

xq_status xqsua::init_options_responder()
{
    constexpr xq_str allowed[] = {"OPTIONS"};
    XQ_TRY(xqsip_endpt_register_module(xqsua_get_endpt(), &options_module));
    return xqsip_endpt_add_capability(xqsua_get_endpt(), XQSIP_H_ALLOW, allowed);
}

void xqsua::answer_options_in_dialog(xqsip_dialog *dlg, xqsip_rx_data *request)
{
    xqsip_hdr_list headers;
    add_capabilities(xqsua_get_endpt(), request->tp_info.pool, headers);
    // The dialog adds its tag and, for a 2xx, Allow and Supported only where they are missing.
    if (const xq_status status = xqsip_dlg_respond(dlg, request, XQSIP_SC_OK, {}, &headers); status != XQ_SUCCESS)
        log_failure(status);
}
