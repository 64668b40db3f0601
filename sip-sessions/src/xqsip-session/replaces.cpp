#include <xqsip-session/replaces.hpp>

#include <xq/log.hpp>
#include <xqsip-session/invite_session.hpp>
#include <xqsip/dialog/ua_layer.hpp>
#include <xqsip/endpoint/message_builder.hpp>
#include <xqsip/message/grammar.hpp>
#include <xqsip/message/header_operations.hpp>

namespace {

constexpr xqsip_hdr_name replaces_names{"Replaces"};
constexpr xq_str replaces_tag = "replaces";

/// Null while the module is not initialised.
xqsip_endpoint *the_endpoint = nullptr;

struct refusal {
    int code;
    xq_str text;
};

// RFC 3891 section 3.
constexpr refusal several_headers{XQSIP_SC_BAD_REQUEST, "Found multiple Replaces headers"};
constexpr refusal no_dialog{XQSIP_SC_CALL_TSX_DOES_NOT_EXIST, "No dialog found for Replaces request"};
constexpr refusal no_session{XQSIP_SC_CALL_TSX_DOES_NOT_EXIST, "No INVITE session found for Replaces request"};
constexpr refusal already_terminated{XQSIP_SC_DECLINE, "INVITE session already terminated"};
constexpr refusal already_established{XQSIP_SC_BUSY_HERE, "INVITE session already established"};
constexpr refusal ringing_here{XQSIP_SC_CALL_TSX_DOES_NOT_EXIST,
                               "Found early INVITE session but not initiated by this UA"};

void print_replaces(const xqsip_replaces_hdr &hdr, xq::text_writer &out)
{
    xqsip::print_hdr_name(hdr, out) << hdr.call_id;
    xqsip::print_verbatim_param(";to-tag=", hdr.to_tag, out);
    xqsip::print_verbatim_param(";from-tag=", hdr.from_tag, out);
    if (hdr.early_only)
        out << ";early-only";
    out << hdr.other_params;
}

bool take_param(xqsip_replaces_hdr &hdr, const xqsip_name_value &param)
{
    if (param.is("to-tag"))
        hdr.to_tag = param.value;
    else if (param.is("from-tag"))
        hdr.from_tag = param.value;
    else if (param.is("early-only"))
        hdr.early_only = true;
    else
        return false;
    return true;
}

xqsip_hdr *parse_replaces(xqsip_parse_ctx &context)
{
    xqsip_replaces_hdr *hdr = xqsip_replaces_hdr_create(context.pool);
    hdr->call_id = xq_scan_get_until_chr(context.scanner, "; \t\r\n");
    xqsip_parse_params(
        context, hdr->other_params, [hdr](const xqsip_name_value &param) { return take_param(*hdr, param); },
        XQSIP_PARSE_VERBATIM);
    xqsip_parse_end_hdr(context.scanner);
    return hdr;
}

/// Null when the dialog may be replaced.
const refusal *objection_to(const xqsip_replaces_hdr &hdr, const xqsip_dialog *dlg)
{
    if (!dlg)
        return &no_dialog;
    const xqsip_inv_session *inv = xqsip_dlg_get_inv_session(dlg);
    if (!inv)
        return &no_session;
    if (inv->state == XQSIP_INV_STATE_DISCONNECTED)
        return &already_terminated;
    if (inv->state > XQSIP_INV_STATE_EARLY)
        return hdr.early_only ? &already_established : nullptr;

    const bool may_be_picked_up = inv->state == XQSIP_INV_STATE_EARLY && xqsip_cfg().accept_replace_in_early_state;
    return inv->role == XQSIP_ROLE_UAC || may_be_picked_up ? nullptr : &ringing_here;
}

xq_status refuse(const xqsip_rx_data &invite, const refusal &why, xqsip_tx_data **response)
{
    if (response) {
        XQ_TRY(xqsip_endpt_create_response(the_endpoint, &invite, why.code, {}, response));
        (*response)->msg->headers.push_back(xqsip_warning_hdr_create((*response)->pool, XQSIP_WARNING_MISCELLANEOUS,
                                                                     xqsip_endpt_name(the_endpoint), why.text));
    }
    return xqsip_status_from_code(why.code);
}

} // namespace

constexpr xqsip_hdr_vptr xqsip_replaces_hdr::operations =
    xqsip::hdr_operations<xqsip_replaces_hdr, print_replaces, &xqsip_replaces_hdr::call_id, &xqsip_replaces_hdr::to_tag,
                          &xqsip_replaces_hdr::from_tag, &xqsip_replaces_hdr::other_params>;

xqsip_replaces_hdr *xqsip_replaces_hdr_create(xq_pool *pool)
{
    return xqsip::hdr_new<xqsip_replaces_hdr>(pool, replaces_names);
}

xq_status xqsip_replaces_init_module(xqsip_endpoint *endpoint)
{
    if (!endpoint)
        return XQ_EINVAL;
    if (the_endpoint)
        return XQ_SUCCESS;

    XQ_TRY(xqsip_register_hdr_parser(replaces_names.full, {}, parse_replaces));
    XQ_TRY(xqsip_endpt_add_capability(endpoint, XQSIP_H_SUPPORTED, {&replaces_tag, 1}));
    if (xqsip_endpt_atexit(endpoint, [](xqsip_endpoint *) { the_endpoint = nullptr; }) != XQ_SUCCESS)
        XQ_LOG(1, "sip_replaces", "Failed to register Replaces deinit.");
    the_endpoint = endpoint;
    return XQ_SUCCESS;
}

xq_status xqsip_replaces_verify_request(const xqsip_rx_data *invite, xqsip::locked_dialog *replaced,
                                        xqsip_tx_data **response)
{
    if (response)
        *response = nullptr;
    if (!invite || !replaced)
        return XQ_EINVAL;
    if (!the_endpoint)
        return XQ_EINVALIDOP;
    replaced->reset();

    const xqsip_msg *request = invite->msg_info.msg;
    const auto *hdr = xqsip_msg_find_hdr_by_name<xqsip_replaces_hdr>(request, replaces_names.full);
    if (!hdr)
        return XQ_SUCCESS;
    if (xqsip_msg_find_hdr_by_name(request, replaces_names.full, hdr))
        return refuse(*invite, several_headers, response);
    // An empty tag would match a dialog whose peer has not answered yet.
    if (hdr->to_tag.empty() || hdr->from_tag.empty())
        return refuse(*invite, no_dialog, response);

    xqsip::locked_dialog dlg;
    if (xqsip_ua_try_find_dialog(hdr->call_id, hdr->to_tag, hdr->from_tag, &dlg) == XQ_EBUSY)
        return XQ_EBUSY;
    if (const refusal *why = objection_to(*hdr, dlg.get()))
        return refuse(*invite, *why, response);
    *replaced = std::move(dlg);
    return XQ_SUCCESS;
}
