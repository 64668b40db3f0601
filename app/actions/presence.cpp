#include <app/actions/presence.hpp>

#include <app/actions/calls.hpp>
#include <app/actions/listing.hpp>

namespace app {
namespace {

constexpr std::size_t max_buddies_shown = 64;

void send_typing(const conversation &with, bool is_typing)
{
    if (with.call != XQSUA_INVALID_ID)
        xqsua_call_send_typing_ind(with.call, is_typing, nullptr);
    else
        xqsua_im_typing(xqsua_acc_get_default(), with.uri, is_typing, nullptr);
}

} // namespace

void show_buddies(const front &user)
{
    std::vector<xqsua_buddy_info> buddies = list_buddies();
    buddies.resize(std::min(buddies.size(), max_buddies_shown));

    user.print("Buddy list:\n");
    if (buddies.empty())
        user.print(" -none-\n");
    for (const xqsua_buddy_info &buddy : buddies)
        user.print(" [%2d] <%s>  %s\n", buddy_number(buddy.id), buddy.status_text.c_str(), buddy.uri.c_str());
}

xq_status add_buddy(const front &user, xq_str uri)
{
    if (xqsua_verify_url(uri) != XQ_SUCCESS) {
        user.print("Invalid URI '%.*s'\n", XQ_STR_ARG(uri));
        return XQ_SUCCESS;
    }

    xqsua_buddy_id id = XQSUA_INVALID_ID;
    XQ_TRY(xqsua_buddy_add({.uri = uri, .subscribe = true}, &id));
    user.print("New buddy '%.*s' added at index %d\n", XQ_STR_ARG(uri), buddy_number(id));
    return XQ_SUCCESS;
}

void delete_buddy(const front &user, int number)
{
    const xqsua_buddy_id id = buddy_id_of(number);
    if (!xqsua_buddy_is_valid(id))
        user.print("Invalid buddy id %d\n", id);
    else if (xqsua_buddy_del(id) == XQ_SUCCESS)
        user.print("Buddy %d deleted\n", id);
}

void watch_presence(const front &user, const destination &whom, bool subscribe)
{
    switch (whom.kind) {
    case destination::buddy:
        xqsua_buddy_subscribe_pres(whom.buddy_id, subscribe);
        break;
    case destination::all_buddies:
        for (const xqsua_buddy_info &buddy : list_buddies())
            xqsua_buddy_subscribe_pres(buddy.id, subscribe);
        break;
    case destination::current_call:
        user.print("Sorry, can only subscribe to buddy's presence, not from existing call\n");
        break;
    case destination::url:
        user.print("Sorry, can only subscribe to buddy's presence, not arbitrary URL (for now)\n");
        break;
    case destination::nobody:
        break;
    }
}

std::optional<conversation> begin_message(const front &user, const destination &whom)
{
    conversation with{.uri = whom.uri};
    if (whom.kind == destination::current_call)
        with.call = require_current_call(user).value_or(XQSUA_INVALID_ID);
    if (with.call == XQSUA_INVALID_ID && with.uri.empty())
        return std::nullopt;

    send_typing(with, true);
    return with;
}

void finish_message(const conversation &with, xq_str text)
{
    if (text.empty())
        send_typing(with, false);
    else if (with.call != XQSUA_INVALID_ID)
        xqsua_call_send_im(with.call, {}, text, nullptr, nullptr);
    else
        xqsua_im_send(xqsua_acc_get_default(), with.uri, {}, text, nullptr, nullptr);
}

void set_online_status(const online_status &status)
{
    const xqsip_rpid_element details{.activity = status.activity, .note = status.detailed ? status.name : ""};
    xqsua_acc_set_online_status2(xqsua_acc_get_default(), status.online, details);
}

void toggle_online_status(const front &user)
{
    xqsua_acc_info account;
    if (xqsua_acc_get_info(xqsua_acc_get_default(), &account) != XQ_SUCCESS)
        return;
    xqsua_acc_set_online_status(account.id, !account.online_status);
    user.print("Setting %s online status to %s\n", account.uri.c_str(), account.online_status ? "offline" : "online");
}

} // namespace app
