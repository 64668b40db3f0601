#include <xq/hash.hpp>

#include <xq/pool.hpp>

#include <algorithm>
#include <bit>

struct xq_hash_table {
    std::span<xq_hash_entry *> buckets;
    unsigned count = 0;
};

namespace {

constexpr std::uint32_t multiplier = 33;
constexpr unsigned min_buckets = 16;

enum class letter_case { exact, ignored };

/// The link that points to the key's entry, or else the null one at the end of its chain. Fills in a hash of 0.
xq_hash_entry **find_link(const xq_hash_table *table, xq_str key, std::uint32_t &hash, letter_case match)
{
    if (hash == 0)
        hash = match == letter_case::exact ? xq_hash_calc(0, key) : xq_hash_calc_lower(0, key);

    xq_hash_entry **link = &table->buckets[hash & (table->buckets.size() - 1)];
    for (; *link; link = &(*link)->next) {
        const xq_hash_entry &entry = **link;
        if (entry.hash == hash && (match == letter_case::exact ? entry.key == key : xq::iequals(entry.key, key)))
            break;
    }
    return link;
}

void *get(const xq_hash_table *table, xq_str key, std::uint32_t *hash, letter_case match)
{
    std::uint32_t computed = 0;
    const xq_hash_entry *entry = *find_link(table, key, hash ? *hash : computed, match);
    return entry ? entry->value : nullptr;
}

/// A new entry is `storage` when there is one, else it and its key come from the pool.
void set(xq_pool *pool, xq_hash_entry *storage, xq_hash_table *table, xq_str key, std::uint32_t hash, void *value,
         letter_case match)
{
    xq_hash_entry **link = find_link(table, key, hash, match);
    if (*link && value) {
        (*link)->value = value;
    } else if (*link) {
        *link = (*link)->next;
        --table->count;
    } else if (value) {
        *link = storage ? storage : xq::pool_new<xq_hash_entry>(pool);
        **link = {.key = storage ? key : xq_str_dup(pool, key), .hash = hash, .value = value};
        ++table->count;
    }
}

} // namespace

xq_hash_table *xq_hash_create(xq_pool *pool, unsigned size)
{
    const std::size_t bucket_count = std::bit_ceil<std::size_t>(std::max(size, min_buckets));
    return xq::pool_new<xq_hash_table>(pool, xq::pool_array<xq_hash_entry *>(pool, bucket_count));
}

std::uint32_t xq_hash_calc(std::uint32_t hash, xq_str key)
{
    for (const char c : key)
        hash = hash * multiplier + static_cast<unsigned char>(c);
    return hash;
}

std::uint32_t xq_hash_calc_lower(std::uint32_t hash, xq_str key, std::span<char> lowered)
{
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char c = xq::to_lower(key[i]);
        if (i < lowered.size())
            lowered[i] = c;
        hash = hash * multiplier + static_cast<unsigned char>(c);
    }
    return hash;
}

void *xq_hash_get(const xq_hash_table *table, xq_str key, std::uint32_t *hash)
{
    return get(table, key, hash, letter_case::exact);
}

void *xq_hash_get_lower(const xq_hash_table *table, xq_str key, std::uint32_t *hash)
{
    return get(table, key, hash, letter_case::ignored);
}

void xq_hash_set(xq_pool *pool, xq_hash_table *table, xq_str key, std::uint32_t hash, void *value)
{
    set(pool, nullptr, table, key, hash, value, letter_case::exact);
}

void xq_hash_set_lower(xq_pool *pool, xq_hash_table *table, xq_str key, std::uint32_t hash, void *value)
{
    set(pool, nullptr, table, key, hash, value, letter_case::ignored);
}

void xq_hash_set_no_pool(xq_hash_table *table, xq_str key, std::uint32_t hash, xq_hash_entry *entry, void *value)
{
    set(nullptr, entry, table, key, hash, value, letter_case::exact);
}

void xq_hash_set_no_pool_lower(xq_hash_table *table, xq_str key, std::uint32_t hash, xq_hash_entry *entry, void *value)
{
    set(nullptr, entry, table, key, hash, value, letter_case::ignored);
}

unsigned xq_hash_count(const xq_hash_table *table)
{
    return table->count;
}

xq_hash_iterator *xq_hash_first(const xq_hash_table *table, xq_hash_iterator *iterator)
{
    *iterator = {.next = table->buckets.front()};
    return xq_hash_next(table, iterator);
}

xq_hash_iterator *xq_hash_next(const xq_hash_table *table, xq_hash_iterator *iterator)
{
    while (!iterator->next) {
        if (++iterator->bucket >= table->buckets.size())
            return nullptr;
        iterator->next = table->buckets[iterator->bucket];
    }
    iterator->entry = iterator->next;
    iterator->next = iterator->entry->next;
    return iterator;
}

void *xq_hash_iterator_value(const xq_hash_iterator *iterator)
{
    return iterator->entry->value;
}
