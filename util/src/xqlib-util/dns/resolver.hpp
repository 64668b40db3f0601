// An asynchronous stub resolver over UDP and IPv4. It retransmits, merges identical queries, caches answers and
// failures, and prefers the quickest name server that works.
//
// Any thread may call. Callbacks run without the resolver's lock, on the threads that poll its timer heap and I/O
// queue, or inside the starting call when the answer is in the cache.
#pragma once

#include <xqlib-util/dns/message.hpp>

#include <chrono>

struct xq_dns_async_query;
struct xq_dns_resolver;
struct xq_ioqueue;
struct xq_pool_factory;
struct xq_timer_heap;

inline constexpr std::size_t XQ_DNS_RESOLVER_MAX_NS = 15;
inline constexpr std::uint16_t XQ_DNS_PORT = 53;

struct xq_dns_settings {
    /// Or'ed into the options of every query. No bit has a meaning yet.
    unsigned options = 0;
    std::chrono::milliseconds retransmit_delay{2000};
    /// How often a query is sent in all.
    unsigned retransmit_count = 5;
    std::chrono::seconds cache_max_ttl{300};
    /// How long a server that answered well, or badly, is taken to stay so.
    std::chrono::seconds good_ns_ttl{600};
    std::chrono::seconds bad_ns_ttl{60};
};

void xq_dns_settings_default(xq_dns_settings *settings);

/// `response` lasts for the call only. With a response the status is its response code; without one it is XQ_ETIMEDOUT
/// or XQ_ECANCELLED.
using xq_dns_callback = void (*)(void *user_data, xq_status status, const xq_dns_parsed_packet *response);

/// A null name means "resolver". The heap and the queue must outlive the resolver; for a null one it makes its own.
[[nodiscard]] xq_status xq_dns_resolver_create(xq_pool_factory *factory, const char *name, unsigned options,
                                               xq_timer_heap *timer_heap, xq_ioqueue *ioqueue, xq_dns_resolver **out);

/// Ends the pending queries; with `notify`, their callbacks get XQ_ECANCELLED first. A callback may call it.
xq_status xq_dns_resolver_destroy(xq_dns_resolver *resolver, bool notify);

/// Replaces the name servers with 1 to XQ_DNS_RESOLVER_MAX_NS hosts. `ports` has one port for each, or is empty for
/// XQ_DNS_PORT. A host that cannot be resolved gives XQLIB_UTIL_EDNSINNSADDR and leaves no server.
[[nodiscard]] xq_status xq_dns_resolver_set_ns(xq_dns_resolver *resolver, std::span<const xq_str> hosts,
                                               std::span<const std::uint16_t> ports = {});

/// On success the callback runs exactly once, unless the query is cancelled; on failure it never runs. The name has 1
/// to 127 characters, else XQ_ENAMETOOLONG. XQLIB_UTIL_EDNSNONS or XQLIB_UTIL_EDNSNOWORKINGNS when nobody can be asked.
///
/// `*out` (optional) is written before any callback and never after: null unless the query is left pending. The handle
/// is valid until the callback has returned, the query is cancelled or the resolver is destroyed.
[[nodiscard]] xq_status xq_dns_resolver_start_query(xq_dns_resolver *resolver, xq_str name, xq_dns_type type,
                                                    unsigned options, xq_dns_callback callback, void *user_data,
                                                    xq_dns_async_query **out);

/// Silences a query; queries that joined it are still answered. With `notify`, its callback gets XQ_ECANCELLED now.
/// XQ_EINVALIDOP when it is too late: the callback is on its way, perhaps on another thread.
xq_status xq_dns_resolver_cancel_query(xq_dns_async_query *query, bool notify);

/// Logs servers, cache and pending queries at level 3.
void xq_dns_resolver_dump(xq_dns_resolver *resolver, bool detail);
