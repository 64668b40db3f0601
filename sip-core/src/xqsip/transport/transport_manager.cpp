#include <xqsip/transport/transport_manager.hpp>

#include <xqsip/transport/transport_internal.hpp>

#include <xq/host_address.hpp>
#include <xqsip/message/settings.hpp>

namespace {

constexpr const char *sender = xqsip::transport_sender;

xqsip_tpfactory *find_factory(xqsip_tpmgr *manager, xqsip_transport_type type)
{
    xq::lock_guard guard{&manager->lock};
    return xq_list_search(manager->factories, [type](const xqsip_tpfactory &factory) { return factory.type == type; });
}

xqsip::transport_ref find_transport(xqsip_tpmgr *manager, xqsip_transport_type type, const xq_sockaddr &remote)
{
    // A datagram transport is registered under the wildcard address, and serves every destination of its family.
    const bool datagram = xqsip_transport_get_flag(type) & XQSIP_TRANSPORT_DATAGRAM;
    const xq_sockaddr wanted = datagram ? xq::any_sockaddr(remote.family()) : remote;

    xq::lock_guard guard{&manager->lock};
    return xqsip::share(xq_list_search(manager->transports, [&](const xqsip_transport &transport) {
        return transport.key.type == type && transport.key.rem_addr == wanted && transport.takes_new_users();
    }));
}

/// The address of the interface through which the destination is reached.
xq_status find_interface(xq_pool *pool, const xqsip_local_addr_query &query, xq_str *host)
{
    const int family = xqsip_transport_type_get_af(query.type);
    xq_sockaddr local;
    const auto found = [&](bool allow_resolve) {
        return xq_get_interface_for_dest(family, query.dst_host, &local, allow_resolve, nullptr) == XQ_SUCCESS;
    };

    if (!(xqsip_cfg().resolve_hostname_to_get_interface && found(true)) && !found(false)) {
        XQ_LOG(5, sender, "Warning: unable to determine local interface, fallback to default interface!");
        XQ_TRY(xq_get_host_ip(family, &local));
    }
    *host = xqsip::to_host_port(pool, local).host;
    return XQ_SUCCESS;
}

xq_status local_addr_of(const xqsip_transport *transport, xq_pool *pool, const xqsip_local_addr_query &query,
                        xqsip_local_addr *out)
{
    *out = {{xq_str_dup(pool, transport->local_name.host), transport->local_name.port}, transport};
    if (!query.local_if)
        return XQ_SUCCESS;
    out->address.port = xq_sockaddr_get_port(transport->local_addr);
    return find_interface(pool, query, &out->address.host);
}

xq_status local_addr_of(const xqsip_tpfactory *factory, xq_pool *pool, const xqsip_local_addr_query &query,
                        xqsip_local_addr *out)
{
    *out = {{xq_str_dup(pool, factory->addr_name.host), factory->addr_name.port}};
    return query.local_if ? find_interface(pool, query, &out->address.host) : XQ_SUCCESS;
}

} // namespace

xq_status xqsip_tpmgr_create(xq_pool *pool, const xqsip_tpmgr_cfg &cfg, xqsip_tpmgr **out)
{
    if (!pool || !cfg.timer_heap || !cfg.ioqueue || !cfg.on_rx_msg || !cfg.on_tx_msg || !out)
        return XQ_EINVAL;

    auto *manager = xq::pool_new<xqsip_tpmgr>(pool);
    manager->factory = pool->factory;
    manager->cfg = cfg;
    manager->on_state = xqsip::tell_listeners;
    XQ_TRY(xq_mutex_init(&manager->lock, "tmgr%p"));

    XQ_LOG(5, sender, "Transport manager created.");
    *out = manager;
    return XQ_SUCCESS;
}

void xqsip_tpmgr_destroy(xqsip_tpmgr *manager)
{
    XQ_LOG(5, sender, "Destroying transport manager");

    // A send that fails with its transport may try another address, and so make a new connection.
    while (xqsip_transport *transport = manager->transports.front())
        xqsip::destroy_now(transport);
    while (xqsip_tpfactory *factory = manager->factories.front())
        factory->destroy(factory);
    xq_mutex_destroy(&manager->lock);
}

void xqsip_tpmgr_dump(xqsip_tpmgr *manager)
{
    xq::lock_guard guard{&manager->lock};

    XQ_LOG(3, sender, " Dumping listeners:");
    for (const xqsip_tpfactory &factory : manager->factories)
        XQ_LOG(3, sender, "  %s %s:%.*s:%d", factory.obj_name.c_str(), factory.type_name,
               XQ_STR_ARG(factory.addr_name.host), factory.addr_name.port);

    XQ_LOG(3, sender, " Dumping transports:");
    for (const xqsip_transport &transport : manager->transports)
        XQ_LOG(3, sender, "  %s %s (refcnt=%d%s)", transport.obj_name.c_str(), transport.info, transport.ref_cnt.load(),
               transport.idle_timer.id ? " [idle]" : "");
}

std::size_t xqsip_tpmgr_get_transport_count(xqsip_tpmgr *manager)
{
    xq::lock_guard guard{&manager->lock};
    return manager->transports.size();
}

void xqsip_transport_register(xqsip_tpmgr *manager, xqsip_transport *transport)
{
    xq::lock_guard guard{&manager->lock};
    transport->managers_reference.hold(transport->grp_lock);
    manager->transports.push_front(transport);
}

xq_status xqsip_tpmgr_register_tpfactory(xqsip_tpmgr *manager, xqsip_tpfactory *factory)
{
    if (!manager || !factory)
        return XQ_EINVAL;

    xq::lock_guard guard{&manager->lock};
    if (find_factory(manager, factory->type))
        return XQSIP_ETYPEEXISTS;
    manager->factories.push_back(factory);
    return XQ_SUCCESS;
}

xq_status xqsip_tpmgr_unregister_tpfactory(xqsip_tpmgr *manager, xqsip_tpfactory *factory)
{
    if (!manager || !factory)
        return XQ_EINVAL;

    xq::lock_guard guard{&manager->lock};
    if (!xq_list_find_node(manager->factories, factory))
        return XQ_ENOTFOUND;
    xq_list_erase(factory);
    return XQ_SUCCESS;
}

xq_status xqsip_tpmgr_acquire_transport(xqsip_tpmgr *manager, xqsip_transport_type type, const xq_sockaddr &remote,
                                        const xqsip_tpselector &selector, xqsip_transport **out)
{
    if (!manager || !out)
        return XQ_EINVAL;

    if (selector.transport) {
        if (selector.transport->key.type != type)
            return XQSIP_ETPNOTSUITABLE;
        *out = xqsip::share(selector.transport).release();
        return XQ_SUCCESS;
    }
    if (selector.listener && selector.listener->type != type)
        return XQSIP_ETPNOTSUITABLE;

    // A type has one listener, so a connection that exists is also the selected listener's.
    if (xqsip::transport_ref found = find_transport(manager, type, remote)) {
        *out = found.release();
        return XQ_SUCCESS;
    }

    // Outside the lock, as connecting may report a state. If two threads connect at once, both connections work.
    xqsip_tpfactory *factory = find_factory(manager, type);
    return factory ? factory->create_transport(factory, remote, out) : XQSIP_EUNSUPTRANSPORT;
}

xq_status xqsip_tpmgr_send_raw(xqsip_tpmgr *manager, xqsip_transport_type type, const xqsip_tpselector &selector,
                               xqsip_tx_data *tdata, xq_str data, const xq_sockaddr &remote, void *token,
                               xqsip_tp_send_callback callback)
{
    xqsip::tdata_ref carrier{tdata};
    xqsip::transport_ref transport;
    XQ_TRY(xqsip_tpmgr_acquire_transport(manager, type, remote, selector, transport.out()));

    if (!carrier) {
        XQ_TRY(xqsip_tx_data_create(manager, &tdata));
        carrier = xqsip::share(tdata);
        xq_str_ncopy_nul(carrier->info, "raw");
    }
    if (carrier->is_pending)
        return XQSIP_EPENDINGTX;

    if (carrier->buffer.size() < data.size())
        carrier->buffer = xq::pool_buffer<char>(carrier->pool, data.size());
    carrier->text = xq_str_copy(carrier->buffer, data);
    return xqsip::start_send(transport.get(), carrier.get(), remote, token, callback);
}

void xqsip_tpmgr_set_state_cb(xqsip_tpmgr *manager, xqsip_tp_state_callback callback)
{
    manager->on_state = callback;
}

xqsip_tp_state_callback xqsip_tpmgr_get_state_cb(const xqsip_tpmgr *manager)
{
    return manager->on_state;
}

xq_status xqsip_tpmgr_find_local_addr(xqsip_tpmgr *manager, xq_pool *pool, const xqsip_local_addr_query &query,
                                      xqsip_local_addr *out)
{
    if (!manager || !pool || !out)
        return XQ_EINVAL;

    if (query.selector.transport)
        return local_addr_of(query.selector.transport, pool, query, out);
    if (query.selector.listener)
        return local_addr_of(query.selector.listener, pool, query, out);

    if (xqsip_transport_get_flag(query.type) & XQSIP_TRANSPORT_DATAGRAM) {
        const xq_sockaddr anywhere = xq::any_sockaddr(xqsip_transport_type_get_af(query.type));
        const xqsip::transport_ref transport = find_transport(manager, query.type, anywhere);
        return transport ? local_addr_of(transport.get(), pool, query, out) : XQSIP_EUNSUPTRANSPORT;
    }

    const xqsip_tpfactory *factory = find_factory(manager, query.type);
    if (!factory)
        return XQSIP_EUNSUPTRANSPORT;
    // Without the interface, the published host is left in `out` and will do.
    if (const xq_status status = local_addr_of(factory, pool, query, out); status != XQ_SUCCESS)
        XQ_PERROR(5, sender, status, "Warning: unable to determine local interface");
    return XQ_SUCCESS;
}
