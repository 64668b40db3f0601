// The table in which the transaction layer and the UA layer find their objects, from any thread.
#pragma once

#include <xq/hash.hpp>
#include <xq/lock_guard.hpp>
#include <xq/pool.hpp>

#include <vector>

namespace xqsip {

/// Keys are compared in any letter case. Each object has a `table_entry`, and memory that lasts as long as the group
/// lock `Lifetime`. An object is handed out with a reference to that, so its own lock can be awaited when the table's
/// mutex has been released. The mutex is therefore safe to take under any lock.
///
/// It is opened and closed while no other thread runs. Closed, it is empty.
template <class Object, xq_group_lock *Object::*Lifetime>
class shared_table {
public:
    /// An object, or null, that was in the table a moment ago.
    struct found {
        explicit found(Object *entry) : object{entry}, lifetime{entry ? entry->*Lifetime : nullptr} {}

        Object *object;
        xq::group_ref lifetime;
    };

    /// Takes the pool over.
    [[nodiscard]] xq_status open(xq::owned_pool pool, const char *mutex_name, unsigned size)
    {
        if (!pool)
            return XQ_ENOMEM;
        XQ_TRY(xq_mutex_create(pool.get(), mutex_name, XQ_MUTEX_RECURSE, &mutex_));
        table_ = xq_hash_create(pool.get(), size);
        pool_ = pool.release();
        return XQ_SUCCESS;
    }

    void close()
    {
        xq_mutex_destroy(mutex_);
        xq_pool_release(pool_);
        *this = {};
    }

    /// The key must last until the object is erased. False when it is taken.
    [[nodiscard]] bool insert(xq_str key, Object *object)
    {
        xq::lock_guard guard{mutex_};
        std::uint32_t hash = 0;
        if (xq_hash_get_lower(table_, key, &hash))
            return false;
        xq_hash_set_no_pool_lower(table_, key, hash, &object->table_entry, object);
        return true;
    }

    void erase(const Object *object)
    {
        xq::lock_guard guard{mutex_};
        if (table_)
            xq_hash_set_no_pool_lower(table_, object->table_entry.key, object->table_entry.hash, nullptr, nullptr);
    }

    found find(xq_str key) const
    {
        xq::lock_guard guard{mutex_};
        return found{table_ ? static_cast<Object *>(xq_hash_get_lower(table_, key)) : nullptr};
    }

    std::vector<found> all() const
    {
        std::vector<found> objects;
        xq::lock_guard guard{mutex_};
        if (table_)
            xq::hash_for_each<Object>(table_, [&](Object *object) { objects.emplace_back(object); });
        return objects;
    }

    unsigned size() const
    {
        xq::lock_guard guard{mutex_};
        return table_ ? xq_hash_count(table_) : 0;
    }

private:
    xq_pool *pool_ = nullptr;
    xq_mutex *mutex_ = nullptr;
    xq_hash_table *table_ = nullptr;
};

} // namespace xqsip
