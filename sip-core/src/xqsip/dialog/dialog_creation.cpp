// The three ways in which a dialog begins (RFC 3261 12.1).
#include <xq/exception.hpp>
#include <xq/random.hpp>
#include <xqsip/dialog/dialog_internal.hpp>
#include <xqsip/endpoint/message_builder.hpp>

using namespace xqsip::dialog;

namespace {

/// Leaves room to count up; RFC 3261 8.1.1.5 only asks for less than 2^31.
constexpr std::int32_t first_cseq_mask = 0x7fff;
constexpr std::size_t max_party_text = 128;

// A dialog's pool is released only here, as a handler of the group lock. A fork adds its handler
// to the lock it shares, so the pools of a whole family go together, when the last reference to
// that lock goes.
void release_memory(void *pool)
{
    xq_pool_release(static_cast<xq_pool *>(pool));
}

/// Makes a locked dialog, lets `fill` describe it and registers it. Until then the hold on its lock is all that keeps
/// it. `shared_lock`, which the caller holds, is null for the first dialog of a set.
template <class Fill>
xq_status create(xqsip_module *ua, xqsip_role role, xq_group_lock *shared_lock, xqsip::locked_dialog *out, Fill fill)
{
    xqsip_endpoint *endpoint = xqsip_ua_get_endpt(ua);
    if (!endpoint)
        return XQ_EINVALIDOP;
    // Frees the pool on an early return, until the group lock takes over that duty below.
    xq::owned_pool pool{xqsip_endpt_create_pool(endpoint, "dlg%p", 1200, 512)};
    if (!pool)
        return XQ_ENOMEM;

    return xq::catch_no_memory([&] {
        auto *dlg = xq::pool_new<xqsip_dialog>(pool.get());
        dlg->obj_name = {"dlg%p", dlg};
        dlg->pool = pool.get();
        dlg->grp_lock = shared_lock;
        dlg->ua = ua;
        dlg->endpt = endpoint;
        dlg->role = role;
        dlg->add_allow = !xqsip_cfg().use_compact_form;
        XQ_TRY(xqsip_auth_clt_init(&dlg->auth_sess, dlg->pool));

        // A first dialog has its lock made in its own pool, the very pool that the lock's handler
        // releases. A fork only adds a handler to the lock that its caller holds.
        XQ_TRY(shared_lock ? xq_group_lock_add_handler(shared_lock, dlg->pool, release_memory)
                           : xq_group_lock_create_with_handler(dlg->pool, dlg->pool, release_memory, &dlg->grp_lock));
        // Comes right after the handler is in place: any earlier, a failure would leak the pool,
        // and without it the pool would be released twice.
        pool.release();

        // Nobody else can hold a lock made a moment ago, and a fork's caller already has the
        // recursive shared one, so a failed try means a programming error. If a later step fails,
        // this guard's unlock destroys the dialog, which has neither session nor transaction.
        xqsip::locked_dialog guard{dlg, xq::try_lock};
        if (!guard)
            return XQ_EBUG;
        XQ_TRY(fill(dlg));
        // Registration files the dialog under its local tag, so `fill` must have set that by now.
        XQ_TRY(xqsip_ua_register_dlg(dlg));
        *out = std::move(guard);
        return XQ_SUCCESS;
    });
}

// Replaces the whole of `dlg->local`, contact included, so it must run before set_local_contact().
void start_local_party(xqsip_dialog *dlg, xqsip_fromto_hdr *info, xq_str text)
{
    info->tag = xq_guid_string_create(dlg->pool);
    // The result lies between 0 and 32767: a random 0x12345 becomes 0x2345, which is 9029.
    const std::int32_t cseq = xq_rand() & first_cseq_mask;
    dlg->local = {.info = xqsip_fromto_hdr_set_from(info), .info_str = text, .first_cseq = cseq, .cseq = cseq};
}

xq_status set_local_contact(xqsip_dialog *dlg, xq_str text)
{
    dlg->local.contact = xqsip::parse_contact(dlg->pool, text);
    // A contact that parses but carries no URI is refused too, as the peer could not reach us by
    // it.
    return dlg->local.contact && dlg->local.contact->uri ? XQ_SUCCESS : XQSIP_EINVALIDURI;
}

/// RFC 3261 19.1.5: they belong in the first request, and not in any Request-URI.
xq_status move_uri_headers(xqsip_dialog *dlg, xqsip_sip_uri *uri)
{
    // Each parameter is taken off the URI as it is read, so none is left after success. A target
    // that ends in ?Subject=hi loses that part, and "Subject: hi" joins `inv_hdr`. Names that
    // may_come_from_uri() rejects are dropped silently, whereas a value that does not parse fails
    // the whole creation.
    while (const xqsip_param *param = uri->header_params.pop_front()) {
        if (!xqsip::may_come_from_uri(param->name))
            continue;
        xqsip_hdr *headers = xqsip_parse_hdr(dlg->pool, param->name, param->value);
        if (!headers)
            return XQSIP_EINVALIDURI;
        xq_list_insert_nodes_before(dlg->inv_hdr.head(), headers);
    }
    return XQ_SUCCESS;
}

xq_status set_first_target(xqsip_dialog *dlg, xq_str text)
{
    // Parsed from a copy in the pool, so that nothing in the dialog refers to the caller's string.
    dlg->target = xqsip_parse_uri(dlg->pool, xq_str_dup(dlg->pool, text));
    if (!dlg->target)
        return XQSIP_EINVALIDURI;
    // Done before the URI enters the target set, so that the set never holds header parameters. A
    // URI that is not sip or sips has none to move.
    if (xqsip_sip_uri *uri = xqsip_uri_as_sip(dlg->target))
        XQ_TRY(move_uri_headers(dlg, uri));

    dlg->secure = xqsip_uri_is_sips(dlg->target);
    return xqsip_target_set_add_uri(&dlg->target_set, dlg->pool, dlg->target, 0);
}

/// The party keeps the text as it is given.
xq_status parse_party(xq_pool *pool, xq_str text, xqsip_dlg_party *party)
{
    party->info_str = xq_str_dup_nul(pool, text);
    // Serves either party: start_local_party() turns our own To header into a From header
    // afterwards.
    party->info = xqsip_to_hdr_create(pool);
    party->info->uri = xqsip_parse_uri(pool, party->info_str, XQSIP_PARSE_URI_AS_NAMEADDR);
    return party->info->uri ? XQ_SUCCESS : XQSIP_EINVALIDURI;
}

xq_status drop_uri_headers(xq_pool *pool, xqsip_dlg_party *party)
{
    xqsip_sip_uri *uri = xqsip_uri_as_sip(party->info->uri);
    if (!uri || uri->header_params.empty())
        return XQ_SUCCESS;

    // set_first_target() has parsed its own copy of the text, so clearing these does not touch
    // what went into `inv_hdr`. The text is printed anew only when something was cleared;
    // otherwise it stays as the caller wrote it.
    uri->header_params.clear();
    xq::text_buffer<XQSIP_MAX_URL_SIZE> text;
    xqsip_uri_print(XQSIP_URI_IN_FROMTO_HDR, party->info->uri, text);
    party->info_str = xq_str_dup_nul(pool, text.str());
    return text.ok() ? XQ_SUCCESS : XQSIP_EURITOOLONG;
}

const xqsip_contact_hdr *first_sip_contact(const xqsip_msg *msg)
{
    // Passes over other schemes: with a tel Contact first and a sip one second, the second is
    // returned.
    for (const auto &contact : xqsip::headers_of<xqsip_contact_hdr>{msg->headers, XQSIP_H_CONTACT})
        if (xqsip_uri_as_sip(contact.uri))
            return &contact;
    return nullptr;
}

xq_status fill_server(xqsip_dialog *dlg, const xqsip_rx_data &request, xq_str local_contact)
{
    xq_pool *pool = dlg->pool;
    const xqsip_parsed_msg &parsed = request.msg_info;

    // The parties swap places: the request's To becomes ours and its From the peer's. Both are
    // cloned because the dialog outlives the request.
    start_local_party(dlg, xqsip_hdr_clone(pool, parsed.to), xqsip::print_party_uri(pool, parsed.to->uri));
    if (local_contact.empty()) {
        dlg->local.contact = xqsip_contact_hdr_create(pool);
        // Contact and From header share one URI object here, so a change to either shows in both.
        dlg->local.contact->uri = dlg->local.info->uri;
    } else {
        XQ_TRY(set_local_contact(dlg, local_contact));
    }

    const xqsip_contact_hdr *contact = first_sip_contact(parsed.msg);
    if (!contact)
        return xqsip_status_from_code(XQSIP_SC_BAD_REQUEST);
    // The request that creates the dialog counts as received. If it is an INVITE numbered 102, a
    // later BYE needs at least 103 to pass advance_remote_cseq(). As this replaces all of
    // `remote`, the contact can only be set after it.
    dlg->remote = {
        .info = xqsip_fromto_hdr_set_to(xqsip_hdr_clone(pool, parsed.from)),
        .info_str = xqsip::print_party_uri(pool, parsed.from->uri),
        .first_cseq = parsed.cseq->number,
        .cseq = parsed.cseq->number,
    };
    set_remote_contact(dlg, *contact);

    dlg->secure = request.tp_info.transport->is_secure() && xqsip_uri_is_sips(parsed.msg->request.uri);
    dlg->call_id = xqsip_hdr_clone(pool, parsed.cid);
    take_route_set(dlg, parsed.msg);
    // For a server the first request settles the route set; responses to our own later requests
    // leave it alone.
    dlg->route_set_frozen = true;
    xqsip_dlg_update_remote_cap(dlg, parsed.msg, true);
    return XQ_SUCCESS;
}

xq_status fill_fork(xqsip_dialog *dlg, const xqsip_dialog &parent, const xqsip_parsed_msg &response)
{
    // The parent's pool lasts as long as the shared lock, so only what either dialog may change is copied.
    xq_pool *pool = dlg->pool;
    dlg->call_id = parent.call_id;
    // Includes our tag, which puts the fork into its parent's set, and the CSeq numbers, from
    // which the two dialogs then count separately.
    dlg->local = parent.local;
    // The peer's CSeq numbers stay at -1, because this peer has sent no request yet; its first one
    // is accepted whatever its number. The header is cloned since its tag will differ from the
    // parent's.
    dlg->remote = {.info = xqsip_hdr_clone(pool, parent.remote.info), .info_str = parent.remote.info_str};
    dlg->remote.info->tag = xq_str_dup(pool, response.to->tag);
    // xqsip_dlg_fork() has checked that there is one. This sets `target`, on which `secure`
    // depends below.
    set_remote_contact(dlg, *first_contact(response.msg));

    dlg->state = XQSIP_DIALOG_STATE_ESTABLISHED;
    dlg->secure = xqsip_uri_is_sips(dlg->target);
    // Not frozen yet: later responses may still replace it, up to and including the first 2xx.
    take_route_set(dlg, response.msg);
    return xqsip_auth_clt_clone(pool, &dlg->auth_sess, parent.auth_sess);
}

} // namespace

xq_str xqsip::print_party_uri(xq_pool *pool, const xqsip_uri *uri)
{
    xq::text_buffer<max_party_text> text;
    xqsip_uri_print(XQSIP_URI_IN_FROMTO_HDR, uri, text);
    // Too long a URI is no error, since only the text suffers; the party's header keeps the URI in
    // full.
    return text.ok() ? xq_str_dup_nul(pool, text.str()) : xq_str{"<-error: uri too long->"};
}

xq_status xqsip_dlg_create_uac(xqsip_module *ua, xq_str local_uri, xq_str local_contact, xq_str remote_uri,
                               xq_str target, xqsip::locked_dialog *out)
{
    if (!ua || local_uri.empty() || remote_uri.empty() || !out)
        return XQ_EINVAL;

    XQ_TRY(create(ua, XQSIP_ROLE_UAC, nullptr, out, [&](xqsip_dialog *dlg) {
        XQ_TRY(set_first_target(dlg, target.empty() ? remote_uri : target));
        XQ_TRY(parse_party(dlg->pool, local_uri, &dlg->local));
        start_local_party(dlg, dlg->local.info, dlg->local.info_str);
        XQ_TRY(set_local_contact(dlg, local_contact.empty() ? local_uri : local_contact));
        // The peer's tag stays empty and the state NULL until a response supplies a tag.
        XQ_TRY(parse_party(dlg->pool, remote_uri, &dlg->remote));

        dlg->call_id = xqsip_cid_hdr_create(dlg->pool);
        dlg->call_id->value = xq_guid_string_create(dlg->pool);
        return drop_uri_headers(dlg->pool, &dlg->remote);
    }));
    XQ_LOG(5, (*out)->obj_name, "UAC dialog created");
    return XQ_SUCCESS;
}

xq_status xqsip_dlg_create_uas(xqsip_module *ua, xqsip_rx_data *request, xq_str local_contact,
                               xqsip::locked_dialog *out)
{
    if (!ua || !request || !out)
        return XQ_EINVAL;
    const xqsip_parsed_msg &parsed = request->msg_info;
    if (parsed.msg->type != XQSIP_REQUEST_MSG)
        return XQSIP_ENOTREQUESTMSG;
    if (!parsed.to->tag.empty() || !xqsip_method_creates_dlg(parsed.msg->request.method))
        return XQ_EINVALIDOP;

    // Kept apart from `out`, which is filled only on success. If the transaction cannot be made,
    // this guard's unlock destroys the dialog again.
    xqsip::locked_dialog dlg;
    XQ_TRY(create(ua, XQSIP_ROLE_UAS, nullptr, &dlg,
                  [&](xqsip_dialog *created) { return fill_server(created, *request, local_contact); }));

    if (xqsip_transport *transport = request->tp_info.transport; transport->dir == XQSIP_TP_DIR_INCOMING)
        dlg->peer_connection = xqsip::share(transport).release();

    xqsip::locked_tsx tsx;
    XQ_TRY(xqsip_tsx_create_uas(ua, request, &tsx, dlg->grp_lock));
    // Must precede xqsip_tsx_recv_msg(), so that the dialog already owns the transaction when its
    // state changes.
    adopt(dlg.get(), tsx.get());
    request->mod_data[ua->id] = dlg.get();
    XQ_LOG(5, dlg->obj_name, "UAS dialog created");

    xqsip_tsx_recv_msg(tsx.get(), request);
    *out = std::move(dlg);
    return XQ_SUCCESS;
}

xq_status xqsip_dlg_fork(xqsip_dialog *parent, const xqsip_rx_data *response, xqsip::locked_dialog *out)
{
    if (!parent || !response || !out)
        return XQ_EINVAL;
    const xqsip_parsed_msg &parsed = response->msg_info;
    if (parsed.msg->type != XQSIP_RESPONSE_MSG)
        return XQSIP_ENOTRESPONSEMSG;
    // Callers are expected to have sorted out other codes: 100 and anything from 300 up make no
    // dialog.
    if (!can_establish(parsed.msg->status.code))
        return XQ_EBUG;
    if (parsed.to->tag.empty())
        return XQSIP_EMISSINGTAG;
    if (!first_contact(parsed.msg))
        return XQSIP_EMISSINGHDR;

    XQ_TRY(create(parent->ua, XQSIP_ROLE_UAC, parent->grp_lock, out,
                  [&](xqsip_dialog *dlg) { return fill_fork(dlg, *parent, parsed); }));
    XQ_LOG(5, (*out)->obj_name, "Forked dialog created");
    return XQ_SUCCESS;
}
