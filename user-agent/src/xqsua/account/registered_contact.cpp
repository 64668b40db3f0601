#include <xqsua/account/registered_contact.hpp>

#include <xq/log.hpp>
#include <xqsua/account/contact.hpp>
#include <xqsua/account/table.hpp>
#include <xqsua/core/library.hpp>

namespace xqsua {
namespace {

constexpr const char *sender = account_sender;

/// SIP outbound is asked for over connections only, and not again of a registrar that has declined it.
bool asks_for_outbound(const xqsua_acc &account)
{
    const registration_state &registration = account.registration;
    return account.cfg().use_outbound && registration.outbound != outbound_status::not_applicable &&
           (xq_str_ifind(registration.contact, ";transport=tcp") ||
            xq_str_ifind(registration.contact, ";transport=tls"));
}

} // namespace

xq_str adopt_contact(xqsua_acc &account, xq_pool *pool, xq_str contact)
{
    registration_state &registration = account.registration;
    registration.contact = contact.view();
    if (!asks_for_outbound(account)) {
        registration.outbound = outbound_status::not_applicable;
        return contact;
    }

    registration.outbound = outbound_status::requested;
    const xq_str with_params = xq_str_dup(pool, registration.contact + outbound_contact_params(account));
    XQ_LOG(4, sender, "Contact for acc %d updated for SIP outbound: %.*s", account.index, XQ_STR_ARG(with_params));
    return with_params;
}

xq_status generate_contact(const xqsua_acc &account, xq_pool *pool, xq_str *contact)
{
    return logged(sender, "Unable to generate suitable Contact header for registration",
                  create_uac_contact(pool, account, account.cfg().reg_uri, contact));
}

void announce_outbound(xqsua_acc &account, xq_pool *pool)
{
    registration_state &registration = account.registration;
    if (registration.outbound != outbound_status::requested || std::exchange(registration.announces_outbound, true))
        return;

    xqsip_generic_array_hdr *supported = xqsip_supported_hdr_create(pool);
    supported->values = {"outbound", "path"};
    xqsip_hdr_list headers;
    headers.push_back(supported);
    xqsip_regc_add_headers(registration.client, headers);
}

void note_outbound_answer(xqsua_acc &account, const xqsip_rx_data *response)
{
    const bool active = xqsip_generic_array_hdr_contains(response->msg_info.require, "outbound");
    account.registration.outbound = active ? outbound_status::active : outbound_status::not_applicable;
    XQ_LOG(4, sender, "SIP outbound status for acc %d is %s", account.index, active ? "active" : "not active");
}

xq_status renew_contact(xqsua_acc &account)
{
    const xq::owned_pool scratch{xqsua_pool_create("tmpregc", 1024, 512)};
    if (!scratch)
        return XQ_ENOMEM;

    xq_str contact;
    XQ_TRY(generate_contact(account, scratch.get(), &contact));
    account.registration.outbound = outbound_status::unknown;
    contact = adopt_contact(account, scratch.get(), contact);
    announce_outbound(account, scratch.get());
    return xqsip_regc_update_contact(account.registration.client, {&contact, 1});
}

} // namespace xqsua
