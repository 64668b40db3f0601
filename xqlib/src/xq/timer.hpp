// The timer heap. Timed objects embed an entry; whoever polls the heap runs the callbacks of the entries that are due.
//
// The heap's lock is a leaf: it is never held during a callback or while a reference is dropped. So a cancel can come
// too late, after another thread has taken the entry out to run it. An owner deals with that by scheduling with its
// group lock, which keeps it alive, and by starting its callback with
//
//     xq::lock_guard guard{owner->group_lock};
//     if (!xq_timer_entry_claim(entry))
//         return;
#pragma once

#include <xq/group_lock.hpp>
#include <xq/time.hpp>

struct xq_pool;
struct xq_timer_entry;
struct xq_timer_heap;

using xq_timer_heap_callback = void (*)(xq_timer_heap *heap, xq_timer_entry *entry);

struct xq_timer_entry {
    void *user_data = nullptr;
    /// The owner's, to tell its timers apart; by convention 0 while the timer is not wanted.
    int id = 0;
    xq_timer_heap_callback callback = nullptr;

    // The heap's.
    int internal_id = -1;
    xq_time_val due;
    xq_group_lock *group_lock = nullptr;
};

/// The next delay of a heap with nothing scheduled.
inline constexpr xq_time_val XQ_TIMER_NO_DELAY_LIMIT{0x7fffffff, 0x7fffffff};

/// A heap with room for `count` entries, which grows when it must. It has no lock until it is given one.
[[nodiscard]] xq_status xq_timer_heap_create(xq_pool *pool, std::size_t count, xq_timer_heap **out);
/// Leaves entries that are still scheduled alone, and the references that they hold.
void xq_timer_heap_destroy(xq_timer_heap *heap);
void xq_timer_heap_set_lock(xq_timer_heap *heap, xq_lock *lock, bool owned);
/// Returns the old maximum, which starts at 64.
unsigned xq_timer_heap_set_max_per_poll(xq_timer_heap *heap, unsigned count);

void xq_timer_entry_init(xq_timer_entry *entry, int id, void *user_data, xq_timer_heap_callback callback);
/// Whether the entry is in a heap. It no longer is when its callback runs.
bool xq_timer_entry_running(const xq_timer_entry *entry);

/// For a callback, under its owner's lock: returns the entry's id and sets that to 0. It returns 0 instead, changing
/// nothing, when the entry has been cancelled (with id 0) or scheduled anew since the heap took it out.
int xq_timer_entry_claim(xq_timer_entry *entry);

/// XQ_EINVALIDOP for an entry that is scheduled already.
xq_status xq_timer_heap_schedule(xq_timer_heap *heap, xq_timer_entry *entry, xq_time_val delay);
/// Also sets the entry's id, and holds a reference to the group lock (which may be null) until the callback has
/// returned or the entry is cancelled.
xq_status xq_timer_heap_schedule_with_group_lock(xq_timer_heap *heap, xq_timer_entry *entry, xq_time_val delay, int id,
                                                 xq_group_lock *group_lock);

/// Returns 1 when the entry was scheduled, else 0; XQ_EINVAL for a missing argument.
int xq_timer_heap_cancel(xq_timer_heap *heap, xq_timer_entry *entry);
/// Also sets the entry's id, scheduled or not.
int xq_timer_heap_cancel_if_active(xq_timer_heap *heap, xq_timer_entry *entry, int id);

/// Runs the callbacks that are due, up to the maximum, and returns how many. `next_delay` may be null.
unsigned xq_timer_heap_poll(xq_timer_heap *heap, xq_time_val *next_delay);

/// How many entries are scheduled.
std::size_t xq_timer_heap_count(xq_timer_heap *heap);
