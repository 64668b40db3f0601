// Changing an account that is in use: the new settings take effect at once, and the registrar is told as little as the
// change allows.
#include <xqsua/account/account.hpp>

#include <xq/log.hpp>
#include <xqsua/account/keep_alive.hpp>
#include <xqsua/account/observer.hpp>
#include <xqsua/account/registered_contact.hpp>
#include <xqsua/account/registration.hpp>
#include <xqsua/account/table.hpp>
#include <xqsua/core/library.hpp>
#include <xqsua/core/lock.hpp>
#include <xqsua/core/timer.hpp>

#include <algorithm>

using namespace xqsua;

namespace {

constexpr const char *sender = account_sender;

// Headers of different types have no common members to compare, so their printed forms are
// compared instead. A difference in letter case counts as a change.
bool same_header(const xqsip_hdr &a, const xqsip_hdr &b)
{
    xq::text_buffer<XQSIP_MAX_PKT_LEN> text_a;
    xq::text_buffer<XQSIP_MAX_PKT_LEN> text_b;
    text_a << a;
    text_b << b;
    return text_a.str() == text_b.str();
}

/// In any order.
bool same_headers(const xqsip_hdr_list &a, const xqsip_hdr_list &b)
{
    return std::is_permutation(a.begin(), a.end(), b.begin(), b.end(), same_header);
}

// Compares one way only: a credential that was added or altered counts, one that was merely
// removed does not. Going from a and b to a alone gives false, from a to a and c gives true. The
// first credential of an account that had none is new as well.
bool has_new_credential(const xqsua_credentials &before, const xqsua_credentials &now)
{
    return std::ranges::any_of(now, [&](const xqsip_cred_info &credential) {
        return std::ranges::all_of(before,
                                   [&](const xqsip_cred_info &old) { return xqsip_cred_info_cmp(old, credential); });
    });
}

/// What the difference between two profiles calls for.
struct changes {
    // Needs both profiles alive, but keeps only flags, so the result stays usable after the old
    // profile is gone.
    changes(const account_profile &old_profile, const account_profile &new_profile)
    {
        const xqsua_acc_config &before = old_profile.cfg;
        const xqsua_acc_config &now = new_profile.cfg;
        // Takes pointers to members and is true as soon as one of them differs between the two
        // configurations.
        const auto differ = [&](auto... members) { return ((before.*members != now.*members) || ...); };
        using cfg = xqsua_acc_config;

        proxies = !std::ranges::equal(before.proxies, now.proxies);
        // Whatever is listed here leads to an unregistration and a new client, while the groups
        // below are changed on the client that exists. A setting that the client takes in only
        // when it is built has to be in this list.
        new_client = proxies ||
                     differ(&cfg::id, &cfg::reg_uri, &cfg::force_contact, &cfg::transport_id, &cfg::reg_use_proxy) ||
                     before.auth_pref.algorithm != now.auth_pref.algorithm ||
                     !same_headers(before.reg_headers, now.reg_headers) ||
                     has_new_credential(old_profile.credentials, new_profile.credentials);
        // These settings shape the Contact or its address, so the same client can go on with a
        // renewed Contact.
        contact = differ(&cfg::contact_params, &cfg::contact_uri_params, &cfg::sip_stun_use, &cfg::use_outbound,
                         &cfg::outbound_instance_id, &cfg::outbound_reg_id) ||
                  before.ice.enabled != now.ice.enabled;
        expires = differ(&cfg::reg_timeout);
        refresh_margin = differ(&cfg::reg_delay_before_refresh);
        via = differ(&cfg::allow_via_rewrite);
        keep_alive = differ(&cfg::keep_alive_interval, &cfg::keep_alive_data);
        // The two directions are kept apart because they need different work: switching on takes a
        // fresh registration, switching off ends the publication.
        publishing_on = !before.publish_enabled && now.publish_enabled;
        publishing_off = before.publish_enabled && !now.publish_enabled;
        mwi = differ(&cfg::mwi_enabled, &cfg::mwi_expires);
    }

    // Sets new_client too, and has its own flag because the service routes depend on it.
    bool proxies;
    /// The registration client was built from what has changed: unregister, and begin anew.
    bool new_client;
    bool contact;
    bool expires;
    bool refresh_margin;
    bool via;
    bool keep_alive;
    bool publishing_on;
    bool publishing_off;
    bool mwi;
};

// Does all the checking before the account is touched, so that its caller can still return without
// any change.
xq_status create_successor(const xqsua_acc &account, const xqsua_acc_config &config, owned_profile &profile)
{
    XQ_TRY(create_profile(config, &profile));
    // The new id must yield a domain, which an address of another scheme does not. An id that
    // stays the same is not put to this test.
    if (config.id != account.cfg().id && profile->domain.empty())
        return xqsua_perror(sender, "Invalid local URI", XQSIP_EINVALIDSCHEME);
    // Zero means that the account keeps its present interval. Filling it in here also prevents the
    // comparison from reporting a change: 3600 before and 0 now compare as equal.
    if (config.mwi_expires.count() == 0)
        profile->cfg.mwi_expires = account.cfg().mwi_expires;
    return XQ_SUCCESS;
}

// The new profile is in place by now, but the client was built from the old settings and can still
// unregister with them. Failure is only logged, since an unreachable old registrar must not block
// the new settings.
void end_old_registration(xqsua_acc &account)
{
    if (account.registration.client)
        logged(sender, "Ignored failure in unregistering the old account setting in modifying account",
               set_registration(account, false));
    drop_registration(account);
    // A pending retry belongs to the old registration and is cancelled even if there was no
    // client.
    cancel_timer(account.retry_timer);
}

// Needs an existing client, which the caller checks. Only what has changed is handed over, and the
// Contact comes last because it is the one step here whose result is returned.
xq_status update_client(xqsua_acc &account, const changes &changed)
{
    xqsip_regc *client = account.registration.client;
    const xqsua_acc_config &cfg = account.cfg();

    if (changed.expires)
        xqsip_regc_update_expires(client, static_cast<std::uint32_t>(cfg.reg_timeout.count()));
    if (changed.refresh_margin)
        xqsip_regc_set_delay_before_refresh(client, static_cast<std::uint32_t>(cfg.reg_delay_before_refresh.count()));
    if (changed.via)
        xqsip_regc_set_via_sent_by(client, account.via(), account.seen.via_transport);
    return changed.contact ? renew_contact(account) : XQ_SUCCESS;
}

xq_status update_registration(xqsua_acc &account, const changes &changed)
{
    // Publishing and the keep-alive both start from a successful registration.
    const bool keep_alive_waits = changed.keep_alive && !reschedule_keep_alive(account);
    // A changed refresh margin or Via alone sends no REGISTER: moving the margin from 5 to 10
    // seconds only updates the client. A keep-alive that is wanted but has no transport does need
    // one, since the response supplies the transport and the destination.
    const bool must_register =
        changed.new_client || changed.contact || changed.expires || changed.publishing_on || keep_alive_waits;

    // The old registration has to end before the new one begins below. An account without a client
    // and without a need for a new one skips both branches.
    if (changed.new_client)
        end_old_registration(account);
    else if (account.registration.client)
        XQ_TRY(update_client(account, changed));

    // With an emptied reg_uri the work stops at the unregistration above.
    return must_register && !account.cfg().reg_uri.empty() ? set_registration(account, true) : XQ_SUCCESS;
}

} // namespace

xq_status xqsua_acc_modify(xqsua_acc_id id, const xqsua_acc_config &config)
{
    const library_guard guard;
    xqsua_acc *account = find_account(id);
    if (!account)
        return XQ_EINVAL;

    XQ_LOG(4, sender, "Modifying account %d", id);
    const xq::log_indent indent;

    owned_profile profile;
    // On failure the account still has its old profile, and nobody has been told anything.
    XQ_TRY(create_successor(*account, config, profile));
    // Has to run before the replacement, which takes the old profile away.
    const changes changed{*account->profile, *profile};
    // From here on the new settings are in force, and a later error does not bring the old ones
    // back.
    replace_profile(*account, std::move(profile));

    // The service routes were learnt through the old proxies, so they are cleared before any new
    // REGISTER goes out.
    if (changed.proxies)
        set_service_routes(*account, {});
    if (changed.via)
        observer.on_via_changed(*account);
    if (changed.publishing_off)
        observer.on_publishing_ended(*account);

    // An error here returns at once, so a change to the message summary settings is passed on only
    // after the registration step has succeeded.
    XQ_TRY(logged(sender, "Failed to register with new account setting in modifying account",
                  update_registration(*account, changed)));
    if (!changed.mwi)
        return XQ_SUCCESS;
    return logged(sender, "Failed in starting MWI subscription for new account setting in modifying account",
                  observer.on_mwi_settings_changed(*account));
}
