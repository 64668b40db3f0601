// Buddies, instant messages and our own presence.
#pragma once

#include <app/actions/destination.hpp>

#include <optional>

namespace app {

void show_buddies(const front &user);
/// Its presence is watched from then on. Only the library's refusal is returned.
xq_status add_buddy(const front &user, xq_str uri);
void delete_buddy(const front &user, int number);
void watch_presence(const front &user, const destination &whom, bool subscribe);

/// Where a message goes: into a call, or else to the URI.
struct conversation {
    xqsua_call_id call = XQSUA_INVALID_ID;
    std::string uri;
};

/// Tells the other side that we are typing. None for a destination that is not one party or the current call.
std::optional<conversation> begin_message(const front &user, const destination &whom);
/// An empty text only tells that we have stopped typing.
void finish_message(const conversation &with, xq_str text);

struct online_status {
    const char *name;
    bool online;
    xqsip_rpid_activity activity;
    /// Whether watchers are told the activity, with the name as its note.
    bool detailed;
};

/// The user numbers them from 1.
inline constexpr online_status online_statuses[] = {
    {"Available", true, XQSIP_RPID_ACTIVITY_UNKNOWN, false}, {"Busy", true, XQSIP_RPID_ACTIVITY_BUSY, true},
    {"On the phone", true, XQSIP_RPID_ACTIVITY_BUSY, true},  {"Idle", true, XQSIP_RPID_ACTIVITY_UNKNOWN, true},
    {"Away", true, XQSIP_RPID_ACTIVITY_AWAY, true},          {"Be right back", true, XQSIP_RPID_ACTIVITY_UNKNOWN, true},
    {"Offline", false, XQSIP_RPID_ACTIVITY_UNKNOWN, false},
};

// Both act on the default account.
void set_online_status(const online_status &status);
void toggle_online_status(const front &user);

} // namespace app
