// The resolver's memory of answers and failures. Used under the resolver's lock.
#pragma once

#include <xq/hash.hpp>
#include <xq/pool.hpp>
#include <xq/time.hpp>
#include <xqlib-util/dns/query_key_internal.hpp>

namespace xq::dns {

/// Lies in a pool of its own, which goes with the last reference. The cache holds one while the entry is in it.
struct cache_entry {
    xq_pool *pool = nullptr;
    query_key key;
    xq_hash_entry link;
    /// On the monotonic clock.
    xq_time_val expiry;
    /// Questions and answers only.
    const xq_dns_parsed_packet *response = nullptr;
    unsigned references = 1;
};

void release_cache_entry(cache_entry *entry);

/// Keeps an entry alive while the lock is let go for a callback, whatever becomes of the cache meanwhile.
using cache_entry_ref = owned<cache_entry, release_cache_entry>;

class cache {
public:
    cache(xq_pool *pool, unsigned table_size) : factory_{pool->factory}, entries_{xq_hash_create(pool, table_size)} {}

    /// Null when there is no entry or it has expired.
    cache_entry_ref find(const query_key &key);

    /// Replaces the key's entry, for the response's own lifetime but at most `max_ttl`, and drops all expired ones.
    void store(const query_key &key, const xq_dns_parsed_packet &response, std::chrono::seconds max_ttl);

    void clear();
    void dump(const char *sender, bool detail) const;

private:
    void remove(cache_entry *entry);

    xq_pool_factory *factory_;
    xq_hash_table *entries_;
};

} // namespace xq::dns
