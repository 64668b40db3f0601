// "mod-evsub" itself and its list of packages, which is written only during start-up.
#include <xqsip-simple/subscription_internal.hpp>

#include <xq/pool.hpp>

namespace {

constexpr xqsip_method subscribe_method{XQSIP_OTHER_METHOD, "SUBSCRIBE"};
constexpr xqsip_method notify_method{XQSIP_OTHER_METHOD, "NOTIFY"};

// The state that the functions below share. The package records, their names and the Allow-Events
// header are all allocated from the pool, so none of them may be used after unload.
struct event_layer {
    xqsip_endpoint *endpoint = nullptr;
    xq_pool *pool = nullptr;
    xq_list<xqsip_evsub_pkg> packages;
    xqsip_generic_array_hdr *allow_events = nullptr;
};

constinit event_layer layer;

xq_status unload()
{
    xq_pool_release(layer.pool);
    // The list and the header pointer still refer to the released pool, so they are cleared
    // together with it.
    layer = {};
    return XQ_SUCCESS;
}

constinit xqsip_module evsub_module{
    .name = "mod-evsub",
    .priority = XQSIP_MOD_PRIORITY_DIALOG_USAGE,
    .unload = unload,
    .on_tsx_state = xqsip::evsub::on_tsx_state,
};

} // namespace

xqsip_module &xqsip::evsub::module()
{
    return evsub_module;
}

const xqsip_evsub_pkg *xqsip::evsub::find_package(xq_str event_name)
{
    // Case is ignored, so "Presence" finds a package registered as "presence", and registering
    // both is refused as a duplicate.
    return xq_list_search(layer.packages,
                          [=](const xqsip_evsub_pkg &pkg) { return xq::iequals(pkg.name, event_name); });
}

xq_status xqsip_evsub_init_module(xqsip_endpoint *endpoint)
{
    XQ_TRY(xq_strerror_register(XQSIP_SIMPLE_ERRNO_START, XQ_ERRNO_SPACE_SIZE, xqsip_simple_strerror));
    if (!endpoint)
        return XQ_EINVAL;
    if (xqsip_evsub_instance())
        return XQ_EINVALIDOP;

    // Owned locally until the module is registered: a failure up to then frees the pool, and
    // afterwards unload is what releases it.
    xq::owned_pool pool{xqsip_endpt_create_pool(endpoint, "evsub", 512, 512)};
    if (!pool)
        return XQ_ENOMEM;
    XQ_TRY(xqsip_endpt_register_module(endpoint, &evsub_module));

    layer.endpoint = endpoint;
    layer.pool = pool.release();
    layer.allow_events = xqsip_generic_array_hdr_create(layer.pool, "Allow-Events");
    layer.allow_events->short_name = "u";

    // The parser still knows the headers when the module has been registered before.
    if (const xq_status status = xqsip_evsub_init_parser(); status != XQ_SUCCESS && status != XQ_EEXISTS)
        return status;
    const xq_str methods[] = {subscribe_method.name, notify_method.name};
    return xqsip_endpt_add_capability(endpoint, XQSIP_H_ALLOW, methods);
}

xqsip_module *xqsip_evsub_instance()
{
    // The id doubles as the sign that the module is registered: it is negative before that.
    // Registering packages and creating notifiers both depend on this test.
    return evsub_module.id >= 0 ? &evsub_module : nullptr;
}

xq_status xqsip_evsub_register_pkg(const xqsip_module *module, xq_str event_name, std::int32_t default_expires,
                                   std::span<const xq_str> accepted_types)
{
    if (!module || event_name.empty())
        return XQ_EINVAL;
    // A count equal to the maximum is refused as well, which keeps the Accept header filled below
    // within its limit.
    if (accepted_types.size() >= XQSIP_GENERIC_ARRAY_MAX_COUNT)
        return XQ_ETOOMANY;
    if (!xqsip_evsub_instance())
        return XQ_EINVALIDOP;
    if (xqsip::evsub::find_package(event_name))
        return XQSIP_SIMPLE_EVENT_PKG_EXISTS;
    // Comes before the package is created and listed, so that a failure here leaves no package
    // that find_package could return.
    XQ_TRY(xqsip_endpt_add_capability(layer.endpoint, XQSIP_H_ACCEPT, accepted_types));

    auto *pkg = xq::pool_new<xqsip_evsub_pkg>(layer.pool);
    // A copy, so the caller's text need not outlive the call. The Allow-Events header shares this
    // copy, which is in the same pool.
    pkg->name = xq_str_dup(layer.pool, event_name);
    pkg->default_expires = default_expires;
    pkg->accept = xqsip_accept_hdr_create(layer.pool);
    for (const xq_str type : accepted_types)
        pkg->accept->values.push_back(xq_str_dup(layer.pool, type));
    layer.packages.push_back(pkg);
    layer.allow_events->values.push_back(pkg->name);

    XQ_LOG(5, "evsub", "Event pkg \"%.*s\" registered by %.*s", XQ_STR_ARG(event_name), XQ_STR_ARG(module->name));
    return XQ_SUCCESS;
}

xq_status xqsip::register_event_package(xqsip_endpoint *endpoint, xqsip_module *module, xq_str event_name,
                                        std::int32_t default_expires, std::span<const xq_str> accepted_types)
{
    if (!endpoint)
        return XQ_EINVAL;
    if (module->id >= 0)
        return XQ_EINVALIDOP;
    XQ_TRY(xqsip_endpt_register_module(endpoint, module));

    const xq_status status = xqsip_evsub_register_pkg(module, event_name, default_expires, accepted_types);
    // The package can still be refused after the module has been registered, for instance because
    // its name is taken. The registration is then taken back, and the caller gets the package's
    // status.
    if (status != XQ_SUCCESS)
        xqsip_endpt_unregister_module(endpoint, module);
    return status;
}

const xqsip_generic_array_hdr *xqsip_evsub_get_allow_events_hdr()
{
    // Null until xqsip_evsub_init_module has created the header, and again after unload.
    return layer.allow_events;
}

const xqsip_method &xqsip_get_subscribe_method()
{
    return subscribe_method;
}

const xqsip_method &xqsip_get_notify_method()
{
    return notify_method;
}
