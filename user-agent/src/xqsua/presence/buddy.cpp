#include <xqsua/presence/buddy.hpp>

#include <xq/log.hpp>
#include <xqsua/core/lock.hpp>
#include <xqsua/presence/buddy_internal.hpp>
#include <xqsua/presence/subscription.hpp>

#include <algorithm>

namespace xqsua {
namespace {

constexpr const char *sender = presence_sender;

/// Null where the slot is free.
std::array<xqsua_buddy *, XQSUA_MAX_BUDDIES> slots;

bool same_address(const xqsip_sip_uri &a, const xqsip_sip_uri &b)
{
    const auto port_of = [](const xqsip_sip_uri &uri) {
        return uri.port ? uri.port : xqsip_transport_get_default_port(XQSIP_TRANSPORT_UDP);
    };
    return xq::iequals(a.user, b.user) && xq::iequals(a.host, b.host) && port_of(a) == port_of(b);
}

xq_status create_buddy(xqsua_buddy_id id, const xqsua_buddy_config &config, xqsua_buddy **out)
{
    xq::text_buffer<XQ_MAX_OBJ_NAME> name;
    xq::owned_pool pool{xqsua_pool_create(name.printf("buddy%03d", id).c_str(), sizeof(xqsua_buddy) + 1024, 256)};
    if (!pool)
        return XQ_ENOMEM;

    auto *added = xq::pool_new<xqsua_buddy>(pool.get());
    added->uri = xq_str_dup(pool.get(), config.uri);
    const xqsip_uri *uri = xqsip_parse_uri(pool.get(), added->uri, XQSIP_PARSE_URI_AS_NAMEADDR);
    if (!uri)
        return xqsua_perror(sender, "Unable to add buddy", XQSIP_EINVALIDURI);
    added->address = xqsip_uri_as_sip(uri);
    if (!added->address)
        return XQSIP_EINVALIDSCHEME;

    added->info.id = id;
    added->info.uri = config.uri;
    added->info.user_data = config.user_data;
    added->info.monitor_pres = config.subscribe;
    clear_status(added->info);

    added->pool = pool.release();
    *out = added;
    return XQ_SUCCESS;
}

void remove_buddy(xqsua_buddy &removed, bool unsubscribe)
{
    slots[static_cast<std::size_t>(removed.info.id)] = nullptr;
    abandon_subscription(removed, unsubscribe);
    xq_pool_release(removed.pool);
}

/// Runs the action with the library held, and the buddy's dialog if it has one.
template <class Action>
xq_status with_buddy(const char *title, xqsua_buddy_id id, Action &&action)
{
    const auto find = [id](xqsip_dialog *&dialog) {
        const xqsua_buddy *found = find_buddy(id);
        dialog = found ? found->dialog : nullptr;
        return found ? XQ_SUCCESS : XQ_EINVAL;
    };
    return with_dialog({title, lock_attempts::for_subscription}, find, [&](xqsip::locked_dialog &) {
        action(*find_buddy(id));
        return XQ_SUCCESS;
    });
}

} // namespace

xqsua_buddy *find_buddy(xqsua_buddy_id id)
{
    return in_range(id, slots.size()) ? slots[static_cast<std::size_t>(id)] : nullptr;
}

xqsua_buddy_id find_buddy_by_uri(const xqsip_uri *uri)
{
    if (const xqsip_sip_uri *address = xqsip_uri_as_sip(uri))
        for (const xqsua_buddy *candidate : slots)
            if (candidate && same_address(*candidate->address, *address))
                return candidate->info.id;
    return XQSUA_INVALID_ID;
}

void set_status(xqsua_buddy_info &info, const xqsip_pres_status &status)
{
    info.tuples.resize(status.info.size());
    for (std::size_t i = 0; i < info.tuples.size(); ++i) {
        info.tuples[i].basic_open = status.info[i].basic_open;
        info.tuples[i].id = status.info[i].id;
        info.tuples[i].contact = status.info[i].contact;
    }

    if (status.info.empty()) {
        info.status = XQSUA_BUDDY_STATUS_UNKNOWN;
        info.rpid = {};
        info.status_text = "?";
    } else {
        const bool online = status.info.front().basic_open;
        info.status = online ? XQSUA_BUDDY_STATUS_ONLINE : XQSUA_BUDDY_STATUS_OFFLINE;
        info.rpid.assign(status.info.front().rpid);
        info.status_text = info.rpid.status_text(online);
    }
}

void clear_status(xqsua_buddy_info &info)
{
    set_status(info, {});
    info.sub_state = XQSIP_EVSUB_STATE_NULL;
    info.sub_state_name = "NULL";
}

void stop_watching_buddies(bool unsubscribe)
{
    for (xqsua_buddy_id id = 0; in_range(id, slots.size()); ++id) {
        with_buddy("refresh_client_subscriptions()", id, [&](xqsua_buddy &watched) {
            watched.info.monitor_pres = false;
            if (unsubscribe && watched.subscription)
                update_subscription(watched);
            else
                abandon_subscription(watched, false);
        });
    }
}

void destroy_buddies()
{
    for (xqsua_buddy_id id = 0; in_range(id, slots.size()); ++id)
        while (with_buddy("xqsua_destroy()", id, [](xqsua_buddy &removed) { remove_buddy(removed, false); }) ==
               XQ_ETIMEDOUT)
            continue;
}

void dump_buddies(bool detail)
{
    if (!detail) {
        const auto count =
            std::ranges::count_if(slots, [](const xqsua_buddy *slot) { return slot && slot->subscription; });
        XQ_LOG(3, sender, "Number of client/UAC subscriptions: %d", static_cast<int>(count));
        return;
    }

    XQ_LOG(3, sender, "Dumping xqsua client subscriptions:");
    if (xqsua_get_buddy_count() == 0)
        XQ_LOG(3, sender, "  - no buddy list - ");
    for (const xqsua_buddy *slot : slots)
        if (slot)
            XQ_LOG(3, sender, "  %10s %.*s", slot->subscription ? slot->info.sub_state_name.c_str() : "(null)",
                   XQ_STR_ARG(slot->uri));
}

} // namespace xqsua

using namespace xqsua;

void xqsua_buddy_config_default(xqsua_buddy_config *config)
{
    *config = {};
}

xq_status xqsua_buddy_add(const xqsua_buddy_config &config, xqsua_buddy_id *id)
{
    const library_guard guard;
    const auto free_slot = std::ranges::find(slots, nullptr);
    if (free_slot == slots.end())
        return XQ_ETOOMANY;

    XQ_LOG(4, sender, "Adding buddy: %.*s", XQ_STR_ARG(config.uri));
    const xq::log_indent indent;

    const auto index = static_cast<xqsua_buddy_id>(free_slot - slots.begin());
    XQ_TRY(create_buddy(index, config, &*free_slot));
    if (id)
        *id = index;
    XQ_LOG(4, sender, "Buddy %d added.", index);

    update_subscription(**free_slot);
    return XQ_SUCCESS;
}

xq_status xqsua_buddy_del(xqsua_buddy_id id)
{
    return with_buddy("xqsua_buddy_del()", id, [id](xqsua_buddy &deleted) {
        XQ_LOG(4, sender, "Buddy %d: deleting..", id);
        const xq::log_indent indent;
        remove_buddy(deleted, true);
    });
}

bool xqsua_buddy_is_valid(xqsua_buddy_id id)
{
    const library_guard guard;
    return find_buddy(id) != nullptr;
}

unsigned xqsua_get_buddy_count()
{
    const library_guard guard;
    return static_cast<unsigned>(std::ranges::count_if(slots, [](const xqsua_buddy *slot) { return slot != nullptr; }));
}

xq_status xqsua_enum_buddies(std::span<xqsua_buddy_id> ids, std::size_t *count)
{
    const library_guard guard;
    return enumerate_ids(slots.size(), find_buddy, ids, count);
}

xq_status xqsua_buddy_get_info(xqsua_buddy_id id, xqsua_buddy_info *info)
{
    if (!info)
        return XQ_EINVAL;

    const library_guard guard;
    const xqsua_buddy *found = find_buddy(id);
    *info = found ? found->info : xqsua_buddy_info{};
    return found ? XQ_SUCCESS : XQ_EINVAL;
}

xq_status xqsua_buddy_subscribe_pres(xqsua_buddy_id id, bool subscribe)
{
    return with_buddy("xqsua_buddy_subscribe_pres()", id, [subscribe](xqsua_buddy &watched) {
        watched.info.monitor_pres = subscribe;
        update_subscription(watched);
    });
}

xq_status xqsua_buddy_update_pres(xqsua_buddy_id id)
{
    return with_buddy("xqsua_buddy_update_pres()", id, update_subscription);
}
