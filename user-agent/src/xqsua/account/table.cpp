/*
 * Keeps the accounts in a fixed array of slots, and beside it a ranking of the valid ids by
 * priority and the default id. An id is the slot's position, so it is used again after a deletion.
 * Entering, replacing and removing an account must keep the valid flag, the ranking and the
 * default in step. The interface functions at the end take the library's lock themselves; the
 * others expect it to be held.
 */
#include <xqsua/account/table.hpp>

#include <xqsua/core/library.hpp>
#include <xqsua/core/lock.hpp>

#include <algorithm>

namespace xqsua {
namespace {

std::array<xqsua_acc, XQSUA_MAX_ACC> slots;
account_ids ranking;
xqsua_acc_id default_id = 0;

void unrank(const xqsua_acc &account)
{
    ranking.erase_if([&](xqsua_acc_id id) { return id == account.index; });
}

void rank(const xqsua_acc &account)
{
    // The strict comparison puts a newcomer behind its equals: with priorities 5, 3, 3 and 1 in
    // the ranking, a new 3 goes in at position 3, before the 1.
    const auto lower = std::ranges::find_if(
        ranking, [&](xqsua_acc_id id) { return account_slot(id).cfg().priority < account.cfg().priority; });
    ranking.insert(static_cast<std::size_t>(lower - ranking.begin()), account.index);
}

} // namespace

xqsua_acc *find_account(xqsua_acc_id id)
{
    return in_range(id, slots.size()) && account_slot(id).valid ? &account_slot(id) : nullptr;
}

xqsua_acc &account_slot(xqsua_acc_id id)
{
    return slots[static_cast<std::size_t>(id)];
}

xq_status check_account(xqsua_acc_id id)
{
    if (!in_range(id, slots.size()))
        return XQ_EINVAL;
    return find_account(id) ? XQ_SUCCESS : XQ_EINVALIDOP;
}

const account_ids &accounts_by_priority()
{
    return ranking;
}

xqsua_acc &enter_account(owned_profile profile)
{
    xqsua_acc &account = *std::ranges::find(slots, false, &xqsua_acc::valid);
    // The slot may still hold a deleted account's profile, which is freed when this function
    // returns.
    const owned_profile of_deleted_account{std::exchange(account.profile, profile.release())};

    account.index = static_cast<xqsua_acc_id>(&account - slots.data());
    account.valid = true;
    account.online = false;
    account.rpid = {};
    account.next_rtp_port = 0;
    set_service_routes(account, {});
    rank(account);
    return account;
}

void replace_profile(xqsua_acc &account, owned_profile profile)
{
    const owned_profile old{std::exchange(account.profile, profile.release())};
    if (account.cfg().priority != old->cfg.priority) {
        // Taken out first, or the id would stand in the ranking twice.
        unrank(account);
        rank(account);
    }
}

void remove_account(xqsua_acc &account)
{
    account.valid = false;
    account.registration = {};
    account.seen = {};
    unrank(account);

    // The successor is the lowest valid id, not the one of highest priority: with 2 and 5 left it
    // is 2. The removed id must be out of the ranking by now, or it could be chosen again.
    if (account.index == default_id)
        default_id = ranking.empty() ? 0 : std::ranges::min(ranking);
}

void set_service_routes(xqsua_acc &account, const xqsip_hdr_list &service_routes)
{
    // The headers live in the pool, so the list is emptied before the pool goes. The argument must
    // not be account.route_set itself, which is empty from here on.
    account.route_set.clear();
    xq_pool_release(std::exchange(account.route_pool, nullptr));

    const auto parts = {&std::as_const(library().outbound_routes), &std::as_const(account.profile->proxy_routes),
                        &service_routes};
    // Without any routes the account needs no pool, and route_pool stays null.
    if (std::ranges::all_of(parts, &xqsip_hdr_list::empty))
        return;

    account.route_pool = xqsua_pool_create("accroute%p", 1024, 512);
    if (!account.route_pool)
        xq_pool_policy_on_no_memory(account.profile->pool, 1024);
    for (const xqsip_hdr_list *routes : parts)
        xqsip_hdr_list_clone(account.route_pool, account.route_set, *routes);
}

void destroy_accounts()
{
    for (xqsua_acc &account : slots) {
        const owned_profile profile{account.profile};
        xq_pool_release(account.route_pool);
        account = {};
    }
    ranking.clear();
    default_id = 0;
}

} // namespace xqsua

bool xqsua_acc_is_valid(xqsua_acc_id id)
{
    const xqsua::library_guard guard;
    return xqsua::find_account(id) != nullptr;
}

unsigned xqsua_acc_get_count()
{
    const xqsua::library_guard guard;
    return static_cast<unsigned>(xqsua::ranking.size());
}

xq_status xqsua_enum_accs(std::span<xqsua_acc_id> ids, std::size_t *count)
{
    const xqsua::library_guard guard;
    return xqsua::enumerate_ids(XQSUA_MAX_ACC, xqsua::find_account, ids, count);
}

xqsua_acc_id xqsua_acc_get_default()
{
    const xqsua::library_guard guard;
    return xqsua::default_id;
}

xq_status xqsua_acc_set_default(xqsua_acc_id id)
{
    const xqsua::library_guard guard;
    if (!xqsua::find_account(id))
        return XQ_EINVAL;
    xqsua::default_id = id;
    return XQ_SUCCESS;
}
