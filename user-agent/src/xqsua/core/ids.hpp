// The library's objects are named by their index in its tables. An id is given out again once its object is gone.
#pragma once

#include <xq/status.hpp>

#include <cstddef>

using xqsua_transport_id = int;
using xqsua_acc_id = int;
using xqsua_buddy_id = int;
using xqsua_call_id = int;
using xqsua_conf_port_id = int;
using xqsua_player_id = int;
using xqsua_recorder_id = int;

inline constexpr int XQSUA_INVALID_ID = -1;

inline constexpr std::size_t XQSUA_MAX_TRANSPORTS = 8;
inline constexpr std::size_t XQSUA_MAX_ACC = 512;
inline constexpr std::size_t XQSUA_MAX_BUDDIES = 256;
inline constexpr std::size_t XQSUA_MAX_CALLS = 32;
inline constexpr std::size_t XQSUA_MAX_PLAYERS = 32;
inline constexpr std::size_t XQSUA_MAX_RECORDERS = 32;

namespace xqsua {

/// Whether a table of that size has a slot for the id.
constexpr bool in_range(int id, std::size_t table_size)
{
    return id >= 0 && static_cast<std::size_t>(id) < table_size;
}

/// The body of an enumeration: fills the first `*count` ids with those of the table that are in use.
template <class InUse>
xq_status enumerate_ids(std::size_t table_size, InUse &&in_use, std::span<int> ids, std::size_t *count)
{
    if (ids.empty() || !count)
        return XQ_EINVAL;

    *count = 0;
    for (int id = 0; in_range(id, table_size) && *count < ids.size(); ++id)
        if (in_use(id))
            ids[(*count)++] = id;
    return XQ_SUCCESS;
}

} // namespace xqsua
