/*
 * Turns a server's name into addresses, either by a blocking system lookup or by an asynchronous
 * SRV query. The query holds a reference to its owner's group lock, which is given back when the
 * start fails, the query is cancelled or the answer comes. job_ marks a query as outstanding, so
 * that a second start is refused until then.
 */
#include <xqnath/common/server_lookup.hpp>

#include <xq/host_lookup.hpp>
#include <xqlib-util/dns/srv_resolver.hpp>

namespace xqnath {

bool is_numeric_address(int family, xq_str host)
{
    xq_in6_addr address;
    return xq_inet_pton(family, host, address.data()) == XQ_SUCCESS;
}

xq_status look_up_host(int family, xq_str host, std::uint16_t port, server_addresses *out)
{
    std::array<xq_addrinfo, server_addresses::capacity()> records;
    // Goes in as the room there is, and comes back as the number of records filled.
    std::size_t count = records.size();
    XQ_TRY(xq_getaddrinfo(family, host, records, &count));

    out->clear();
    for (xq_addrinfo &record : std::span{records}.first(count)) {
        xq_sockaddr_set_port(&record.address, port);
        out->push_back(record.address);
    }
    return out->empty() ? XQ_ERESOLVE : XQ_SUCCESS;
}

xq_status srv_lookup::start(group_member *owner, handler on_answer, xq_dns_resolver *resolver, xq_str service,
                            xq_str domain, std::uint16_t default_port)
{
    if (job_)
        return XQ_EINVALIDOP;
    owner_ = owner;
    on_answer_ = on_answer;

    // Taken before the query starts, because a cached answer runs on_resolved() within the call
    // and drops it there.
    for_job_.hold(owner->group_lock);
    const unsigned options = default_port ? XQ_DNS_SRV_FALLBACK_A : 0u;
    const xq_status status =
        xq_dns_srv_resolve(domain, service, default_port, owner->pool, resolver, options, this, on_resolved, &job_);
    if (status != XQ_SUCCESS)
        for_job_.drop();
    return status;
}

void srv_lookup::cancel()
{
    // An answer that is already on its way drops the job's reference itself.
    if (job_ && xq_dns_srv_cancel_query(job_, false) == XQ_SUCCESS) {
        job_ = nullptr;
        for_job_.drop();
    }
}

void srv_lookup::on_resolved(void *token, xq_status status, const xq_dns_srv_record *record)
{
    auto *self = static_cast<srv_lookup *>(token);
    xq::lock_guard guard{self->owner_->group_lock};
    // Dropped even when the owner is being destroyed, as its lock and memory could otherwise never
    // go.
    self->for_job_.drop();
    self->job_ = nullptr;
    if (self->owner_->destroying)
        return;

    server_addresses addresses;
    if (status == XQ_SUCCESS)
        for (const xq_dns_srv_entry &entry : record->entries)
            for (const xq_in_addr address : entry.server.addresses)
                addresses.push_back(xq::make_sockaddr(address, entry.port));
    self->on_answer_(self->owner_, status, addresses);
}

} // namespace xqnath
