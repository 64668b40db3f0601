// Our requests and responses within a dialog (RFC 3261 12.2.1.1, 12.1.1).
#include <xqsip/dialog/dialog_internal.hpp>
#include <xqsip/endpoint/message_builder.hpp>
#include <xqsip/endpoint/stateless_send.hpp>
#include <xqsip/transaction/stateful_send.hpp>
#include <xqsip/transaction/transaction_layer.hpp>

using namespace xqsip::dialog;

namespace {

xq_status check_kind(const xqsip_dialog *dlg, const xqsip_tx_data *tdata, xqsip_msg_type wanted)
{
    if (!dlg || !tdata)
        return XQ_EINVAL;
    if (tdata->msg->type == wanted)
        return XQ_SUCCESS;
    return wanted == XQSIP_REQUEST_MSG ? XQSIP_ENOTREQUESTMSG : XQSIP_ENOTRESPONSEMSG;
}

xq_status number_request(xqsip_dialog *dlg, xqsip_tx_data *request)
{
    auto *cseq = xqsip_msg_find_hdr<xqsip_cseq_hdr>(request->msg, XQSIP_H_CSEQ);
    if (!cseq)
        return XQSIP_EMISSINGHDR;
    cseq->number = dlg->local.cseq++;
    xqsip_tx_data_invalidate_msg(request);
    return XQ_SUCCESS;
}

xq_status send_ack(xqsip_dialog *dlg, xqsip::tdata_ref ack)
{
    // Only a send that has an observer fails over, as a large ACK must when the peer has no TCP.
    const xqsip_send_observer observer{.callback = [](xqsip_send_state *, xq_ssize, bool *) {}, .lock = dlg->grp_lock};
    xqsip_tx_data_set_transport(ack.get(), dlg->tp_sel);
    XQ_TRY(xqsip_endpt_send_request_stateless(dlg->endpt, ack.get(), observer));
    ack.release();
    return XQ_SUCCESS;
}

xq_status send_in_transaction(xqsip_dialog *dlg, xqsip::tdata_ref request, int mod_data_id, void *mod_data)
{
    xqsip::locked_tsx tsx;
    XQ_TRY(xqsip_tsx_create_uac(dlg->ua, request.get(), &tsx, dlg->grp_lock));
    xqsip_tsx_set_transport(tsx.get(), dlg->tp_sel);
    adopt(dlg, tsx.get());
    if (mod_data_id >= 0 && mod_data_id < std::ssize(tsx->mod_data))
        tsx->mod_data[mod_data_id] = mod_data;
    return xqsip::send_or_terminate(tsx.get(), std::move(request));
}

/// Unless the message has one of that name, with a record or without.
void add_unless_present(xqsip_tx_data *tdata, const xqsip_hdr *header)
{
    if (header && !xqsip_msg_find_hdr_by_name(tdata->msg, header->name))
        tdata->msg->headers.push_back(xqsip_hdr_clone(tdata->pool, header));
}

void add_response_headers(const xqsip_dialog *dlg, xqsip_tx_data *response)
{
    const int code = response->msg->status.code;
    const bool success = xqsip_code_is_success(code);
    const auto *cseq = xqsip_msg_find_hdr<xqsip_cseq_hdr>(response->msg, XQSIP_H_CSEQ);

    const bool names_a_target = can_establish(code) || code / 100 == 3 || code == XQSIP_SC_AMBIGUOUS;
    if (names_a_target && cseq && xqsip_method_creates_dlg(cseq->method))
        add_unless_present(response, dlg->local.contact);
    if ((dlg->add_allow && (success || code / 10 == 18)) || code == XQSIP_SC_METHOD_NOT_ALLOWED)
        add_unless_present(response, xqsip_endpt_get_capability(dlg->endpt, XQSIP_H_ALLOW));
    if (success)
        add_unless_present(response, xqsip_endpt_get_capability(dlg->endpt, XQSIP_H_SUPPORTED));
}

void tag_response(xqsip_dialog *dlg, xqsip_tx_data *response)
{
    auto *to = xqsip_msg_find_hdr<xqsip_fromto_hdr>(response->msg, XQSIP_H_TO);
    if (response->msg->status.code == XQSIP_SC_TRYING || !to)
        return;

    if (to->tag != dlg->local.info->tag)
        to->tag = xq_str_dup(response->pool, dlg->local.info->tag);
    dlg->state = XQSIP_DIALOG_STATE_ESTABLISHED;
}

} // namespace

xq_status xqsip_dlg_create_request(xqsip_dialog *dlg, const xqsip_method &method, std::int32_t cseq,
                                   xqsip_tx_data **out)
{
    if (!dlg || !out)
        return XQ_EINVAL;

    const xqsip::locked_dialog guard{dlg};
    const xqsip_request_headers parts{
        .target = dlg->target,
        .from = dlg->local.info,
        .to = dlg->remote.info,
        .contact = xqsip_method_creates_dlg(method) ? dlg->local.contact : nullptr,
        .call_id = dlg->call_id,
        .cseq = cseq >= 0 ? cseq : dlg->local.cseq + 1,
    };
    xqsip::tdata_ref request;
    XQ_TRY(xqsip_endpt_create_request_from_hdr(dlg->endpt, method, parts, request.out()));
    XQ_TRY(xqsip::add_content(request.get(), &dlg->route_set, nullptr));
    if (is_numbered(method))
        XQ_TRY(xqsip_auth_clt_init_req(&dlg->auth_sess, request.get()));

    *out = request.release();
    return XQ_SUCCESS;
}

xq_status xqsip_dlg_send_request(xqsip_dialog *dlg, xqsip_tx_data *request, int mod_data_id, void *mod_data)
{
    const xqsip::locked_dialog guard{dlg};
    xqsip::tdata_ref message{request};
    XQ_TRY(check_kind(dlg, request, XQSIP_REQUEST_MSG));
    XQ_LOG(5, dlg->obj_name, "Sending %s", xqsip_tx_data_get_info(request));
    const xq::log_indent indent;

    if (!dlg->via_addr.host.empty())
        xqsip_tx_data_set_via_sent_by(request, dlg->via_addr, dlg->via_tp);
    const xqsip_method &method = request->msg->request.method;
    if (is_numbered(method))
        XQ_TRY(number_request(dlg, request));

    if (method.id == XQSIP_ACK_METHOD)
        return send_ack(dlg, std::move(message));
    return send_in_transaction(dlg, std::move(message), mod_data_id, mod_data);
}

xq_status xqsip_dlg_create_response(xqsip_dialog *dlg, const xqsip_rx_data *request, int code, xq_str reason,
                                    xqsip_tx_data **out)
{
    if (!dlg)
        return XQ_EINVAL;

    const xqsip::locked_dialog guard{dlg};
    XQ_TRY(xqsip_endpt_create_response(dlg->endpt, request, code, reason, out));
    tag_response(dlg, *out);
    return XQ_SUCCESS;
}

xq_status xqsip_dlg_modify_response(xqsip_dialog *dlg, xqsip_tx_data *response, int code, xq_str reason)
{
    XQ_TRY(check_kind(dlg, response, XQSIP_RESPONSE_MSG));
    if (!xqsip_code_is_valid(code))
        return XQ_EINVAL;

    const xqsip::locked_dialog guard{dlg};
    response->msg->status = {code, xqsip::reason_or_default(response->pool, code, reason)};
    for (xqsip_hdr &contact : xqsip::headers_of{response->msg->headers, XQSIP_H_CONTACT})
        xq_list_erase(&contact);
    // A redirection's own Contact is yet to come, and must not find ours in its place.
    if (code < XQSIP_SC_MULTIPLE_CHOICES)
        add_response_headers(dlg, response);
    tag_response(dlg, response);

    xqsip_tx_data_invalidate_msg(response);
    xqsip_tx_data_add_ref(response);
    return XQ_SUCCESS;
}

xq_status xqsip_dlg_send_response(xqsip_dialog *dlg, xqsip_transaction *tsx, xqsip_tx_data *response)
{
    const xqsip::locked_dialog guard{dlg};
    xqsip::tdata_ref unsent{response};
    XQ_TRY(check_kind(dlg, response, XQSIP_RESPONSE_MSG));
    if (!tsx || xqsip_tsx_get_dlg(tsx) != dlg)
        return XQ_EINVALIDOP;

    add_response_headers(dlg, response);
    tag_response(dlg, response);
    xqsip_tx_data_invalidate_msg(response);
    XQ_LOG(5, dlg->obj_name, "Sending %s", xqsip_tx_data_get_info(response));
    const xq::log_indent indent;

    xqsip_tsx_set_transport(tsx, dlg->tp_sel);
    XQ_TRY(xqsip_tsx_send_msg(tsx, response));
    unsent.release();
    return XQ_SUCCESS;
}

xq_status xqsip_dlg_respond(xqsip_dialog *dlg, xqsip_rx_data *request, int code, xq_str reason,
                            const xqsip_hdr_list *headers, const xqsip_msg_body *body)
{
    const xqsip::locked_dialog guard{dlg};
    xqsip::tdata_ref response;
    XQ_TRY(xqsip_dlg_create_response(dlg, request, code, reason, response.out()));
    XQ_TRY(xqsip::add_content(response.get(), headers, body));
    return xqsip_dlg_send_response(dlg, xqsip_rdata_get_tsx(request), response.release());
}
