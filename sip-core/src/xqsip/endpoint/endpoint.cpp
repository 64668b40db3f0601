#include <xqsip/endpoint/endpoint.hpp>

#include <xq/exception.hpp>
#include <xq/host_lookup.hpp>
#include <xq/thread.hpp>
#include <xqlib-util/dns/resolver.hpp>
#include <xqsip/endpoint/endpoint_internal.hpp>

#include <algorithm>

namespace {

constexpr const char *sender = xqsip::endpoint_sender;

/// RFC 3261 8.1.1.6.
constexpr int max_forwards = 70;
/// Room for the timers of dialogs and sessions, beside two for each transaction.
constexpr std::size_t other_timer_count = 65534;
/// So that a burst of timers does not keep messages waiting.
constexpr unsigned max_timers_per_poll = 10;

constexpr xqsip_module print_module{
    .name = "mod-msg-print",
    .priority = XQSIP_MOD_PRIORITY_TRANSPORT_LAYER,
    .on_tx_request = xqsip_tx_data_encode,
    .on_tx_response = xqsip_tx_data_encode,
};

xq_status create_timer_heap(xqsip_endpoint *endpoint)
{
    const std::size_t count = 2 * std::size_t{xqsip_cfg().max_tsx_count} + other_timer_count;
    XQ_TRY(xq_timer_heap_create(endpoint->pool, count, &endpoint->timer_heap));

    xq_lock *lock = nullptr;
    XQ_TRY(xq_lock_create_recursive_mutex(endpoint->pool, "edpt%p", &lock));
    xq_timer_heap_set_lock(endpoint->timer_heap, lock, true);
    xq_timer_heap_set_max_per_poll(endpoint->timer_heap, max_timers_per_poll);
    return XQ_SUCCESS;
}

xq_status create_transport_layer(xqsip_endpoint *endpoint)
{
    endpoint->print_module = print_module;
    XQ_TRY(xqsip_endpt_register_module(endpoint, &endpoint->print_module));

    const xqsip_tpmgr_cfg cfg{
        .endpoint = endpoint,
        .timer_heap = endpoint->timer_heap,
        .ioqueue = endpoint->ioqueue,
        .on_rx_msg = xqsip::on_rx_msg,
        .on_tx_msg = xqsip::on_tx_msg,
    };
    return xqsip_tpmgr_create(endpoint->pool, cfg, &endpoint->tpmgr);
}

xq_status assemble(xqsip_endpoint *endpoint, xq_str name)
{
    xq_pool *pool = endpoint->pool;
    XQ_TRY(xq_mutex_init(&endpoint->mutex, "ept%p"));
    XQ_TRY(xq_rwmutex_create(pool, "ept%p", &endpoint->module_lock));
    XQ_TRY(xqsip_parser_init());
    endpoint->parser_started = true;
    XQ_TRY(xqsip_tel_uri_init());
    endpoint->name = xq_str_dup_nul(pool, name.empty() ? xq_get_host_name() : name);

    XQ_TRY(create_timer_heap(endpoint));
    XQ_TRY(xq_ioqueue_create(pool, XQ_IOQUEUE_MAX_HANDLES, &endpoint->ioqueue));
    XQ_TRY(create_transport_layer(endpoint));
    if (const xq_status status = xqsip_resolver_create(pool, &endpoint->resolver)) {
        XQ_LOG(4, sender, "Error creating resolver instance");
        return status;
    }

    endpoint->request_headers.push_back(xqsip_max_fwd_hdr_create(pool, max_forwards));
    return XQ_SUCCESS;
}

/// Also for an endpoint that is only partly made.
void dismantle(xqsip_endpoint *endpoint)
{
    xqsip::shut_down_modules(endpoint);
    if (endpoint->resolver)
        xqsip_resolver_destroy(endpoint->resolver);
    if (endpoint->tpmgr)
        xqsip_tpmgr_destroy(endpoint->tpmgr);
    if (endpoint->ioqueue)
        xq_ioqueue_destroy(endpoint->ioqueue);
    if (endpoint->timer_heap)
        xq_timer_heap_destroy(endpoint->timer_heap);

    for (const xqsip::exit_callback &callback : endpoint->exit_callbacks)
        callback.run(endpoint);

    xq_mutex_destroy(&endpoint->mutex);
    if (endpoint->parser_started)
        xqsip_parser_deinit();
    xq_rwmutex_destroy(endpoint->module_lock);
    xq_pool_release(endpoint->pool);
}

xqsip_generic_array_hdr *create_capability(xq_pool *pool, xqsip_hdr_type type)
{
    switch (type) {
    case XQSIP_H_ACCEPT:
        return xqsip_accept_hdr_create(pool);
    case XQSIP_H_ALLOW:
        return xqsip_allow_hdr_create(pool);
    case XQSIP_H_SUPPORTED:
        return xqsip_supported_hdr_create(pool);
    default:
        return nullptr;
    }
}

} // namespace

xq_status xqsip_endpt_create(xq_pool_factory *factory, xq_str name, xqsip_endpoint **out)
{
    if (!factory || !out)
        return XQ_EINVAL;

    XQ_TRY(xq_strerror_register(XQSIP_ERRNO_START, XQ_ERRNO_SPACE_SIZE, xqsip_strerror));
    XQ_LOG(5, sender, "Creating endpoint instance...");

    xq_pool *pool = xq_pool_create(factory, "ept%p", 4000, 4000);
    if (!pool)
        return XQ_ENOMEM;
    auto *endpoint = xq::pool_new<xqsip_endpoint>(pool);
    endpoint->pool = pool;

    if (const xq_status status = xq::catch_no_memory([&] { return assemble(endpoint, name); })) {
        dismantle(endpoint);
        XQ_LOG(4, sender, "Error creating endpoint");
        return status;
    }
    *out = endpoint;
    return XQ_SUCCESS;
}

void xqsip_endpt_destroy(xqsip_endpoint *endpoint)
{
    XQ_LOG(5, sender, "Destroying endpoing instance..");
    const xq::scope_exit log_end{
        [address = static_cast<void *>(endpoint)] { XQ_LOG(4, sender, "Endpoint %p destroyed", address); }};
    dismantle(endpoint);
}

xq_str xqsip_endpt_name(const xqsip_endpoint *endpoint)
{
    return endpoint->name;
}

xq_ioqueue *xqsip_endpt_get_ioqueue(const xqsip_endpoint *endpoint)
{
    return endpoint->ioqueue;
}

xq_timer_heap *xqsip_endpt_get_timer_heap(const xqsip_endpoint *endpoint)
{
    return endpoint->timer_heap;
}

xqsip_tpmgr *xqsip_endpt_get_tpmgr(const xqsip_endpoint *endpoint)
{
    return endpoint->tpmgr;
}

xq_status xqsip_endpt_handle_events(xqsip_endpoint *endpoint, std::optional<xq_time_val> max_wait, unsigned *count)
{
    if (!endpoint)
        return XQ_EINVAL;

    xq_time_val wait;
    const unsigned timers = xq_timer_heap_poll(endpoint->timer_heap, &wait);
    wait = std::min(wait, max_wait.value_or(wait));

    const int events = xq_ioqueue_poll(endpoint->ioqueue, wait);
    if (count)
        *count = timers + static_cast<unsigned>(std::max(events, 0));
    if (events >= 0)
        return XQ_SUCCESS;

    // Or a caller that loops would spin.
    xq_thread_sleep(wait.duration());
    return -events;
}

xq_status xqsip_endpt_schedule_timer(xqsip_endpoint *endpoint, xq_timer_entry *entry, xq_time_val delay, int id,
                                     xq_group_lock *owner)
{
    // The reference that the cancel drops may be all that keeps the owner.
    const xq::group_ref keep_owner{owner};
    xq_timer_heap_cancel(endpoint->timer_heap, entry);
    return xq_timer_heap_schedule_with_group_lock(endpoint->timer_heap, entry, delay, id, owner);
}

void xqsip_endpt_cancel_timer(xqsip_endpoint *endpoint, xq_timer_entry *entry)
{
    xq_timer_heap_cancel_if_active(endpoint->timer_heap, entry, 0);
}

xq_pool *xqsip_endpt_create_pool(xqsip_endpoint *endpoint, const char *name, std::size_t initial_size,
                                 std::size_t increment)
{
    xq_pool *pool = xq_pool_create(endpoint->pool->factory, name, initial_size, increment, xq_pool_policy_on_no_memory);
    if (!pool)
        XQ_LOG(4, sender, "Unable to create pool %s!", name);
    return pool;
}

void xqsip_endpt_release_pool(xqsip_endpoint *, xq_pool *pool)
{
    xq_pool_release(pool);
}

xq_status xqsip_endpt_add_capability(xqsip_endpoint *endpoint, xqsip_hdr_type type, std::span<const xq_str> values)
{
    if (!endpoint || values.empty())
        return XQ_EINVAL;

    xq::lock_guard guard{&endpoint->mutex};
    auto *header = xqsip_hdr_find<xqsip_generic_array_hdr>(endpoint->capabilities, type);
    if (!header)
        header = create_capability(endpoint->pool, type);
    if (!header)
        return XQ_EINVAL;
    if (header->values.size() + values.size() > header->values.capacity())
        return XQ_ETOOMANY;

    for (const xq_str value : values)
        header->values.push_back(xq_str_dup(endpoint->pool, value));
    if (!header->linked())
        endpoint->capabilities.push_back(header);
    return XQ_SUCCESS;
}

const xqsip_generic_array_hdr *xqsip_endpt_get_capability(const xqsip_endpoint *endpoint, xqsip_hdr_type type)
{
    return xqsip_hdr_find<xqsip_generic_array_hdr>(endpoint->capabilities, type);
}

bool xqsip_endpt_has_capability(const xqsip_endpoint *endpoint, xqsip_hdr_type type, xq_str token)
{
    return xqsip_generic_array_hdr_contains(xqsip_endpt_get_capability(endpoint, type), token);
}

const xqsip_hdr_list &xqsip_endpt_get_request_headers(const xqsip_endpoint *endpoint)
{
    return endpoint->request_headers;
}

xq_status xqsip_endpt_atexit(xqsip_endpoint *endpoint, xqsip_endpt_exit_callback callback)
{
    if (!endpoint || !callback)
        return XQ_EINVAL;

    xq::lock_guard guard{&endpoint->mutex};
    auto *entry = xq::pool_new<xqsip::exit_callback>(endpoint->pool);
    entry->run = callback;
    endpoint->exit_callbacks.push_back(entry);
    return XQ_SUCCESS;
}

xq_status xqsip_endpt_create_resolver(xqsip_endpoint *endpoint, xq_dns_resolver **out)
{
    if (!endpoint)
        return XQ_EINVAL;
    return xq_dns_resolver_create(endpoint->pool->factory, nullptr, 0, endpoint->timer_heap, endpoint->ioqueue, out);
}

xq_status xqsip_endpt_set_resolver(xqsip_endpoint *endpoint, xq_dns_resolver *dns)
{
    return endpoint ? xqsip_resolver_set_resolver(endpoint->resolver, dns) : XQ_EINVAL;
}

void xqsip_endpt_resolve(xqsip_endpoint *endpoint, xq_pool *pool, const xqsip_host_info &target, void *token,
                         xqsip_resolver_callback callback)
{
    xqsip_resolve(endpoint->resolver, pool, target, token, callback);
}

xq_status xqsip_endpt_acquire_transport(xqsip_endpoint *endpoint, xqsip_transport_type type, const xq_sockaddr &remote,
                                        const xqsip_tpselector &selector, xqsip_transport **out)
{
    return xqsip_tpmgr_acquire_transport(endpoint->tpmgr, type, remote, selector, out);
}

xq_status xqsip_endpt_create_tdata(xqsip_endpoint *endpoint, xqsip_tx_data **out)
{
    return endpoint ? xqsip_tx_data_create(endpoint->tpmgr, out) : XQ_EINVAL;
}

void xqsip_endpt_log_error(const char *log_sender, xq_status status, const char *format, ...)
{
    xq::text_buffer<XQ_LOG_MAX_SIZE> title;
    std::va_list arguments;
    va_start(arguments, format);
    title.vprintf(format, arguments);
    va_end(arguments);
    XQ_LOG(1, log_sender, "%s: [err %d] %s", title.c_str(), status, xq::status_text{status}.c_str());
}

void xqsip_endpt_dump(xqsip_endpoint *endpoint, bool detail)
{
    XQ_LOG(5, sender, "xqsip_endpt_dump()");
    xq::lock_guard guard{&endpoint->mutex};

    XQ_LOG(3, sender, "Dumping endpoint %p:", static_cast<void *>(endpoint));
    if (xq_pool_factory *factory = endpoint->pool->factory; factory->dump)
        factory->dump(factory, detail);
    XQ_LOG(3, sender, " Endpoint pool capacity=%u, used_size=%u",
           static_cast<unsigned>(xq_pool_get_capacity(endpoint->pool)),
           static_cast<unsigned>(xq_pool_get_used_size(endpoint->pool)));
    if (xq_dns_resolver *dns = xqsip_resolver_get_resolver(endpoint->resolver))
        xq_dns_resolver_dump(dns, detail);
    xqsip_tpmgr_dump(endpoint->tpmgr);
    XQ_LOG(3, sender, " Timer heap has %u entries", static_cast<unsigned>(xq_timer_heap_count(endpoint->timer_heap)));
}
