#include <xqsip/transaction/stateful_send.hpp>

#include <xqsip/endpoint/message_builder.hpp>
#include <xqsip/endpoint/stateless_send.hpp>
#include <xqsip/transaction/transaction_internal.hpp>

namespace {

struct awaited_outcome {
    void *token = nullptr;
    xqsip_endpt_send_callback callback = nullptr;
};

void on_tsx_state(xqsip_transaction *tsx, xqsip_event *event);

xqsip_module stateful_util{
    .name = "mod-stateful-util",
    .priority = XQSIP_MOD_PRIORITY_APPLICATION,
    .on_tsx_state = on_tsx_state,
};

void on_tsx_state(xqsip_transaction *tsx, xqsip_event *event)
{
    auto *awaited = xqsip::data_of<awaited_outcome>(stateful_util, tsx->mod_data);
    if (!awaited || tsx->status_code < XQSIP_SC_OK)
        return;
    if (const xqsip_endpt_send_callback callback = std::exchange(awaited->callback, nullptr))
        callback(awaited->token, event);
}

xq_status create_response(xqsip_endpoint *endpoint, const xqsip_rx_data *request, int code, xq_str reason,
                          const xqsip_hdr_list *headers, const xqsip_msg_body *body, xqsip::tdata_ref *response)
{
    XQ_TRY(xqsip_endpt_create_response(endpoint, request, code, reason, response->out()));
    return xqsip::add_content(response->get(), headers, body);
}

} // namespace

xqsip_module *xqsip::tsx::stateful_util_module()
{
    return &stateful_util;
}

xq_status xqsip::send_or_terminate(xqsip_transaction *tsx, tdata_ref message)
{
    const xq_status status = xqsip_tsx_send_msg(tsx, message.get());
    if (status == XQ_SUCCESS)
        message.release();
    else
        xqsip_tsx_terminate(tsx, tsx->status_code < XQSIP_SC_OK ? XQSIP_SC_SERVICE_UNAVAILABLE : tsx->status_code);
    return status;
}

xq_status xqsip_endpt_send_request_stateful(xqsip_endpoint *endpoint, xqsip_tx_data *request, int timeout_ms,
                                            void *token, xqsip_endpt_send_callback callback)
{
    xqsip::tdata_ref message{request};
    if (!endpoint || !request || (timeout_ms != -1 && timeout_ms <= 0))
        return XQ_EINVAL;
    if (stateful_util.id < 0)
        return XQ_EINVALIDOP;

    xqsip::locked_tsx tsx;
    XQ_TRY(xqsip_tsx_create_uac(&stateful_util, request, &tsx));
    xqsip_tsx_set_transport(tsx.get(), request->tp_sel);
    tsx->mod_data[stateful_util.id] = xq::pool_new<awaited_outcome>(tsx->pool, token, callback);
    return xqsip::send_or_terminate(tsx.get(), std::move(message));
}

xq_status xqsip_endpt_respond_stateful(xqsip_endpoint *endpoint, xqsip_module *user, xqsip_rx_data *request, int code,
                                       xq_str reason, const xqsip_hdr_list *headers, const xqsip_msg_body *body,
                                       xqsip::locked_tsx *out)
{
    if (out)
        out->reset();
    xqsip::tdata_ref response;
    XQ_TRY(create_response(endpoint, request, code, reason, headers, body, &response));

    xqsip::locked_tsx tsx;
    XQ_TRY(xqsip_tsx_create_uas(user, request, &tsx));
    xqsip_tsx_recv_msg(tsx.get(), request);
    XQ_TRY(xqsip::send_or_terminate(tsx.get(), std::move(response)));
    if (out)
        *out = std::move(tsx);
    return XQ_SUCCESS;
}

xq_status xqsip_endpt_respond_stateless(xqsip_endpoint *endpoint, xqsip_rx_data *request, int code, xq_str reason,
                                        const xqsip_hdr_list *headers, const xqsip_msg_body *body)
{
    xqsip::tdata_ref response;
    XQ_TRY(create_response(endpoint, request, code, reason, headers, body, &response));
    if (xqsip_rdata_get_tsx(request))
        return XQ_EINVALIDOP;
    return xqsip_endpt_send_response_to_source(endpoint, request, response.release());
}
