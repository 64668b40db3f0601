/*
 * Answers an INVITE outside any dialog, with a code and reason from the caller or with a response
 * that is already built, and makes the Warning header that can go with it.
 */
#include <xqsua/call/refusal.hpp>

#include <xqsip/endpoint/endpoint.hpp>
#include <xqsip/endpoint/stateless_send.hpp>
#include <xqsip/transaction/stateful_send.hpp>
#include <xqsua/core/library.hpp>

void xqsua::refuse_statelessly(xqsip_rx_data *invite, int code, xq_str reason, xqsip_hdr *header)
{
    xqsip_hdr_list headers;
    if (header)
        headers.push_back(header);
    xqsip_endpt_respond_stateless(xqsua_get_endpt(), invite, code, reason, &headers);
}

void xqsua::refuse_statelessly(xqsip_rx_data *invite, xqsip::tdata_ref response)
{
    // release() gives up the reference, so the send takes over the response.
    if (response)
        xqsip_endpt_send_response_to_source(xqsua_get_endpt(), invite, response.release());
    else
        refuse_statelessly(invite, XQSIP_SC_INTERNAL_SERVER_ERROR);
}

xqsip_hdr *xqsua::warning_about(const xqsip_rx_data *invite, xq_status status)
{
    return xqsip_warning_hdr_create_from_status(invite->tp_info.pool, xqsip_endpt_name(xqsua_get_endpt()), status);
}
