// A chained hash table from byte strings to pointers. It has no lock and never resizes. Binary keys go through
// xq::as_str. A table is used either with the plain functions or with the "lower" ones, which ignore letter case.
#pragma once

#include <xq/str.hpp>

struct xq_hash_table;

/// What an object embeds to enter a table without an allocation.
struct xq_hash_entry {
    xq_hash_entry *next = nullptr;
    xq_str key;
    std::uint32_t hash = 0;
    void *value = nullptr;
};

struct xq_hash_iterator {
    std::uint32_t bucket = 0;
    xq_hash_entry *entry = nullptr;
    xq_hash_entry *next = nullptr;
};

/// The bucket count is `size` rounded up to a power of two, at least 16.
[[nodiscard]] xq_hash_table *xq_hash_create(xq_pool *pool, unsigned size);

/// Continues a hash (0 for a fresh one) over the key.
std::uint32_t xq_hash_calc(std::uint32_t hash, xq_str key);
/// The same over the lower-cased key, which is also written to `lowered` as far as that reaches.
std::uint32_t xq_hash_calc_lower(std::uint32_t hash, xq_str key, std::span<char> lowered = {});

/// The key's value, or null. A non-zero `*hash` is trusted to be the key's; a zero one is filled in.
void *xq_hash_get(const xq_hash_table *table, xq_str key, std::uint32_t *hash = nullptr);
void *xq_hash_get_lower(const xq_hash_table *table, xq_str key, std::uint32_t *hash = nullptr);

/// Inserts, replaces the value, or with a null value removes. A new entry and a copy of its key come from the pool.
/// A `hash` of 0 is computed.
void xq_hash_set(xq_pool *pool, xq_hash_table *table, xq_str key, std::uint32_t hash, void *value);
void xq_hash_set_lower(xq_pool *pool, xq_hash_table *table, xq_str key, std::uint32_t hash, void *value);

/// The same with the caller's entry (null for a removal) and key, which must stay until they are removed. Replacing a
/// value keeps the first entry and key.
void xq_hash_set_no_pool(xq_hash_table *table, xq_str key, std::uint32_t hash, xq_hash_entry *entry, void *value);
void xq_hash_set_no_pool_lower(xq_hash_table *table, xq_str key, std::uint32_t hash, xq_hash_entry *entry, void *value);

unsigned xq_hash_count(const xq_hash_table *table);

/// Each returns the iterator, or null at the end. The entry that it stands on may be removed and freed.
xq_hash_iterator *xq_hash_first(const xq_hash_table *table, xq_hash_iterator *iterator);
xq_hash_iterator *xq_hash_next(const xq_hash_table *table, xq_hash_iterator *iterator);
void *xq_hash_iterator_value(const xq_hash_iterator *iterator);

namespace xq {

/// Calls `visit(Value *)` for each value; it may remove and free the one that it is given.
template <class Value, class Visit>
void hash_for_each(const xq_hash_table *table, Visit &&visit)
{
    xq_hash_iterator storage;
    for (auto *at = xq_hash_first(table, &storage); at; at = xq_hash_next(table, at))
        visit(static_cast<Value *>(xq_hash_iterator_value(at)));
}

} // namespace xq
