/*
 * Creates requests and client dialogs in an account's name and gives them the account's way out:
 * route set, transport and Via address. A request outside a dialog passes through route_request
 * and a dialog through configure_dialog; both get their Via from via_towards, which needs the next
 * hop and therefore the route set. The account's profile is read throughout, so the library's lock
 * must be held until the work is done.
 */
#include <xqsua/account/request.hpp>

#include <xqsip/dialog/ua_layer.hpp>
#include <xqsip/endpoint/message_builder.hpp>
#include <xqsua/account/contact.hpp>
#include <xqsua/account/local_address.hpp>
#include <xqsua/account/table.hpp>
#include <xqsua/core/library.hpp>
#include <xqsua/core/lock.hpp>
#include <xqsua/core/transport.hpp>

namespace xqsua {
namespace {

/// Without a host where the transport's published address will do.
xqsip_local_addr via_towards(const xqsua_acc &account, xq_pool *pool, const xqsip_uri *hop, bool as_client)
{
    if (!account.via().host.empty())
        return {account.via(), account.seen.via_transport};

    xqsua_local_addr local;
    // With STUN, or when no local address is found, the result stays empty, so a failed lookup
    // does not fail the request.
    if (uses_stun_for_sip(account.cfg()) || find_local_address(account, pool, hop, as_client, &local) != XQ_SUCCESS)
        return {};
    return local;
}

} // namespace

void configure_dialog(const xqsua_acc &account, xqsip_dialog *dialog)
{
    const bool is_client = dialog->role == XQSIP_ROLE_UAC;
    // This comes first because next_hop below reads the dialog's route set. A server dialog keeps
    // the one it has.
    if (is_client)
        xqsip_dlg_set_route_set(dialog, account.route_set);

    const xqsip_local_addr via =
        via_towards(account, dialog->pool, next_hop(dialog->route_set, dialog->target), is_client);
    xqsip_dlg_set_via_sent_by(dialog, via.address, via.transport);
    xqsip_dlg_set_transport(dialog, transport_selector(account.cfg().transport_id));
    xqsip_auth_clt_set_credentials(&dialog->auth_sess, account.profile->credentials);
    xqsip_auth_clt_set_prefs(&dialog->auth_sess, account.cfg().auth_pref);
}

xq_status create_uac_dialog(const xqsua_acc &account, xq_str remote_uri, xq_str target, const char *sender,
                            const char *title, xqsip::locked_dialog *out)
{
    // The Contact text lives in this pool, which is freed on return, also when creating the dialog
    // fails.
    const xq::owned_pool scratch{xqsua_pool_create("tmpcontact", 1024, 512)};
    if (!scratch)
        return XQ_ENOMEM;

    xq_str contact;
    XQ_TRY(logged(sender, "Unable to generate Contact header",
                  create_uac_contact(scratch.get(), account, remote_uri, &contact)));
    XQ_TRY(logged(sender, title,
                  xqsip_dlg_create_uac(xqsip_ua_instance(), account.cfg().id, contact, remote_uri, target, out)));
    configure_dialog(account, out->get());
    return XQ_SUCCESS;
}

void route_request(const xqsua_acc &account, xqsip_tx_data *request)
{
    // Cloning appends, so a second call for the same request would repeat the routes.
    xqsip_hdr_list_clone(request->pool, request->msg->headers, account.route_set);
    xqsip_tx_data_set_transport(request, transport_selector(account.cfg().transport_id));
    set_via(account, request);
}

void set_via(const xqsua_acc &account, xqsip_tx_data *request)
{
    // The account's route set counts here, not the Route headers that the request may already
    // have.
    const xqsip_uri *hop = next_hop(account.route_set, request->msg->request.uri);
    const xqsip_local_addr via = via_towards(account, request->pool, hop, true);
    xqsip_tx_data_set_via_sent_by(request, via.address, via.transport);
}

} // namespace xqsua

xq_status xqsua_acc_create_request(xqsua_acc_id id, const xqsip_method &method, xq_str target, xqsip_tx_data **out)
{
    const xqsua::library_guard guard;
    const xqsua_acc *account = xqsua::find_account(id);
    if (!account || target.empty() || !out)
        return XQ_EINVAL;

    const xqsip_request_text parts{.target = target, .from = account->cfg().id, .to = target};
    XQ_TRY(xqsua::logged(xqsua::account_sender, "Unable to create request",
                         xqsip_endpt_create_request(xqsua_get_endpt(), method, parts, out)));
    xqsua::route_request(*account, *out);
    return XQ_SUCCESS;
}
