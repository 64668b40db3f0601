/*
 * Ties presence statuses to event subscriptions, for both ends. Creating a subscription attaches a
 * record to it, with one pool for the current status and one for the next. For a watcher,
 * on_rx_notify() parses the body into the spare, lets the user judge it, and then swaps it in or
 * discards it. For a presentity, xqsip_pres_set_status() copies into the spare and swaps, and
 * create_notify() writes the current status in the format chosen at creation. The status
 * operations lock the dialog, because a swap and a reset end the life of earlier texts.
 */
#include <xqsip-simple/presence.hpp>

#include <xq/pool.hpp>
#include <xq/random.hpp>
#include <xqsip-simple/package.hpp>
#include <xqsip/message/multipart.hpp>

namespace {

constexpr xq_str package_name = "presence";
constexpr std::int32_t default_expires = 600;

// Joins a media type to its writer and its reader, so that choosing an entry settles both
// directions.
struct body_format {
    xq_str media_type;
    xq_str subtype;
    xq_status (*create)(xq_pool *pool, const xqsip_pres_status &status, xq_str entity, xqsip_msg_body **out);
    xq_status (*parse)(xq_str text, xq_pool *pool, xqsip_pres_status *status);
};

/// The preferred one first.
constexpr body_format formats[] = {
    {"application/pidf+xml", XQSIP_PIDF_SUBTYPE, xqsip_pres_create_pidf, xqsip_pres_parse_pidf},
    {"application/xpidf+xml", XQSIP_XPIDF_SUBTYPE, xqsip_pres_create_xpidf, xqsip_pres_parse_xpidf},
};

// Serves the registration of the package as well as the Accept header of a 488. It names the
// entries one by one, so a format added to `formats` has to be added here too.
constexpr xq_str accepted_types[] = {formats[0].media_type, formats[1].media_type};

/// A status and the pool that holds its texts and nothing else.
struct stored_status {
    // Doubles as the sign of life: live_record_of() takes a null pool in `current` to mean that
    // the subscription has ended.
    xq_pool *pool = nullptr;
    xqsip_pres_status status;
};

// Lies in the dialog's pool and so outlasts the two status pools. A presentity has `format` set, a
// watcher `user_on_rx_notify`; the other one stays null.
struct xqsip_pres {
    /// What our NOTIFYs carry.
    const body_format *format = nullptr;
    // The user's own callback, kept here because the subscription is given on_rx_notify() of this
    // module in its place.
    decltype(xqsip_evsub_user::on_rx_notify) user_on_rx_notify = nullptr;
    /// The next status is built in `spare` and then changes places with `current`, so memory stays bounded and a status
    /// that is refused leaves no trace. Both pools are null once the subscription has ended.
    stored_status current;
    stored_status spare;
    /// The user is looking at a NOTIFY whose status is in `spare`.
    bool spare_is_valid = false;
};

constinit xqsip_module presence_module{.name = "mod-presence", .priority = XQSIP_MOD_PRIORITY_DIALOG_USAGE};

// Still gives the record after the subscription has ended, when its statuses are empty and its
// pools null. Code that touches a pool goes through live_record_of() instead.
xqsip_pres *record_of(const xqsip_evsub *sub)
{
    return xqsip::package_record<xqsip_pres>(sub, presence_module);
}

/// Null also once the subscription has ended.
xqsip_pres *live_record_of(const xqsip_evsub *sub)
{
    xqsip_pres *pres = record_of(sub);
    return pres && pres->current.pool ? pres : nullptr;
}

// Runs when the subscription ends. The exchange empties status and pool together before the pool
// is released, so the record, which stays reachable, never refers to freed texts.
void release_statuses(xqsip_evsub *sub)
{
    xqsip_pres *pres = record_of(sub);
    for (stored_status *stored : {&pres->current, &pres->spare})
        xq_pool_release(std::exchange(*stored, {}).pool);
}

// Call this after a swap, when the spare holds what is to be thrown away. The status goes before
// the reset, since its texts lie in that pool.
void clear_spare(xqsip_pres *pres)
{
    pres->spare_is_valid = false;
    pres->spare.status = {};
    xq_pool_reset(pres->spare.pool);
}

/// Gives the subscription that `create` makes its record and its pools.
template <class Create>
xq_status create_presence(xqsip_dialog *dlg, const xqsip_pres &settings, xqsip_evsub **out, Create &&create)
{
    const xqsip::locked_dialog guard{dlg};
    xq::owned_pool status_pool{xqsip_endpt_create_pool(dlg->endpt, xq::object_name{"pres%p", dlg->pool}, 512, 512)};
    xq::owned_pool spare_pool{xqsip_endpt_create_pool(dlg->endpt, xq::object_name{"tmpres%p", dlg->pool}, 512, 512)};
    // Both pools are obtained before create() runs. Were this to fail afterwards, a subscription
    // would exist without a record. If create() fails, the two owners still hold the pools and
    // give them back.
    if (!status_pool || !spare_pool)
        return XQ_ENOMEM;
    XQ_TRY(create());

    auto *pres = xq::pool_new<xqsip_pres>(dlg->pool, settings);
    pres->current.pool = status_pool.release();
    pres->spare.pool = spare_pool.release();
    // The record goes in before the release hook, because release_statuses() looks it up and uses
    // it unchecked.
    xqsip_evsub_set_mod_data(*out, presence_module.id, pres);
    xqsip::release_on_end(*out, release_statuses);
    return XQ_SUCCESS;
}

// The watcher.

xq_status parse_body(const xqsip_msg_body *body, stored_status &stored)
{
    // The outer loop runs over our formats, so our preference beats the order of the parts: in a
    // multipart with XPIDF first and PIDF second, the PIDF part is read. A body that is no match
    // for a part search is tried as the document itself. The first format that matches decides,
    // and if its text does not parse, the other one is not tried.
    for (const body_format &format : formats) {
        const xqsip_media_type type{.type = "application", .subtype = format.subtype};
        const xqsip_multipart_part *part = xqsip_multipart_find_part(body, type);
        const xqsip_msg_body *document = part ? part->body : body;
        if (xqsip_media_type_is(document->content_type, type.type, type.subtype))
            return format.parse(xqsip_msg_body_get_text(document), stored.pool, &stored.status);
    }
    return XQSIP_SIMPLE_EBAD_CONTENT_TYPE;
}

/// Reads the NOTIFY's body into the spare status, or makes the answer a refusal.
bool read_notify(xqsip_evsub *sub, xqsip_rx_data *request, xqsip_evsub_answer &answer)
{
    // A body without a Content-Type gets 400; one of another type, or whose text does not parse,
    // gets 488 with the types that we accept. What a failed parse leaves in the spare is removed
    // by the clear_spare() at the end of on_rx_notify().
    const xqsip_rx_msg_info &received = request->msg_info;
    xq_pool *pool = request->tp_info.pool;
    const xq_str host = xqsip_endpt_name(xqsip_evsub_get_dlg(sub)->endpt);

    if (!received.ctype) {
        answer.code = XQSIP_SC_BAD_REQUEST;
        answer.headers.push_back(
            xqsip_warning_hdr_create(pool, XQSIP_WARNING_MISCELLANEOUS, host, "Message body is not present"));
        return false;
    }

    // A multipart text that is malformed has left no body.
    const xqsip_msg_body *body = received.msg->body;
    const xq_status status = body ? parse_body(body, record_of(sub)->spare) : XQSIP_SIMPLE_EBAD_CONTENT_TYPE;
    if (status != XQ_SUCCESS) {
        xqsip_generic_array_hdr *accept = xqsip_accept_hdr_create(pool);
        for (const xq_str type : accepted_types)
            accept->values.push_back(type);
        answer.code = XQSIP_SC_NOT_ACCEPTABLE_HERE;
        answer.headers.push_back(accept);
        answer.headers.push_back(xqsip_warning_hdr_create_from_status(pool, host, status));
    }
    return status == XQ_SUCCESS;
}

void on_rx_notify(xqsip_evsub *sub, xqsip_rx_data *request, xqsip_evsub_answer &answer)
{
    xqsip_pres *pres = live_record_of(sub);
    if (!pres)
        return;

    // The parser makes no body of a text that it cannot place.
    const xqsip_clen_hdr *length = request->msg_info.clen;
    // A Content-Length above zero counts as a body even if the parser made none. Such a NOTIFY is
    // then refused by read_notify() instead of passing for one without a body.
    const bool has_body = request->msg_info.msg->body || (length && length->length > 0);
    // The flag is set before the user is called, so that xqsip_pres_get_status() shows the new
    // status inside the callback.
    pres->spare_is_valid = has_body && read_notify(sub, request, answer);
    const bool refused = has_body && !pres->spare_is_valid;
    if (!refused && pres->user_on_rx_notify)
        pres->user_on_rx_notify(sub, request, answer);
    // The user may have ended the subscription.
    if (!live_record_of(sub))
        return;

    // The user's answer decides. Below 300 a new status becomes current; a NOTIFY without a body
    // leaves the status as it was but drops its tuple nodes, which belong to an earlier document.
    // From 300 on `current` stays untouched, nodes included.
    if (answer.code < XQSIP_SC_MULTIPLE_CHOICES && pres->spare_is_valid)
        std::swap(pres->current, pres->spare);
    else if (answer.code < XQSIP_SC_MULTIPLE_CHOICES)
        for (xqsip_pres_info &info : pres->current.status.info)
            info.tuple_node = nullptr;
    // After a swap this frees the old status, otherwise the refused one. It also ends the time in
    // which the spare is shown to the user.
    clear_spare(pres);
}

// The presentity.

/// Null when the request accepts none.
const body_format *choose_format(const xqsip_msg *request)
{
    // No Accept header means PIDF. Otherwise the order in the request decides, not ours:
    // "application/xpidf+xml, application/pidf+xml" gives XPIDF.
    if (!xqsip_msg_find_hdr(request, XQSIP_H_ACCEPT))
        return &formats[0];
    for (const auto &accept : xqsip::headers_of<xqsip_generic_array_hdr>{request->headers, XQSIP_H_ACCEPT})
        for (const xq_str type : accept.values)
            for (const body_format &format : formats)
                if (xq::iequals(type, format.media_type))
                    return &format;
    return nullptr;
}

xq_status attach_status(xqsip_evsub *sub, xqsip_tx_data *notify)
{
    const xqsip_pres *pres = record_of(sub);
    // No status means a NOTIFY without a body, and that is a success. An ended subscription comes
    // this way too, since its statuses have been emptied.
    if (pres->current.status.info.empty())
        return XQ_SUCCESS;
    // The record of a watcher has no format, so it cannot write a body.
    if (!pres->format)
        return XQSIP_SIMPLE_EBAD_CONTENT_TYPE;

    xq::text_buffer<XQSIP_MAX_URL_SIZE> entity;
    xqsip_uri_print(XQSIP_URI_IN_REQ_URI, xqsip_evsub_get_dlg(sub)->local.info->uri, entity);
    if (!entity.ok())
        return XQ_ENOMEM;
    return pres->format->create(notify->pool, pres->current.status, entity.str(), &notify->msg->body);
}

xq_status create_notify(xqsip_evsub *sub, xqsip_evsub_state state, xq_str state_text, xq_str reason,
                        xqsip_tx_data **out)
{
    xqsip::tdata_ref notify;
    XQ_TRY(xqsip_evsub_notify(sub, state, state_text, reason, notify.out()));
    // `notify` owns the message until the body is in place; a failure here drops it and leaves
    // `*out` alone.
    XQ_TRY(attach_status(sub, notify.get()));
    *out = notify.release();
    return XQ_SUCCESS;
}

void notify_timeout(xqsip_evsub *sub)
{
    xqsip::build_and_send(sub, [sub](xqsip_tx_data **out) {
        return xqsip_pres_notify(sub, XQSIP_EVSUB_STATE_TERMINATED, {}, "timeout", out);
    });
}

void notify_on_refresh(xqsip_evsub *sub, xqsip_rx_data *, xqsip_evsub_answer &)
{
    // The state decides between a final NOTIFY with the reason "timeout" and one that repeats the
    // current state.
    if (xqsip_evsub_get_state(sub) == XQSIP_EVSUB_STATE_TERMINATED)
        notify_timeout(sub);
    else
        xqsip::build_and_send(sub, [sub](xqsip_tx_data **out) { return xqsip_pres_current_notify(sub, out); });
}

// Copies everything into `pool`, as the caller's texts may not last. An id used earlier wins over
// the given one, and a new one is made when both are empty. `tuple_node` stays null, since a
// status that is set comes from no document.
xqsip_pres_info copy_info(xq_pool *pool, const xqsip_pres_info &given, xq_str earlier_id)
{
    const xq_str id = earlier_id.empty() ? given.id : earlier_id;
    return {
        .basic_open = given.basic_open,
        .rpid = xqsip_rpid_element_dup(pool, given.rpid),
        .id = id.empty() ? xq_guid_string_create(pool) : xq_str_dup(pool, id),
        .contact = xq_str_dup(pool, given.contact),
    };
}

} // namespace

xq_status xqsip_pres_init_module(xqsip_endpoint *endpoint, const xqsip_module *evsub)
{
    if (!evsub)
        return XQ_EINVAL;
    return xqsip::register_event_package(endpoint, &presence_module, package_name, default_expires, accepted_types);
}

xq_status xqsip_pres_create_uac(xqsip_dialog *dlg, const xqsip_evsub_user &user, unsigned options, xqsip_evsub **out)
{
    if (!dlg || !out)
        return XQ_EINVAL;
    xqsip_evsub_user callbacks = user;
    // Only the copy is changed. The user's function goes into the record, from where
    // on_rx_notify() calls it.
    callbacks.on_rx_notify = on_rx_notify;
    return create_presence(dlg, {.user_on_rx_notify = user.on_rx_notify}, out,
                           [&] { return xqsip_evsub_create_uac(dlg, callbacks, package_name, options, out); });
}

xq_status xqsip_pres_create_uas(xqsip_dialog *dlg, const xqsip_evsub_user &user, xqsip_rx_data *request,
                                xqsip_evsub **out)
{
    if (!dlg || !request || !out)
        return XQ_EINVAL;
    const xqsip_msg *msg = request->msg_info.msg;
    if (msg->type != XQSIP_REQUEST_MSG)
        return XQSIP_ENOTREQUESTMSG;
    if (msg->request.method != xqsip_get_subscribe_method())
        return XQSIP_SIMPLE_ENOT_SUBSCRIBE;
    const xqsip_event_hdr *event = xqsip_msg_find_event_hdr(msg);
    if (!event)
        return xqsip_status_from_code(XQSIP_SC_BAD_REQUEST);
    if (!xq::iequals(event->event_type, package_name))
        return xqsip_status_from_code(XQSIP_SC_BAD_EVENT);
    // Chosen once, here; later NOTIFYs of the subscription keep this format. This and the checks
    // above come before create_presence(), so a request that is turned down leaves no subscription
    // behind.
    const body_format *format = choose_format(msg);
    if (!format)
        return xqsip_status_from_code(XQSIP_SC_NOT_ACCEPTABLE);

    xqsip_evsub_user callbacks = user;
    // The defaults fill gaps only. A user who supplies one of these callbacks takes over sending
    // the NOTIFY that it calls for.
    if (!callbacks.on_rx_refresh)
        callbacks.on_rx_refresh = notify_on_refresh;
    if (!callbacks.on_server_timeout)
        callbacks.on_server_timeout = notify_timeout;
    return create_presence(dlg, {.format = format}, out,
                           [&] { return xqsip_evsub_create_uas(dlg, callbacks, request, 0, out); });
}

xq_status xqsip_pres_initiate(xqsip_evsub *sub, std::int32_t expires, xqsip_tx_data **out)
{
    return xqsip_evsub_initiate(sub, &xqsip_get_subscribe_method(), expires, out);
}

xq_status xqsip_pres_accept(xqsip_evsub *sub, xqsip_rx_data *request, int code, const xqsip_hdr_list *headers)
{
    return xqsip_evsub_accept(sub, request, code, headers);
}

xq_status xqsip_pres_send_request(xqsip_evsub *sub, xqsip_tx_data *request)
{
    return xqsip_evsub_send_request(sub, request);
}

xq_status xqsip_pres_terminate(xqsip_evsub *sub, bool notify)
{
    return xqsip_evsub_terminate(sub, notify);
}

xq_status xqsip_pres_set_status(xqsip_evsub *sub, const xqsip_pres_status &status)
{
    const xqsip::locked_dialog guard{xqsip_evsub_get_dlg(sub)};
    xqsip_pres *pres = live_record_of(sub);
    if (!pres)
        return XQSIP_SIMPLE_ENO_PRESENCE;

    // Ids are kept by position. With "a" and "b" in use, a status of three tuples gets "a", "b"
    // and its own third id or a new one. After a status of one tuple, "b" is forgotten.
    const auto &earlier = pres->current.status.info;
    xqsip_pres_status copy;
    for (std::size_t i = 0; i < status.info.size(); ++i)
        copy.info.push_back(copy_info(pres->spare.pool, status.info[i], i < earlier.size() ? earlier[i].id : xq_str{}));
    // The copy is complete before the swap and the reset. `earlier` and perhaps the given status,
    // if it came from xqsip_pres_get_status(), refer to the pool that clear_spare() is about to
    // empty.
    pres->spare.status = copy;
    std::swap(pres->current, pres->spare);
    clear_spare(pres);
    return XQ_SUCCESS;
}

xq_status xqsip_pres_get_status(xqsip_evsub *sub, xqsip_pres_status *status)
{
    const xqsip::locked_dialog guard{xqsip_evsub_get_dlg(sub)};
    const xqsip_pres *pres = live_record_of(sub);
    if (!pres)
        return XQSIP_SIMPLE_ENO_PRESENCE;
    *status = pres->spare_is_valid ? pres->spare.status : pres->current.status;
    return XQ_SUCCESS;
}

xq_status xqsip_pres_notify(xqsip_evsub *sub, xqsip_evsub_state state, xq_str state_text, xq_str reason,
                            xqsip_tx_data **out)
{
    const xqsip::locked_dialog guard{xqsip_evsub_get_dlg(sub)};
    const xqsip_pres *pres = record_of(sub);
    if (!pres)
        return XQSIP_SIMPLE_ENO_PRESENCE;
    // An ended subscription gets as far as this, but its status is empty, so it can only have a
    // NOTIFY for TERMINATED, without a body.
    if (state != XQSIP_EVSUB_STATE_TERMINATED && pres->current.status.info.empty())
        return XQSIP_SIMPLE_ENO_PRESENCE_INFO;
    return create_notify(sub, state, state_text, reason, out);
}

xq_status xqsip_pres_current_notify(xqsip_evsub *sub, xqsip_tx_data **out)
{
    const xqsip::locked_dialog guard{xqsip_evsub_get_dlg(sub)};
    if (!record_of(sub))
        return XQSIP_SIMPLE_ENO_PRESENCE;
    // Unlike xqsip_pres_notify(), this does not insist on a status, so a subscriber can be
    // answered before one is set.
    return create_notify(sub, xqsip_evsub_get_state(sub), xqsip_evsub_get_state_name(sub), {}, out);
}
