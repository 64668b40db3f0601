// The record behind a command-line interface.
#pragma once

#include <xq/hash.hpp>
#include <xq/mutex.hpp>
#include <xq/pool.hpp>
#include <xqlib-util/cli/cli.hpp>

#include <string>

struct xq_cli {
    xq_pool *pool = nullptr;
    xq_cli_cfg cfg;

    xq_cli_command root;
    /// Commands by xq::cli::name_key, and by the bytes of their ids.
    xq_hash_table *names = nullptr;
    xq_hash_table *ids = nullptr;

    /// Guards the list and `restart`. One front end may be serving already while the next one registers.
    mutable xq_mutex front_ends_mutex;
    xq_list<xq_cli_front_end> front_ends;

    std::atomic<bool> quitting = false;
    bool restart = false;
    /// Read-locked while a line is served, so that taking the write lock waits for all of them.
    xq_rwmutex *serving = nullptr;
};

namespace xq::cli {

inline constexpr const char *log_sender = "cli";

/// For a name within a group; shortcuts are names within the root.
inline std::string name_key(const xq_cli_command &group, xq_str name)
{
    return std::to_string(group.id).append(name.view());
}

inline xq_cli_command *find_by_key(const xq_cli *cli, xq_str key)
{
    return static_cast<xq_cli_command *>(xq_hash_get(cli->names, key));
}

} // namespace xq::cli
