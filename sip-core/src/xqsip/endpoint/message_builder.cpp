#include <xqsip/endpoint/message_builder.hpp>

#include <xq/exception.hpp>
#include <xq/log.hpp>
#include <xq/random.hpp>
#include <xqsip/endpoint/destination.hpp>
#include <xqsip/message/char_sets.hpp>

#include <algorithm>

namespace {

constexpr const char *sender = "endpoint";

constexpr xqsip_hdr_type never_from_uri[] = {XQSIP_H_CONTENT_LENGTH, XQSIP_H_VIA, XQSIP_H_FROM, XQSIP_H_CALL_ID,
                                             XQSIP_H_CSEQ};

/// The parts of a request, in its own pool.
struct request_parts {
    xqsip_uri *target = nullptr;
    xqsip_fromto_hdr *from = nullptr;
    xqsip_fromto_hdr *to = nullptr;
    xqsip_contact_hdr *contact = nullptr;
};

/// Hands out a new tx data once `fill` has given it a message.
template <class Fill>
xq_status build(xqsip_endpoint *endpoint, xqsip_tx_data **out, Fill fill)
{
    if (!out)
        return XQ_EINVAL;

    xqsip_tx_data *created = nullptr;
    XQ_TRY(xqsip_endpt_create_tdata(endpoint, &created));
    xqsip::tdata_ref tdata = xqsip::share(created);
    XQ_TRY(xq::catch_no_memory([&] { return fill(created); }));
    *out = tdata.release();
    return XQ_SUCCESS;
}

void copy_headers(xqsip_tx_data *tdata, const xqsip_msg *source, xqsip_hdr_type type)
{
    for (const xqsip_hdr &header : xqsip::headers_of{source->headers, type})
        tdata->msg->headers.push_back(xqsip_hdr_clone(tdata->pool, &header));
}

void add_uri_headers(xqsip_tx_data *request)
{
    const xqsip_sip_uri *uri = xqsip_uri_as_sip(request->msg->request.uri);
    if (!uri)
        return;
    for (const xqsip_param &param : uri->header_params)
        if (xqsip::may_come_from_uri(param.name))
            request->msg->headers.push_back(xqsip_generic_string_hdr_create(request->pool, param.name, param.value));
}

void fill_request(xqsip_endpoint *endpoint, xqsip_tx_data *tdata, const xqsip_method &method,
                  const request_parts &parts, xq_str call_id, std::int32_t cseq_number, xq_str body)
{
    xq_pool *pool = tdata->pool;
    xqsip_msg *msg = tdata->msg = xqsip_msg_create(pool, XQSIP_REQUEST_MSG);
    xqsip_method_copy(pool, &msg->request.method, method);
    msg->request.uri = parts.target;

    xqsip_via_hdr *via = xqsip_via_hdr_create(pool);
    via->rport = xqsip_cfg().disable_rport ? -1 : 0;
    if (parts.from->tag.empty())
        parts.from->tag = xq_guid_string_create(pool);
    xqsip_cid_hdr *cid = xqsip_cid_hdr_create(pool);
    cid->value = call_id.empty() ? xq_guid_string_create(pool) : xq_str_dup(pool, call_id);
    xqsip_cseq_hdr *cseq = xqsip_cseq_hdr_create(pool);
    cseq->number = cseq_number;
    cseq->method = msg->request.method;

    msg->headers.push_back(via);
    xqsip_hdr_list_shallow_clone(pool, msg->headers, xqsip_endpt_get_request_headers(endpoint));
    for (xqsip_hdr *header : std::initializer_list<xqsip_hdr *>{parts.from, parts.to, parts.contact, cid, cseq})
        if (header)
            msg->headers.push_back(header);
    // These two repeat their INVITE's Request-URI, which may be a peer's redirection target or a strict router's.
    if (method.id != XQSIP_ACK_METHOD && method.id != XQSIP_CANCEL_METHOD)
        add_uri_headers(tdata);
    if (!body.empty())
        msg->body = xqsip_msg_body_create(pool, "text", "plain", body);

    XQ_LOG(5, sender, "%s created.", xqsip_tx_data_get_info(tdata));
}

xq_status parse_parts(xq_pool *pool, const xqsip_request_text &text, request_parts *parts)
{
    parts->target = xqsip_parse_uri(pool, xq_str_dup(pool, text.target));
    if (!parts->target)
        return XQSIP_EINVALIDREQURI;

    parts->from = xqsip_from_hdr_create(pool);
    parts->from->uri = xqsip_parse_uri(pool, xq_str_dup(pool, text.from), XQSIP_PARSE_URI_AS_NAMEADDR);
    parts->to = xqsip_to_hdr_create(pool);
    parts->to->uri = xqsip_parse_uri(pool, xq_str_dup(pool, text.to), XQSIP_PARSE_URI_AS_NAMEADDR);
    if (!text.contact.empty())
        parts->contact = xqsip::parse_contact(pool, text.contact);

    const bool complete = parts->from->uri && parts->to->uri && (text.contact.empty() || parts->contact);
    return complete ? XQ_SUCCESS : XQSIP_EINVALIDHDR;
}

void fill_request(xqsip_endpoint *endpoint, xqsip_tx_data *tdata, const xqsip_method &method,
                  const xqsip_request_headers &source)
{
    xq_pool *pool = tdata->pool;
    const request_parts parts{
        .target = xqsip_uri_clone(pool, source.target),
        .from = xqsip_fromto_hdr_set_from(xqsip_hdr_clone(pool, source.from)),
        .to = xqsip_fromto_hdr_set_to(xqsip_hdr_clone(pool, source.to)),
        .contact = source.contact ? xqsip_hdr_clone(pool, source.contact) : nullptr,
    };
    fill_request(endpoint, tdata, method, parts, source.call_id ? source.call_id->value : xq_str{},
                 source.cseq >= 0 ? source.cseq : xq_rand() % 0xffff, source.body);
}

/// What an ACK and a CANCEL repeat of their INVITE, whose branch they share.
xq_status fill_from_invite(xqsip_endpoint *endpoint, xqsip_tx_data *tdata, const xqsip_method &method,
                           const xqsip_msg *invite)
{
    const auto *cseq = xqsip_msg_find_hdr<xqsip_cseq_hdr>(invite, XQSIP_H_CSEQ);
    const xqsip_request_headers parts{
        .target = invite->request.uri,
        .from = xqsip_msg_find_hdr<xqsip_fromto_hdr>(invite, XQSIP_H_FROM),
        .to = xqsip_msg_find_hdr<xqsip_fromto_hdr>(invite, XQSIP_H_TO),
        .call_id = xqsip_msg_find_hdr<xqsip_cid_hdr>(invite, XQSIP_H_CALL_ID),
        .cseq = cseq ? cseq->number : -1,
    };
    if (!parts.from || !parts.to || !parts.call_id || !cseq)
        return XQSIP_EMISSINGHDR;
    fill_request(endpoint, tdata, method, parts);

    if (const xqsip_hdr *via = xqsip_msg_find_hdr(invite, XQSIP_H_VIA)) {
        xq_list_erase(xqsip_msg_find_hdr(tdata->msg, XQSIP_H_VIA));
        tdata->msg->headers.push_front(xqsip_hdr_clone(tdata->pool, via));
    }
    copy_headers(tdata, invite, XQSIP_H_ROUTE);
    return XQ_SUCCESS;
}

bool is_invite(const xqsip_tx_data *tdata)
{
    return tdata && tdata->msg->type == XQSIP_REQUEST_MSG && tdata->msg->request.method.id == XQSIP_INVITE_METHOD;
}

void fill_response(xqsip_tx_data *tdata, const xqsip_rx_data &request, int code, xq_str reason)
{
    xq_pool *pool = tdata->pool;
    const xqsip_rx_msg_info &source = request.msg_info;
    xqsip_msg *msg = tdata->msg = xqsip_msg_create(pool, XQSIP_RESPONSE_MSG);
    msg->status = {code, xqsip::reason_or_default(pool, code, reason)};
    tdata->rx_timestamp = request.pkt_info.timestamp;

    // The branch makes a tag that is the same for each response to one request, with nothing to remember.
    xqsip_fromto_hdr *to = source.to ? xqsip_hdr_clone(pool, source.to) : nullptr;
    if (to && to->tag.empty() && code > XQSIP_SC_TRYING)
        to->tag = xq_str_dup(pool, source.via->branch);

    copy_headers(tdata, source.msg, XQSIP_H_VIA);
    copy_headers(tdata, source.msg, XQSIP_H_RECORD_ROUTE);
    // A malformed request may lack any of them.
    const auto add = [msg](xqsip_hdr *hdr) {
        if (hdr)
            msg->headers.push_back(hdr);
    };
    const auto copy = [pool](const xqsip_hdr *hdr) { return hdr ? xqsip_hdr_clone(pool, hdr) : nullptr; };
    add(copy(source.cid));
    add(copy(source.from));
    add(to);
    add(copy(source.cseq));

    XQ_LOG(5, sender, "%s created", xqsip_tx_data_get_info(tdata));
}

} // namespace

xq_status xqsip_endpt_create_request(xqsip_endpoint *endpoint, const xqsip_method &method,
                                     const xqsip_request_text &text, xqsip_tx_data **out)
{
    return build(endpoint, out, [&](xqsip_tx_data *tdata) {
        request_parts parts;
        XQ_TRY(parse_parts(tdata->pool, text, &parts));
        fill_request(endpoint, tdata, method, parts, text.call_id, text.cseq >= 0 ? text.cseq : xq_rand() & 0xffff,
                     text.body);
        return XQ_SUCCESS;
    });
}

xq_status xqsip_endpt_create_request_from_hdr(xqsip_endpoint *endpoint, const xqsip_method &method,
                                              const xqsip_request_headers &parts, xqsip_tx_data **out)
{
    if (!parts.target || !parts.from || !parts.to)
        return XQ_EINVAL;

    return build(endpoint, out, [&](xqsip_tx_data *tdata) {
        fill_request(endpoint, tdata, method, parts);
        return XQ_SUCCESS;
    });
}

xq_status xqsip_endpt_create_response(xqsip_endpoint *endpoint, const xqsip_rx_data *request, int code, xq_str reason,
                                      xqsip_tx_data **out)
{
    if (!request || !xqsip_code_is_valid(code))
        return XQ_EINVAL;
    const xqsip_msg *msg = request->msg_info.msg;
    if (msg->type != XQSIP_REQUEST_MSG)
        return XQSIP_ENOTREQUESTMSG;
    if (msg->request.method.id == XQSIP_ACK_METHOD)
        return XQ_EINVALIDOP;

    return build(endpoint, out, [&](xqsip_tx_data *tdata) {
        fill_response(tdata, *request, code, reason);
        return XQ_SUCCESS;
    });
}

xq_status xqsip_endpt_create_ack(xqsip_endpoint *endpoint, const xqsip_tx_data *invite, const xqsip_rx_data *response,
                                 xqsip_tx_data **out)
{
    if (!is_invite(invite) || !response)
        return XQ_EINVAL;

    return build(endpoint, out, [&](xqsip_tx_data *ack) {
        XQ_TRY(fill_from_invite(endpoint, ack, xqsip_get_ack_method(), invite->msg));
        auto *to = xqsip_msg_find_hdr<xqsip_fromto_hdr>(ack->msg, XQSIP_H_TO);
        to->tag = xq_str_dup(ack->pool, response->msg_info.to->tag);
        return XQ_SUCCESS;
    });
}

xq_status xqsip_endpt_create_cancel(xqsip_endpoint *endpoint, const xqsip_tx_data *invite, xqsip_tx_data **out)
{
    if (!is_invite(invite))
        return XQ_EINVAL;

    return build(endpoint, out, [&](xqsip_tx_data *cancel) {
        XQ_TRY(fill_from_invite(endpoint, cancel, xqsip_get_cancel_method(), invite->msg));
        if (invite->saved_strict_route)
            cancel->saved_strict_route = xqsip_hdr_clone(cancel->pool, invite->saved_strict_route);
        cancel->dest_info = invite->dest_info;
        cancel->dest_info.name = xq_str_dup(cancel->pool, invite->dest_info.name);
        return XQ_SUCCESS;
    });
}

xq_status xqsip::add_content(xqsip_tx_data *tdata, const xqsip_hdr_list *headers, const xqsip_msg_body *body)
{
    return xq::catch_no_memory([&] {
        if (headers)
            xqsip_hdr_list_clone(tdata->pool, tdata->msg->headers, *headers);
        if (body)
            tdata->msg->body = xqsip_msg_body_clone(tdata->pool, body);
        return XQ_SUCCESS;
    });
}

xq_str xqsip::reason_or_default(xq_pool *pool, int code, xq_str reason)
{
    return reason.empty() ? xqsip_get_status_text(code) : xq_str_dup(pool, reason);
}

xqsip_contact_hdr *xqsip::parse_contact(xq_pool *pool, xq_str text)
{
    auto *contact = xqsip_hdr_cast<xqsip_contact_hdr>(xqsip_parse_hdr(pool, "Contact", xq_str_dup(pool, text)));
    if (contact)
        xq_list_erase(contact);
    return contact;
}

bool xqsip::may_come_from_uri(xq_str header_name)
{
    // The name has been unescaped and is printed as it is, so "Via " or "Via:x" would be read as a Via.
    if (!chars.token.contains_all(header_name))
        return false;
    return std::ranges::none_of(never_from_uri, [header_name](xqsip_hdr_type type) {
        const xqsip_hdr_name &name = xqsip_hdr_names[type];
        return xq::iequals(header_name, name.full) || xq::iequals(header_name, name.compact);
    });
}

xqsip_via_hdr *xqsip::ensure_via_branch(xqsip_tx_data *request)
{
    auto *via = xqsip_msg_find_hdr<xqsip_via_hdr>(request->msg, XQSIP_H_VIA);
    if (!via) {
        via = xqsip_via_hdr_create(request->pool);
        request->msg->headers.push_front(via);
    }
    if (via->branch.empty()) {
        std::array<char, xq_guid_string_length()> unique;
        xq::text_buffer<64> branch;
        branch << XQSIP_BRANCH_COOKIE << "Xq" << xq_guid_string_generate(unique);
        via->branch = xq_str_dup(request->pool, branch.str());
    }
    return via;
}

void xqsip::insert_route_set(xqsip_tx_data *request, const xqsip_hdr_list &routes)
{
    xqsip_hdr_list copies;
    xqsip_hdr_list_clone(request->pool, copies, routes);
    const xqsip_hdr *via = xqsip_msg_find_hdr(request->msg, XQSIP_H_VIA);
    xq_list_splice_before(via ? via->next : request->msg->headers.head()->next, copies);
}

void xqsip::prepare_resend(xqsip_tx_data *request)
{
    if (auto *via = xqsip_msg_find_hdr<xqsip_via_hdr>(request->msg, XQSIP_H_VIA))
        via->branch = {};
    xqsip_restore_strict_route_set(request);
    xqsip_tx_data_invalidate_msg(request);
}
