// Locating a domain's servers for a service (RFC 2782): one SRV query, then A queries for the targets that came without
// an address.
//
// Any thread may call. The callback runs without the resolver's lock, as the job's last act: it may release the pool.
#pragma once

#include <xqlib-util/dns/a_record.hpp>
#include <xqlib-util/dns/resolver.hpp>

struct xq_dns_srv_async_query;

inline constexpr std::size_t XQ_DNS_SRV_MAX_TARGETS = 8;

/// Either bit makes a job whose SRV query fails look up the domain's own IPv4 addresses, for the default port.
enum xq_dns_srv_options : unsigned {
    XQ_DNS_SRV_FALLBACK_A = 1,
    XQ_DNS_SRV_FALLBACK_AAAA = 2,
};

struct xq_dns_srv_entry {
    std::uint16_t priority = 0;
    std::uint16_t weight = 0;
    std::uint16_t port = 0;
    /// Has at least one address.
    xq_dns_a_record server;
};

struct xq_dns_srv_record {
    /// In the order in which to try them.
    xq::fixed_vector<xq_dns_srv_entry, XQ_DNS_SRV_MAX_TARGETS> entries;
};

/// On success `result` has at least one entry; otherwise it is null or empty. It lasts for the call only.
using xq_dns_srv_callback = void (*)(void *token, xq_status status, const xq_dns_srv_record *result);

/// Resolves a service such as "_sip._udp", with or without a trailing dot. On success the callback runs exactly once,
/// unless the job is cancelled: inside this call when the cache has all the answers. On failure it never runs.
///
/// The job lies in `pool`, which is allocated from only in this call and must last until the callback runs or a cancel
/// succeeds. `*out` (optional) is written before the callback and never after: null unless the job is left pending.
[[nodiscard]] xq_status xq_dns_srv_resolve(xq_str domain, xq_str service, std::uint16_t default_port, xq_pool *pool,
                                           xq_dns_resolver *resolver, unsigned options, void *token,
                                           xq_dns_srv_callback callback, xq_dns_srv_async_query **out);

/// After success no thread touches the job again; with `notify`, the callback gets XQ_ECANCELLED now. XQ_EINVALIDOP
/// when the job is over: its callback has run, or is on its way on another thread. So an owner that can be destroyed
/// meanwhile holds a reference for the job, which either the callback or a successful cancel drops.
///
/// The resolver must still exist.
xq_status xq_dns_srv_cancel_query(xq_dns_srv_async_query *job, bool notify);
