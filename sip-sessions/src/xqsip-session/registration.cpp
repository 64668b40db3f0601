// The registration client's life and its settings.
#include <xqsip-session/registration.hpp>

#include <xq/log.hpp>
#include <xq/random.hpp>
#include <xqsip-session/registration_internal.hpp>

#include <algorithm>

using namespace xqsip::regc;

namespace {

constexpr std::size_t pool_size = 1024;
constexpr int first_cseq_range = 65535;

void free_client(void *member)
{
    auto &regc = *static_cast<xqsip_regc *>(member);
    const xqsip::tdata_ref deferred{std::exchange(regc.deferred_unregistration, nullptr)};
    set_last_transport(regc, {});
    xqsip_tpselector_assign(&regc.selector, {});
    xq_pool_release(regc.pool);
}

/// Runs an action on a client that may be null, under its lock.
template <class Action>
xq_status change(xqsip_regc *regc, Action &&action)
{
    if (!regc)
        return XQ_EINVAL;
    xq::lock_guard guard{regc->lock};
    if constexpr (std::is_void_v<decltype(action())>) {
        action();
        return XQ_SUCCESS;
    } else {
        return action();
    }
}

xq_status set_parties(xqsip_regc &regc, xq_str server_uri, xq_str from_uri, xq_str to_uri)
{
    regc.server_text = xq_str_dup(regc.pool, server_uri);
    xqsip_uri *server = xqsip_parse_uri(regc.pool, regc.server_text);
    if (!server)
        return XQSIP_EINVALIDURI;

    regc.from_text = xq_str_dup(regc.pool, from_uri);
    regc.from = xqsip_from_hdr_create(regc.pool);
    regc.from->uri = xqsip_parse_uri(regc.pool, regc.from_text, XQSIP_PARSE_URI_AS_NAMEADDR);
    if (!regc.from->uri) {
        XQ_LOG(4, log_sender, "regc: invalid source URI %.*s", XQ_STR_ARG(from_uri));
        return XQSIP_EINVALIDURI;
    }

    regc.to = xqsip_to_hdr_create(regc.pool);
    regc.to->uri = xqsip_parse_uri(regc.pool, xq_str_dup(regc.pool, to_uri), XQSIP_PARSE_URI_AS_NAMEADDR);
    if (!regc.to->uri) {
        XQ_LOG(4, log_sender, "regc: invalid target URI %.*s", XQ_STR_ARG(to_uri));
        return XQSIP_EINVALIDURI;
    }

    regc.server = server;
    return XQ_SUCCESS;
}

std::int32_t seconds_to_refresh(const xqsip_regc &regc, bool busy)
{
    if (busy || !regc.auto_refresh)
        return 0;
    if (regc.expires == XQSIP_REGC_EXPIRATION_NOT_SPECIFIED)
        return -1;
    return static_cast<std::int32_t>(std::max<std::int64_t>((regc.next_refresh - xq_monotonic_time_get()).sec, 0));
}

} // namespace

xq_status xqsip_regc_create(xqsip_endpoint *endpoint, void *token, xqsip_regc_cb callback, xqsip_regc **out)
{
    if (!endpoint || !callback || !out)
        return XQ_EINVAL;

    xq::owned_pool pool{xqsip_endpt_create_pool(endpoint, "regc%p", pool_size, pool_size)};
    if (!pool)
        return XQ_ENOMEM;

    auto *regc = xq::pool_new<xqsip_regc>(pool.get(), pool.get(), endpoint, token, callback);
    xq_timer_entry_init(&regc->refresh_timer, 0, regc, on_refresh_timer);
    XQ_TRY(xqsip_auth_clt_init(&regc->auth, regc->pool));
    XQ_TRY(xq_group_lock_create_with_handler(regc->pool, regc, free_client, &regc->lock));
    regc->owners_reference.hold(regc->lock);

    pool.release();
    *out = regc;
    return XQ_SUCCESS;
}

xq_status xqsip_regc_destroy(xqsip_regc *regc)
{
    return change(regc, [&] {
        if (regc->destroyed())
            return;
        regc->callback = nullptr;
        cancel_refresh(*regc);
        regc->owners_reference.drop();
    });
}

xq_status xqsip_regc_init(xqsip_regc *regc, xq_str server_uri, xq_str from_uri, xq_str to_uri,
                          std::span<const xq_str> contacts, std::uint32_t expires)
{
    if (!regc || expires == 0)
        return XQ_EINVAL;

    xq::lock_guard guard{regc->lock};
    XQ_TRY(set_parties(*regc, server_uri, from_uri, to_uri));
    XQ_TRY(regc->bindings.replace(contacts));

    regc->call_id = xqsip_cid_hdr_create(regc->pool);
    regc->call_id->value = xq_guid_string_create(regc->pool);
    regc->cseq = xq_rand() % first_cseq_range;
    return xqsip_regc_update_expires(regc, expires);
}

xq_status xqsip_regc_get_info(xqsip_regc *regc, xqsip_regc_info *out)
{
    if (!regc || !out)
        return XQ_EINVAL;

    xq::lock_guard guard{regc->lock};
    const bool busy = regc->busy > 0 || regc->operation != operation::idle;
    *out = {
        .server_uri = regc->server_text,
        .client_uri = regc->from_text,
        .is_busy = busy,
        .auto_reg = regc->auto_refresh,
        .interval = regc->expires,
        .next_reg = seconds_to_refresh(*regc, busy),
        .transport = regc->last_transport,
    };
    return XQ_SUCCESS;
}

xq_status xqsip_regc_update_contact(xqsip_regc *regc, std::span<const xq_str> contacts)
{
    return change(regc, [&] { return regc->bindings.replace(contacts); });
}

xq_status xqsip_regc_update_expires(xqsip_regc *regc, std::uint32_t expires)
{
    const auto seconds = static_cast<std::int32_t>(std::min<std::uint32_t>(expires, INT32_MAX));
    return change(regc,
                  [&] { regc->expires_to_ask = seconds == regc->expires ? std::nullopt : std::optional{seconds}; });
}

xq_status xqsip_regc_set_delay_before_refresh(xqsip_regc *regc, std::uint32_t seconds)
{
    return change(regc, [&] {
        if (regc->expires != XQSIP_REGC_EXPIRATION_NOT_SPECIFIED && std::cmp_greater(seconds, regc->expires))
            return XQ_ETOOBIG;

        const std::chrono::seconds delay{seconds};
        if (std::exchange(regc->delay_before_refresh, delay) != delay && regc->refresh_timer.id != 0)
            schedule_refresh(*regc, regc->expires);
        return XQ_SUCCESS;
    });
}

xq_status xqsip_regc_set_credentials(xqsip_regc *regc, std::span<const xqsip_cred_info> credentials)
{
    if (credentials.empty())
        return XQ_EINVAL;
    return change(regc, [&] { return xqsip_auth_clt_set_credentials(&regc->auth, credentials); });
}

xq_status xqsip_regc_set_prefs(xqsip_regc *regc, const xqsip_auth_clt_pref &pref)
{
    return change(regc, [&] { return xqsip_auth_clt_set_prefs(&regc->auth, pref); });
}

xq_status xqsip_regc_set_route_set(xqsip_regc *regc, const xqsip_hdr_list &routes)
{
    return change(regc, [&] {
        regc->route_set.clear();
        xqsip_hdr_list_clone(regc->pool, regc->route_set, routes);
    });
}

xq_status xqsip_regc_add_headers(xqsip_regc *regc, const xqsip_hdr_list &headers)
{
    return change(regc, [&] { xqsip_hdr_list_clone(regc->pool, regc->extra_headers, headers); });
}

xq_status xqsip_regc_set_transport(xqsip_regc *regc, const xqsip_tpselector &selector)
{
    return change(regc, [&] { xqsip_tpselector_assign(&regc->selector, selector); });
}

xq_status xqsip_regc_set_via_sent_by(xqsip_regc *regc, const xqsip_host_port &address, const xqsip_transport *transport)
{
    return change(regc, [&] {
        // Owners repeat this before every REGISTER, which must not fill the pool.
        if (regc->via_address.host != address.host)
            regc->via_address.host = xq_str_dup(regc->pool, address.host);
        regc->via_address.port = address.port;
        regc->via_transport = transport;
    });
}

xq_status xqsip_regc_set_reg_tsx_cb(xqsip_regc *regc, xqsip_regc_tsx_cb hook)
{
    return change(regc, [&] { regc->hook = hook; });
}

xq_status xqsip_regc_release_transport(xqsip_regc *regc)
{
    return change(regc, [&] { set_last_transport(*regc, {}); });
}
