// Whom the user means: a URL, a buddy's number, 0 for the current call or -1 for all buddies.
#pragma once

#include <app/actions/front.hpp>
#include <xqsua/xqsua.hpp>

#include <string>

namespace app {

struct destination {
    enum { nobody, current_call, all_buddies, buddy, url } kind = nobody;
    xqsua_buddy_id buddy_id = XQSUA_INVALID_ID;
    /// Of a buddy or a URL.
    std::string uri;
};

/// Nobody for an empty text, for "q", and after telling the front what is wrong with any other.
destination parse_destination(const front &user, xq_str text);

} // namespace app
