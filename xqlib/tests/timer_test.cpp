#include <tests/support/runtime.hpp>
#include <tests/support/steering.hpp>
#include <xq/random.hpp>
#include <xq/timer.hpp>

#include <algorithm>
#include <thread>

namespace {

using namespace xq::test;
using namespace std::chrono_literals;

class Timer : public testing::Test {
protected:
    Timer()
    {
        xq_lock *lock = nullptr;
        EXPECT_OK(xq_timer_heap_create(started.pool(), 0, &heap));
        EXPECT_OK(xq_lock_create_recursive_mutex(started.pool(), nullptr, &lock));
        xq_timer_heap_set_lock(heap, lock, true);
    }

    ~Timer() override { xq_timer_heap_destroy(heap); }

    xq_timer_entry make_entry(int id = 0)
    {
        const auto note = [](xq_timer_heap *, xq_timer_entry *entry) {
            static_cast<Timer *>(entry->user_data)->fired.push_back(entry->id);
        };
        return {.user_data = this, .id = id, .callback = note};
    }

    runtime started;
    steered_clock clock;
    xq_timer_heap *heap = nullptr;
    std::vector<int> fired;
};

TEST_F(Timer, FiresWhatIsLeftInOrder)
{
    std::vector<xq_timer_entry> entries(1000);
    for (xq_timer_entry &entry : entries) {
        entry = make_entry(xq_rand() % 500);
        ASSERT_OK(xq_timer_heap_schedule(heap, &entry, std::chrono::milliseconds{entry.id}));
    }

    std::vector<int> expected;
    for (xq_timer_entry &entry : entries) {
        if (xq_rand() % 3 == 0)
            EXPECT_EQ(xq_timer_heap_cancel(heap, &entry), 1);
        else
            expected.push_back(entry.id);
    }
    std::sort(expected.begin(), expected.end());

    clock.advance(500ms);
    while (xq_timer_heap_poll(heap, nullptr) > 0) {
    }
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(xq_timer_heap_cancel(heap, &entries[0]), 0);
}

TEST_F(Timer, APollIsBoundedAndTellsTheNextDelay)
{
    xq_timer_entry entries[] = {make_entry(), make_entry(), make_entry()};
    for (xq_timer_entry &entry : entries)
        ASSERT_OK(xq_timer_heap_schedule(heap, &entry, 250ms));
    EXPECT_EQ(xq_timer_heap_set_max_per_poll(heap, 2), 64u);

    const auto poll = [&] {
        xq_time_val next;
        const unsigned count = xq_timer_heap_poll(heap, &next);
        return std::pair{count, next.duration()};
    };
    EXPECT_EQ(poll(), std::pair(0u, 250ms));
    clock.advance(1s);
    EXPECT_EQ(poll(), std::pair(2u, 0ms));
    EXPECT_EQ(poll(), std::pair(1u, XQ_TIMER_NO_DELAY_LIMIT.duration()));
}

TEST_F(Timer, TwoThreadsCannotBothScheduleOneEntry)
{
    xq_timer_entry entry = make_entry();
    std::atomic<int> balance = 0;
    const auto race = [&] {
        for (int i = 0; i < 5000; ++i) {
            balance += xq_timer_heap_schedule(heap, &entry, 1s) == XQ_SUCCESS;
            balance -= xq_timer_heap_cancel(heap, &entry);
        }
    };
    std::thread other{race};
    race();
    other.join();
    EXPECT_EQ(balance, 0);
    EXPECT_EQ(xq_timer_heap_count(heap), 0u);
}

TEST_F(Timer, CancellingMayFreeTheEntry)
{
    auto *entry = new xq_timer_entry{make_entry()};
    const auto free_entry = [](void *member) { delete static_cast<xq_timer_entry *>(member); };
    xq_group_lock *lock = nullptr;
    ASSERT_OK(xq_group_lock_create_with_handler(started.pool(), entry, free_entry, &lock));
    ASSERT_OK(xq_timer_heap_schedule_with_group_lock(heap, entry, 1s, 7, lock));
    EXPECT_EQ(xq_timer_entry_claim(entry), 0);
    EXPECT_EQ(xq_timer_heap_cancel_if_active(heap, entry, 0), 1);
}

} // namespace
