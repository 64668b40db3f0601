// The library's state, and what all its parts share.
#pragma once

#include <xq/caching_pool.hpp>
#include <xqsip/endpoint/endpoint.hpp>
#include <xqsua/core/config.hpp>
#include <xqsua/core/media_config.hpp>

enum xqsua_lib_state {
    XQSUA_STATE_NULL,
    XQSUA_STATE_CREATED,
    XQSUA_STATE_INIT,
    XQSUA_STATE_STARTING,
    XQSUA_STATE_RUNNING,
    XQSUA_STATE_CLOSING,
};

xqsua_lib_state xqsua_get_state();

/// Null before create.
xqsip_endpoint *xqsua_get_endpt();

/// A pool from the library's factory, to be released before the library is destroyed. Null when there is no memory.
[[nodiscard]] xq_pool *xqsua_pool_create(const char *name, std::size_t initial_size, std::size_t increment);

/// Logs "title: text of the status [status=N]" at level 1. Returns the status, so that a failure is logged and passed
/// on in one statement.
xq_status xqsua_perror(const char *sender, const char *title, xq_status status);

/// The library's own. Written by create, init and destroy while no other thread runs, and so read under no lock. What
/// changes in between belongs to the part that changes it: accounts, buddies, calls, media.
struct xqsua_state {
    xq_caching_pool factory;
    /// Allocating from it after init needs the library's lock, and lasts until destroy.
    xq_pool *pool = nullptr;
    xqsip_endpoint *endpoint = nullptr;
    /// Null without name servers.
    xq_dns_resolver *resolver = nullptr;

    /// With its limits applied, its proxies normalised and its list of STUN servers complete.
    xqsua_config config;
    /// Filled by xqsua_media_subsys_init.
    xqsua_media_config media_config;
    /// The outbound proxies as Route headers.
    xqsip_hdr_list outbound_routes;

    /// "mod-xqsua", whose id is the library's slot in dialogs, sessions, subscriptions and transactions.
    xqsip_module module{.name = "mod-xqsua"};
};

namespace xqsua {

inline constexpr const char *core_sender = "xqsua_core";

xqsua_state &library();

/// Makes that record as new. Its factory must have been destroyed.
void reset_library();

inline const xqsua_callback &callbacks()
{
    return library().config.cb;
}

/// Calls the application's callback when it has set one: `notify(callbacks().on_buddy_state, id)`.
template <class Callback, class... Arguments>
void notify(Callback *callback, Arguments &&...arguments)
{
    if (callback)
        callback(std::forward<Arguments>(arguments)...);
}

/// Logs the change.
void set_state(xqsua_lib_state state);

/// From the first moment of destroy. New requests are then answered 480.
bool is_closing();

/// xqsua_perror for a failure only: `XQ_TRY(logged(sender, "Unable to ...", attempt()))`.
inline xq_status logged(const char *sender, const char *title, xq_status status)
{
    return status == XQ_SUCCESS ? status : xqsua_perror(sender, title, status);
}

} // namespace xqsua
