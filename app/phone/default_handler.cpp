#include <app/phone/default_handler.hpp>

#include <app/phone/log_sender.hpp>
#include <xq/runtime.hpp>
#include <xq/sys_info.hpp>
#include <xqsip/endpoint/message_builder.hpp>
#include <xqsip/endpoint/stateless_send.hpp>
#include <xqsua/xqsua.hpp>

namespace {

constexpr std::int32_t default_expiry = 3600;

void add_header(xqsip_tx_data *response, xq_str name, xq_str value)
{
    response->msg->headers.push_back(xqsip_generic_string_hdr_create(response->pool, name, value));
}

/// Lets a phone that insists on registering be pointed at this one. It only answers: nothing is checked or stored.
void app_simple_registrar(xqsip_rx_data *request)
{
    xqsip_tx_data *response = nullptr;
    if (xqsip_endpt_create_response(xqsua_get_endpt(), request, XQSIP_SC_OK, {}, &response) != XQ_SUCCESS)
        return;

    const xqsip_msg *msg = request->msg_info.msg;
    const auto *expires = xqsip_msg_find_hdr<xqsip_generic_int_hdr>(msg, XQSIP_H_EXPIRES);
    for (const auto &contact : xqsip::headers_of<xqsip_contact_hdr>{msg->headers, XQSIP_H_CONTACT}) {
        const std::int32_t expiry = contact.expires >= 0 ? contact.expires : expires ? expires->value : default_expiry;
        if (expiry > 0) {
            xqsip_contact_hdr *binding = xqsip_hdr_clone(response->pool, &contact);
            binding->expires = expiry;
            response->msg->headers.push_back(binding);
        }
    }
    add_header(response, "Server", "xqsua simple registrar");
    xqsip_endpt_send_response_to_source(xqsua_get_endpt(), request, response);
}

void refuse(xqsip_rx_data *request, int code)
{
    xqsip_endpoint *endpoint = xqsua_get_endpt();
    xqsip_tx_data *response = nullptr;
    if (const xq_status status = xqsip_endpt_create_response(endpoint, request, code, {}, &response)) {
        xqsua_perror(app::phone_sender, "Unable to create response", status);
        return;
    }

    // RFC 3261 8.2.1.
    const auto *allow = xqsip_endpt_get_capability(endpoint, XQSIP_H_ALLOW);
    if (allow && code == XQSIP_SC_METHOD_NOT_ALLOWED)
        response->msg->headers.push_back(xqsip_hdr_clone(response->pool, allow));

    xq::text_buffer<80> user_agent;
    user_agent.printf("XQSUA v%s/%s", xq_version_get(), xq_sys_info_get()->os_name.data());
    add_header(response, "User-Agent", user_agent.str());
    xqsip_endpt_send_response_to_source(endpoint, request, response);
}

bool app_default_mod_on_rx_request(xqsip_rx_data *request)
{
    const xqsip_method &method = request->msg_info.msg->request.method;
    if (method.id == XQSIP_REGISTER_METHOD)
        app_simple_registrar(request);
    else if (method.id != XQSIP_ACK_METHOD)
        refuse(request, method.name == "NOTIFY" ? XQSIP_SC_BAD_REQUEST : XQSIP_SC_METHOD_NOT_ALLOWED);
    return true;
}

xqsip_module default_handler{
    .name = "mod-default-handler",
    .priority = XQSIP_MOD_PRIORITY_APPLICATION + 99,
    .on_rx_request = app_default_mod_on_rx_request,
};

} // namespace

xq_status app::register_default_handler()
{
    return xqsip_endpt_register_module(xqsua_get_endpt(), &default_handler);
}
