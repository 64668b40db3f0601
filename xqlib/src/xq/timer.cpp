/*
 * Keeps timer entries in an array-backed heap and runs the callbacks of those that are due when
 * polled. Scheduling appends a slot and sifts it up; cancelling and firing both go through remove,
 * which refills the hole and hands back the entry's group-lock reference. The array is changed
 * under the heap's lock, but callbacks run and references are dropped outside it. An entry's
 * internal id ties it to its slot and also tells its owner, without the lock, whether it is
 * scheduled.
 */
#include <xq/timer.hpp>

#include <xq/lock_guard.hpp>
#include <xq/pool.hpp>

#include <algorithm>
#include <atomic>
#include <optional>

/// A binary min-heap on the due time. A scheduled entry's internal id is its slot plus one, so cancelling needs no
/// search.
struct xq_timer_heap {
    /// The due time is kept beside the pointer, so that sifting compares without leaving the array.
    struct slot {
        std::chrono::milliseconds due;
        xq_timer_entry *entry;
    };

    /// The creator's pool is not ours to grow from another thread, so the slots have a pool of their own.
    xq_pool *pool = nullptr;
    // The span's size is the capacity; only the first `count` slots are in use.
    std::span<slot> slots;
    std::size_t count = 0;
    unsigned max_per_poll = 64;
    xq_lock *lock = nullptr;
    bool owns_lock = false;
};

namespace {

using slot = xq_timer_heap::slot;
using held_reference = xq::owned<xq_group_lock, xq_group_lock_dec_ref>;

constexpr int not_scheduled = -1;
constexpr std::size_t pool_size = 1024;

/// Written under the heap's lock, but read by owners without it.
std::atomic_ref<int> internal_id(const xq_timer_entry *entry)
{
    return std::atomic_ref<int>{const_cast<xq_timer_entry *>(entry)->internal_id};
}

// Writes slot and internal id together. An item moved without this would leave its entry pointing
// at the wrong slot, and a cancel would miss it.
void place(xq_timer_heap *heap, std::size_t index, slot item)
{
    heap->slots[index] = item;
    internal_id(item.entry).store(static_cast<int>(index) + 1, std::memory_order_relaxed);
}

std::size_t parent_of(std::size_t index)
{
    // Not for index 0, where the subtraction would wrap. Slots 5 and 6 both have parent 2.
    return (index - 1) / 2;
}

// `item` is carried along and written once, when its place is found; until then `index` is a hole
// that later parents move down into. Equal due times do not swap.
void sift_up(xq_timer_heap *heap, std::size_t index, slot item)
{
    for (; index > 0 && item.due < heap->slots[parent_of(index)].due; index = parent_of(index))
        place(heap, index, heap->slots[parent_of(index)]);
    place(heap, index, item);
}

void sift_down(xq_timer_heap *heap, std::size_t index, slot item)
{
    for (std::size_t child = 2 * index + 1; child < heap->count; child = 2 * index + 1) {
        // Picks the earlier child, since the one that moves up becomes the parent of the other.
        if (child + 1 < heap->count && heap->slots[child + 1].due < heap->slots[child].due)
            ++child;
        if (item.due <= heap->slots[child].due)
            break;
        place(heap, index, heap->slots[child]);
        index = child;
    }
    place(heap, index, item);
}

void insert(xq_timer_heap *heap, xq_timer_entry *entry)
{
    // Doubling relies on a capacity of at least one, which xq_timer_heap_create ensures. Entries
    // keep their indices, so their internal ids stay valid.
    if (heap->count == heap->slots.size()) {
        const auto larger = xq::pool_buffer<slot>(heap->pool, 2 * heap->slots.size());
        std::copy(heap->slots.begin(), heap->slots.end(), larger.begin());
        heap->slots = larger;
    }
    sift_up(heap, heap->count++, {entry->due.duration(), entry});
}

/// Returns the reference that the entry held.
held_reference remove(xq_timer_heap *heap, std::size_t index)
{
    xq_timer_entry *entry = heap->slots[index].entry;
    // The last slot fills the hole. If the removed entry was itself the last, index now equals
    // count and nothing has to move.
    const slot last = heap->slots[--heap->count];
    if (index < heap->count) {
        // The last item may come from another branch and be earlier than the hole's parent. With
        // due times 1, 10, 2, 11, 12, 3, 4, removing slot 3 (due 11) puts 4 under 10, so it has to
        // go up to slot 1.
        if (index > 0 && last.due < heap->slots[parent_of(index)].due)
            sift_up(heap, index, last);
        else
            sift_down(heap, index, last);
    }

    xq_group_lock *group_lock = std::exchange(entry->group_lock, nullptr);
    // Stored after the entry's other changes and with release order, so an owner that reads "not
    // scheduled" also sees those changes.
    internal_id(entry).store(not_scheduled, std::memory_order_release);
    return held_reference{group_lock};
}

xq_status schedule(xq_timer_heap *heap, xq_timer_entry *entry, xq_time_val delay, std::optional<int> id,
                   xq_group_lock *group_lock)
{
    if (!heap || !entry || !entry->callback)
        return XQ_EINVAL;
    const xq_time_val due = xq_monotonic_time_get() + delay;

    const xq::lock_guard guard{heap->lock};
    // Checked under the lock, so two threads scheduling the same entry cannot both insert it.
    if (xq_timer_entry_running(entry))
        return XQ_EINVALIDOP;

    entry->due = due;
    insert(heap, entry);
    if (id)
        entry->id = *id;
    entry->group_lock = group_lock;
    // Taken before the lock is released, so no poll can take the entry out before its reference is
    // counted.
    if (group_lock)
        xq_group_lock_add_ref(group_lock);
    return XQ_SUCCESS;
}

int cancel(xq_timer_heap *heap, xq_timer_entry *entry, std::optional<int> id)
{
    if (!heap || !entry)
        return XQ_EINVAL;

    // Dropped after the unlock: it may be the last reference, which frees the entry and runs destroy handlers.
    held_reference reference;
    const xq::lock_guard guard{heap->lock};
    // Done even if the entry has already left the heap: with id 0 this is what makes
    // xq_timer_entry_claim turn away a callback that is on its way.
    if (id)
        entry->id = *id;

    // An unscheduled entry has -1, which becomes a huge index and fails the range check. The
    // pointer comparison catches an entry whose id refers to a slot in another heap.
    const auto index = static_cast<std::size_t>(internal_id(entry).load(std::memory_order_relaxed) - 1);
    if (index >= heap->count || heap->slots[index].entry != entry)
        return 0;
    reference = remove(heap, index);
    return 1;
}

/// Called with the heap's lock held.
void fire_earliest(xq_timer_heap *heap)
{
    xq_timer_entry *entry = heap->slots.front().entry;
    const xq_timer_heap_callback callback = entry->callback;
    // Taken out before the callback runs, so that the callback can schedule the same entry again.
    auto reference = remove(heap, 0);

    const xq::unlock_guard unlocked{heap->lock};
    if (callback)
        callback(heap, entry);
    // Dropped by hand while still unlocked. Left to the end of the scope, it would go after
    // `unlocked` had taken the lock again.
    reference.reset();
}

} // namespace

xq_status xq_timer_heap_create(xq_pool *pool, std::size_t count, xq_timer_heap **out)
{
    if (!pool || !out)
        return XQ_EINVAL;

    // Created first, so that a failure returns before anything is taken from the caller's pool.
    xq::owned_pool slots_pool{xq_pool_create(pool->factory, "timers%p", pool_size, pool_size)};
    if (!slots_pool)
        return XQ_ENOMEM;

    auto *heap = xq::pool_new<xq_timer_heap>(pool);
    heap->slots = xq::pool_buffer<slot>(slots_pool.get(), std::max<std::size_t>(count, 1));
    heap->pool = slots_pool.release();
    *out = heap;
    return XQ_SUCCESS;
}

void xq_timer_heap_destroy(xq_timer_heap *heap)
{
    xq_timer_heap_set_lock(heap, nullptr, false);
    heap->count = 0;
    heap->slots = {};
    xq_pool_release(std::exchange(heap->pool, nullptr));
}

void xq_timer_heap_set_lock(xq_timer_heap *heap, xq_lock *lock, bool owned)
{
    // The lock is exchanged without being held, so no other thread may be using the heap
    // meanwhile.
    if (heap->owns_lock)
        xq_lock_destroy(heap->lock);
    heap->lock = lock;
    heap->owns_lock = owned;
}

unsigned xq_timer_heap_set_max_per_poll(xq_timer_heap *heap, unsigned count)
{
    const xq::lock_guard guard{heap->lock};
    return std::exchange(heap->max_per_poll, count);
}

// Overwrites the heap's own fields too, so the entry must not be scheduled: its slot would remain
// in the heap while the entry says otherwise.
void xq_timer_entry_init(xq_timer_entry *entry, int id, void *user_data, xq_timer_heap_callback callback)
{
    *entry = {.user_data = user_data, .id = id, .callback = callback};
}

bool xq_timer_entry_running(const xq_timer_entry *entry)
{
    return internal_id(entry).load(std::memory_order_acquire) > 0;
}

int xq_timer_entry_claim(xq_timer_entry *entry)
{
    return xq_timer_entry_running(entry) ? 0 : std::exchange(entry->id, 0);
}

xq_status xq_timer_heap_schedule(xq_timer_heap *heap, xq_timer_entry *entry, xq_time_val delay)
{
    return schedule(heap, entry, delay, std::nullopt, nullptr);
}

xq_status xq_timer_heap_schedule_with_group_lock(xq_timer_heap *heap, xq_timer_entry *entry, xq_time_val delay, int id,
                                                 xq_group_lock *group_lock)
{
    return schedule(heap, entry, delay, id, group_lock);
}

int xq_timer_heap_cancel(xq_timer_heap *heap, xq_timer_entry *entry)
{
    return cancel(heap, entry, std::nullopt);
}

int xq_timer_heap_cancel_if_active(xq_timer_heap *heap, xq_timer_entry *entry, int id)
{
    return cancel(heap, entry, id);
}

unsigned xq_timer_heap_poll(xq_timer_heap *heap, xq_time_val *next_delay)
{
    if (!heap)
        return 0;

    const xq::lock_guard guard{heap->lock};
    // Read once for the whole poll. A callback that schedules again with no delay can still be due
    // within the same millisecond, and then max_per_poll ends the loop.
    const std::chrono::milliseconds now = xq_monotonic_time_get().duration();
    unsigned fired = 0;
    for (; heap->count > 0 && heap->slots.front().due <= now && fired < heap->max_per_poll; ++fired)
        fire_earliest(heap);

    if (next_delay)
        *next_delay = heap->count == 0 ? XQ_TIMER_NO_DELAY_LIMIT : std::max(heap->slots.front().due, now) - now;
    return fired;
}

std::size_t xq_timer_heap_count(xq_timer_heap *heap)
{
    const xq::lock_guard guard{heap->lock};
    return heap->count;
}
