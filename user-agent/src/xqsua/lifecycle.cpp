/*
 * Takes the library from nothing to running in three calls that must come in order. xqsua_create()
 * sets up the base libraries, the pool and the endpoint; xqsua_init() adopts the configuration and
 * registers the modules; xqsua_start() starts media and presence. Each refuses with XQ_EINVALIDOP
 * when the library is not in the state it needs. A failed create undoes its work, whereas the
 * other two return at the first failure and leave the earlier steps in place.
 */
#include <xqsua/lifecycle.hpp>

#include <xq/hash.hpp>
#include <xq/host_address.hpp>
#include <xq/host_lookup.hpp>
#include <xq/random.hpp>
#include <xq/runtime.hpp>
#include <xq/sys_info.hpp>
#include <xqlib-util/dns/resolver.hpp>
#include <xqlib-util/errors.hpp>
#include <xqsip-session/reliable_provisional.hpp>
#include <xqsip-session/replaces.hpp>
#include <xqsip-session/transfer.hpp>
#include <xqsip-simple/message_waiting.hpp>
#include <xqsip-simple/presence.hpp>
#include <xqsip/dialog/ua_layer.hpp>
#include <xqsip/transaction/transaction_layer.hpp>
#include <xqsua/account/retry.hpp>
#include <xqsua/call/subsystem.hpp>
#include <xqsua/core/library.hpp>
#include <xqsua/core/options_responder.hpp>
#include <xqsua/core/stun_server.hpp>
#include <xqsua/core/transport.hpp>
#include <xqsua/core/uri.hpp>
#include <xqsua/core/workers.hpp>
#include <xqsua/media/subsystem.hpp>
#include <xqsua/presence/subsystem.hpp>

#include <algorithm>
#include <limits>

using namespace xqsua;

namespace {

constexpr const char *sender = core_sender;

/// Phones that start at the same moment, on one host or many, must not draw the same numbers.
void seed_random_numbers()
{
    xq_sockaddr host_address;
    // A failure is ignored, since the address is only one of four things that go into the seed.
    static_cast<void>(xq_get_host_ip(XQ_AF_INET, &host_address));

    // The host's name and address tell machines apart; the time and the process id tell apart
    // programs on one machine.
    xq::text_buffer<XQ_MAX_HOSTNAME + 64> identity;
    identity << xq_get_host_name() << xq::as_str(xq_sockaddr_get_addr(host_address))
             << xq_time_get_local().duration().count() << xq_process_get_id();
    xq_srand(xq_hash_calc(0, identity.str()));
}

// Leaves both the factory and the pool, or neither. A pool that is set is also how xqsua_create()
// knows that the library exists already.
xq_status create_pool()
{
    xqsua_state &context = library();
    // Without a limit, the pools of ended calls, dialogs and transactions are handed out again instead of going back
    // to the heap: their memory is already faulted in.
    XQ_TRY(xq_caching_pool_init(&context.factory, nullptr, std::numeric_limits<std::size_t>::max()));
    context.pool = xq_pool_create(&context.factory, "xqsua", 1000, 1000);
    if (context.pool)
        return XQ_SUCCESS;

    xq_caching_pool_destroy(&context.factory);
    return XQ_ENOMEM;
}

/// After this the library has its pool, and with it something to destroy.
xq_status start_runtime()
{
    XQ_TRY(xq_init());
    xq::scope_exit undo{xq_shutdown};

    seed_random_numbers();
    XQ_TRY(logged(sender, "Failed in initializing xqlib-util", xqlib_util_init()));
    XQ_TRY(logged(sender, "Failed in initializing xqnath", xqnath_init()));
    XQ_TRY(logged(sender, "Unable to create xqsua pool", create_pool()));

    // From here on xqsua_destroy() is what takes everything down, the runtime included.
    undo.dismiss();
    return XQ_SUCCESS;
}

void adopt_config(const xqsua_config &given)
{
    xqsua_config &config = library().config;
    xqsua_config_dup(library().pool, &config, given);
    // Larger requests are lowered without an error. For threads the limit is the capacity of the
    // workers' list, which start_workers() fills up to this count.
    config.max_calls = std::min<unsigned>(config.max_calls, XQSUA_MAX_CALLS);
    config.thread_count = std::min(config.thread_count, XQSUA_MAX_WORKER_THREADS);

    // The single domain and host count only when no list is given. With both set, the domain is
    // tried first and then the host; with neither, the list stays empty and no search takes place.
    if (config.stun_servers.empty())
        for (const xq_str server : {config.stun_domain, config.stun_host})
            if (!server.empty())
                config.stun_servers.push_back(server);
}

// Comes before the STUN search, which hands the resolver to its sockets. Without nameservers none
// is created.
xq_status init_resolver()
{
    xqsua_state &context = library();
    if (context.config.nameservers.empty())
        return XQ_SUCCESS;

    // The endpoint gets it first, so that it is destroyed even when the servers are refused.
    XQ_TRY(logged(sender, "Error creating resolver", xqsip_endpt_create_resolver(context.endpoint, &context.resolver)));
    XQ_TRY(logged(sender, "Error setting DNS resolver", xqsip_endpt_set_resolver(context.endpoint, context.resolver)));
    XQ_TRY(logged(sender, "Error setting nameserver",
                  xq_dns_resolver_set_ns(context.resolver, context.config.nameservers)));

    for (const xq_str server : context.config.nameservers)
        XQ_LOG(4, sender, "Nameserver %.*s added", XQ_STR_ARG(server));
    return XQ_SUCCESS;
}

bool on_rx_request(xqsip_rx_data *request)
{
    // The method is tested first, so on_incoming_invite() sees nothing but INVITEs; any other
    // request is left to the other modules.
    return request->msg_info.msg->request.method.id == XQSIP_INVITE_METHOD && on_incoming_invite(request);
}

xq_status init_dialog_modules()
{
    xqsua_state &context = library();
    xqsip_endpoint *endpoint = context.endpoint;

    // Dialogs are built on transactions, and the extensions after them on dialogs, so the order
    // matters.
    XQ_TRY(xqsip_tsx_layer_init_module(endpoint));
    // Without a callback, forked dialogs are not reported to the library.
    XQ_TRY(xqsip_ua_init_module(endpoint, {context.config.hangup_forked_call ? on_forked_dialog : nullptr}));
    XQ_TRY(xqsip_replaces_init_module(endpoint));
    XQ_TRY(xqsip_100rel_init_module(endpoint));
    XQ_TRY(xqsip_timer_init_module(endpoint));

    // Set before the module is registered, as requests may reach it from then on.
    context.module.on_rx_request = on_rx_request;
    return xqsip_endpt_register_module(endpoint, &context.module);
}

xq_status init_outbound_routes()
{
    xqsua_state &context = library();
    // By reference, so that a text with lr added replaces the configured one. The parsed headers
    // point into that text, which therefore has to last as long as the routes.
    for (xq_str &proxy : context.config.outbound_proxies) {
        xq_status status = normalize_route_uri(context.pool, proxy);
        // A text can pass the check as a URI and still not parse as a Route header; that too ends
        // init.
        if (status == XQ_SUCCESS && !parse_routes(context.pool, proxy, context.outbound_routes))
            status = XQSIP_EINVALIDURI;
        XQ_TRY(logged(sender, "Invalid outbound proxy URI", status));
    }
    return XQ_SUCCESS;
}

xq_status init_event_modules()
{
    xqsip_endpoint *endpoint = xqsua_get_endpt();
    // The modules for presence and message waiting attach to this one's instance, so it comes
    // first.
    XQ_TRY(xqsip_evsub_init_module(endpoint));
    XQ_TRY(xqsip_pres_init_module(endpoint, xqsip_evsub_instance()));
    XQ_TRY(xqsip_mwi_init_module(endpoint, xqsip_evsub_instance()));
    return xqsip_xfer_init_module(endpoint);
}

} // namespace

xq_status xqsua_create()
{
    if (library().pool)
        return XQ_EINVALIDOP;
    XQ_TRY(start_runtime());

    // The runtime has its pool by now, so a failure from here on needs the full teardown.
    xq::scope_exit undo{xqsua_destroy};
    XQ_TRY(logged(sender, "Unable to create endpoint",
                  xqsip_endpt_create(&library().factory, xq_get_host_name(), &library().endpoint)));
    // None of the remaining steps reports a failure.
    undo.dismiss();

    // Needs the endpoint, whose transport manager it hooks into.
    watch_transports(on_transport_disconnected);
    observe_accounts(observer);
    observer.hang_up_calls = hang_up_account_calls;
    set_state(XQSUA_STATE_CREATED);
    return XQ_SUCCESS;
}

xq_status xqsua_init(const xqsua_config *config, const xqsua_logging_config *logging, const xqsua_media_config *media)
{
    if (xqsua_get_state() != XQSUA_STATE_CREATED)
        return XQ_EINVALIDOP;

    const xq::log_indent indent;
    // First, so that the steps below log by the new settings.
    if (logging)
        XQ_TRY(xqsua_reconfigure_logging(*logging));
    // The steps below read the library's own copy, so it must be complete before they run. Null
    // stands for the defaults.
    adopt_config(config ? *config : xqsua_config{});

    XQ_TRY(init_resolver());
    XQ_TRY(init_dialog_modules());
    XQ_TRY(init_outbound_routes());
    XQ_TRY(xqsua_call_subsys_init());
    // Pending is the usual case: the answer is awaited later, for instance when a UDP transport is
    // created. Only a search that has already failed, with no leave to ignore it, ends init here.
    if (const xq_status status = start_stun_resolution(); status != XQ_EPENDING)
        XQ_TRY(logged(sender, "Error resolving STUN server", status));
    XQ_TRY(xqsua_media_subsys_init(media ? *media : xqsua_media_config{}));
    XQ_TRY(init_event_modules());
    XQ_TRY(init_presence());
    XQ_TRY(init_options_responder());
    // Last, so that no worker handles an event before the modules and subsystems are in place.
    XQ_TRY(start_workers());

    XQ_LOG(3, sender, "xqsua version %s for %s initialized", xq_version_get(), xq_sys_info_get()->info.data());
    set_state(XQSUA_STATE_INIT);
    return XQ_SUCCESS;
}

xq_status xqsua_start()
{
    if (xqsua_get_state() != XQSUA_STATE_INIT)
        return XQ_EINVALIDOP;

    const xq::log_indent indent;
    // If a step below fails, the state stays here, and another call is refused.
    set_state(XQSUA_STATE_STARTING);
    XQ_TRY(xqsua_media_subsys_start());
    XQ_TRY(start_presence());
    set_state(XQSUA_STATE_RUNNING);
    return XQ_SUCCESS;
}

void xqsua_dump(bool detail)
{
    // The states are ordered, and the modules dumped below exist only from this one on.
    if (xqsua_get_state() < XQSUA_STATE_INIT)
        return;

    XQ_LOG(3, sender, "Start dumping application states:");
    const unsigned decoration = xq_log_get_decor();
    // Keeps at most the line endings, so the dump's lines carry no prefix; endings that were off
    // stay off. The setting is the whole log's, so other threads' lines lose their prefix too
    // until it is restored.
    xq_log_set_decor(decoration & (XQ_LOG_HAS_NEWLINE | XQ_LOG_HAS_CR));

    if (detail)
        xq_config_dump();
    xqsip_endpt_dump(xqsua_get_endpt(), detail);
    xqmedia_endpt_dump(xqsua_get_media_endpt());
    XQ_LOG(3, sender, "Dumping media transports:");
    dump_call_media_transports();
    xqsip_tsx_layer_dump(detail);
    xqsip_ua_dump(detail);
    dump_presence(detail);

    xq_log_set_decor(decoration);
    XQ_LOG(3, sender, "Dump complete");
}
