/*
 * Offers message summaries as an event package on top of the general subscription code. Creating a
 * notifier stores a copy of the summary in the subscription's slot for mwi_module, and building a
 * NOTIFY reads it back to fill the body. The package must be registered first, since registration
 * gives the module the id that names the slot.
 */
#include <xqsip-simple/message_waiting.hpp>

#include <xq/pool.hpp>
#include <xqsip-simple/package.hpp>

namespace {

constexpr xq_str package_name = "message-summary";
constexpr std::int32_t default_expires = 3600;
constexpr xq_str accepted_types[] = {"application/simple-message-summary"};

/// Only a notifier has one.
struct xqsip_mwi {
    xq_str summary;
};

constinit xqsip_module mwi_module{.name = "mod-mwi", .priority = XQSIP_MOD_PRIORITY_DIALOG_USAGE};

void notify_on_refresh(xqsip_evsub *sub, xqsip_rx_data *, xqsip_evsub_answer &)
{
    if (xqsip_evsub_get_state(sub) != XQSIP_EVSUB_STATE_TERMINATED)
        xqsip::build_and_send(sub, [sub](xqsip_tx_data **out) { return xqsip_mwi_current_notify(sub, out); });
}

} // namespace

xq_status xqsip_mwi_init_module(xqsip_endpoint *endpoint, const xqsip_module *evsub)
{
    if (!evsub)
        return XQ_EINVAL;
    return xqsip::register_event_package(endpoint, &mwi_module, package_name, default_expires, accepted_types);
}

xq_status xqsip_mwi_create_uac(xqsip_dialog *dlg, const xqsip_evsub_user &user, unsigned options, xqsip_evsub **out)
{
    return xqsip_evsub_create_uac(dlg, user, package_name, options, out);
}

xq_status xqsip_mwi_create_uas(xqsip_dialog *dlg, const xqsip_evsub_user &user, xqsip_rx_data *request, xq_str summary,
                               xqsip_evsub **out)
{
    xqsip_evsub_user callbacks = user;
    // Must be filled in before the subscription is created, since xqsip_evsub_create_uas refuses a
    // user without on_rx_refresh.
    if (!callbacks.on_rx_refresh)
        callbacks.on_rx_refresh = notify_on_refresh;

    // Held over both steps, so that nobody who takes the dialog's lock finds the subscription
    // without its record.
    const xqsip::locked_dialog guard{dlg};
    XQ_TRY(xqsip_evsub_create_uas(dlg, callbacks, request, 0, out));
    xqsip_evsub_set_mod_data(*out, mwi_module.id, xq::pool_new<xqsip_mwi>(dlg->pool, xq_str_dup(dlg->pool, summary)));
    return XQ_SUCCESS;
}

xq_status xqsip_mwi_current_notify(xqsip_evsub *sub, xqsip_tx_data **out)
{
    const xqsip::locked_dialog guard{xqsip_evsub_get_dlg(sub)};
    const auto *mwi = xqsip::package_record<xqsip_mwi>(sub, mwi_module);
    // A subscriber has no record, and a notifier may have been given an empty summary. Checking
    // this first means that no request has been built yet when the call fails.
    if (!mwi || mwi->summary.empty())
        return XQ_EINVALIDOP;

    XQ_TRY(xqsip_evsub_current_notify(sub, out));
    (*out)->msg->body = xqsip_msg_body_create((*out)->pool, "application", "simple-message-summary", mwi->summary);
    return XQ_SUCCESS;
}
