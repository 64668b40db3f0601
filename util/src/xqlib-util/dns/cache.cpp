/*
 * Keeps copies of responses in a hash table until they expire. The table holds one reference to an
 * entry and a successful find hands out another; releasing the last one frees the entry's pool.
 * Expired entries go when a find meets them or when something is stored. The count is a plain
 * integer, so calls and releases must not overlap.
 */
#include <xqlib-util/dns/cache_internal.hpp>

#include <xq/log.hpp>

namespace xq::dns {

namespace {

constexpr std::chrono::seconds failure_ttl{60};

std::chrono::seconds lifetime_of(const xq_dns_parsed_packet &response)
{
    if (response.status() != XQ_SUCCESS || response.answers.empty())
        return failure_ttl;

    // The whole response is only as fresh as its shortest-lived answer: TTLs of 300 and 60 give 60
    // seconds.
    std::uint32_t shortest = response.answers.front().ttl;
    for (const xq_dns_parsed_rr &answer : response.answers)
        shortest = std::min(shortest, answer.ttl);
    return std::chrono::seconds{shortest};
}

} // namespace

void release_cache_entry(cache_entry *entry)
{
    if (--entry->references == 0)
        xq_pool_release(entry->pool);
}

cache_entry_ref cache::find(const query_key &key)
{
    auto *entry = static_cast<cache_entry *>(xq_hash_get(entries_, key.bytes()));
    if (!entry)
        return {};
    if (entry->expiry <= xq_monotonic_time_get()) {
        remove(entry);
        return {};
    }
    ++entry->references;
    return cache_entry_ref{entry};
}

void cache::store(const query_key &key, const xq_dns_parsed_packet &response, std::chrono::seconds max_ttl)
{
    const xq_time_val now = xq_monotonic_time_get();
    hash_for_each<cache_entry>(entries_, [&](cache_entry *entry) {
        if (entry->expiry <= now || entry->key.bytes() == key.bytes())
            remove(entry);
    });

    const std::chrono::seconds ttl = std::min(lifetime_of(response), max_ttl);
    // A lifetime of zero means not to keep the response. The key's old entry is gone by now all
    // the same.
    if (ttl == std::chrono::seconds::zero())
        return;
    owned_pool pool{xq_pool_create(factory_, "dnscache", 512, 256)};
    if (!pool)
        return;

    auto *entry = pool_new<cache_entry>(pool.get());
    entry->key = key;
    entry->expiry = now + ttl;
    entry->response = xq_dns_packet_dup(pool.get(), response, XQ_DNS_NO_AUTHORITY | XQ_DNS_NO_ADDITIONAL);
    // Ownership passes only once the copy is made; if copying throws, `pool` still frees
    // everything.
    entry->pool = pool.release();
    xq_hash_set_no_pool(entries_, entry->key.bytes(), 0, &entry->link, entry);
}

void cache::clear()
{
    hash_for_each<cache_entry>(entries_, [this](cache_entry *entry) { remove(entry); });
}

void cache::dump(const char *sender, bool detail) const
{
    XQ_LOG(3, sender, "  Nb. of cached responses: %u", xq_hash_count(entries_));
    if (detail)
        hash_for_each<cache_entry>(entries_, [sender](const cache_entry *entry) { entry->key.dump(sender); });
}

void cache::remove(cache_entry *entry)
{
    // Unlinking comes first, because the key and the link lie in the memory that the release may
    // free.
    xq_hash_set_no_pool(entries_, entry->key.bytes(), 0, nullptr, nullptr);
    release_cache_entry(entry);
}

} // namespace xq::dns
