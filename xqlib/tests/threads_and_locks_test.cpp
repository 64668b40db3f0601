#include <tests/support/runtime.hpp>
#include <tests/support/wait.hpp>
#include <xq/lock_guard.hpp>
#include <xq/thread.hpp>

#include <future>

namespace {

using namespace xq::test;

template <class Function>
auto on_another_thread(Function function)
{
    return std::async(std::launch::async, function).get();
}

class Threads : public testing::Test {
protected:
    runtime started;
    xq_pool *pool = started.pool();
};

TEST_F(Threads, AThreadHasItsRecordAndWaitsToBeResumed)
{
    std::atomic<bool> ran = false;
    const auto body = [](void *flag) {
        EXPECT_STREQ(xq_thread_get_name(xq_thread_current()), "media%s");
        EXPECT_EQ(xq_thread_join(xq_thread_current()), XQ_ECANCELLED);
        *static_cast<std::atomic<bool> *>(flag) = true;
        return 0;
    };
    xq_thread *thread = nullptr;
    EXPECT_EQ(xq_thread_create(pool, nullptr, nullptr, nullptr, 0, 0, &thread), XQ_EINVAL);
    ASSERT_OK(xq_thread_create(pool, "media%s", body, &ran, 0, XQ_THREAD_SUSPENDED, &thread));

    EXPECT_OK(xq_thread_set_prio(thread, 15));
    EXPECT_EQ(xq_thread_set_prio(thread, 16), XQ_EINVAL);
    EXPECT_FALSE(ran);
    EXPECT_OK(xq_thread_resume(thread));
    EXPECT_OK(xq_thread_join(thread));
    EXPECT_OK(xq_thread_destroy(thread));
    EXPECT_TRUE(ran);
}

TEST_F(Threads, AMutexIsRecursive)
{
    xq_mutex *mutex = nullptr;
    ASSERT_OK(xq_mutex_create_simple(pool, nullptr, &mutex));
    const auto is_free = [&] { return on_another_thread([&] { return bool{xq::lock_guard{mutex, xq::try_lock}}; }); };

    xq::lock_guard outer{mutex};
    xq::lock_guard{mutex}.unlock();
    EXPECT_FALSE(is_free());
    outer.unlock();
    EXPECT_TRUE(is_free());
    EXPECT_OK(xq_mutex_destroy(mutex));
}

TEST_F(Threads, ASemaphoreKeepsItsMaximum)
{
    xq_semaphore *semaphore = nullptr;
    ASSERT_OK(xq_sem_create(pool, nullptr, 0, 1, &semaphore));
    EXPECT_OK(xq_sem_post(semaphore));
    EXPECT_NE(xq_sem_post(semaphore), XQ_SUCCESS);
    EXPECT_OK(xq_sem_trywait(semaphore));
    EXPECT_EQ(xq_sem_trywait(semaphore), XQ_ETIMEDOUT);
    EXPECT_OK(xq_sem_destroy(semaphore));
}

TEST_F(Threads, ReadersPassAWaitingWriter)
{
    xq_rwmutex *mutex = nullptr;
    ASSERT_OK(xq_rwmutex_create(pool, nullptr, &mutex));
    std::future<void> writer;
    {
        const xq::read_guard first{mutex};
        writer = std::async(std::launch::async, [&] { const xq::write_guard guard{mutex}; });
        EXPECT_EQ(writer.wait_for(std::chrono::milliseconds{50}), std::future_status::timeout);
        const xq::read_guard again{mutex};
    }
    EXPECT_EQ(writer.wait_for(patience), std::future_status::ready);
    EXPECT_OK(xq_rwmutex_destroy(mutex));
}

TEST_F(Threads, AGroupGoesWithItsLastReference)
{
    static std::string order;
    static xq_group_lock *lock;
    order.clear();
    xq_pool *member_pool = xq_pool_create(started.factory(), "member", 512, 0);
    const auto release_member = [](void *member) {
        order += 'a';
        xq_pool_release(static_cast<xq_pool *>(member));
    };
    const auto lock_once_more = [](void *) {
        const xq::lock_guard guard{lock};
        order += 'b';
    };
    ASSERT_OK(xq_group_lock_create_with_handler(member_pool, member_pool, release_member, &lock));
    EXPECT_OK(xq_group_lock_add_handler(lock, nullptr, lock_once_more));
    EXPECT_EQ(xq_group_lock_get_ref(lock), 0);

    xq::lock_guard guard{lock};
    EXPECT_EQ(on_another_thread([] { return xq_group_lock_tryacquire(lock); }), XQ_EUNKNOWN);
    {
        const xq::unlock_guard unlocked{lock};
        EXPECT_EQ(xq_group_lock_get_ref(lock), 1);
    }
    EXPECT_EQ(order, "");
    EXPECT_EQ(guard.unlock(), XQ_EGONE);
    EXPECT_EQ(order, "ab");
}

TEST_F(Threads, AGroupReferenceIsTakenOverAndGivenUpEarly)
{
    static bool gone;
    gone = false;
    xq_pool *member_pool = xq_pool_create(started.factory(), "member", 512, 0);
    const auto release_member = [](void *member) {
        gone = true;
        xq_pool_release(static_cast<xq_pool *>(member));
    };
    xq_group_lock *lock = nullptr;
    ASSERT_OK(xq_group_lock_create_with_handler(member_pool, member_pool, release_member, &lock));
    const xq::group_ref creator{lock};

    xq_group_lock_add_ref(lock);
    {
        // Adopting adds nothing, and the adopter drops what it took over.
        const xq::group_ref adopted = xq::group_ref::adopt(lock);
        EXPECT_EQ(xq_group_lock_get_ref(lock), 2);
    }
    EXPECT_EQ(xq_group_lock_get_ref(lock), 1);
    EXPECT_FALSE(xq::group_ref::adopt(nullptr));

    xq::group_ref early{lock};
    early.reset();
    EXPECT_FALSE(early);
    EXPECT_EQ(xq_group_lock_get_ref(lock), 1);

    // A slot holds one reference however often it is filled, and gives it up once.
    xq::group_ref_slot slot;
    slot.hold(lock);
    slot.hold(lock);
    EXPECT_EQ(xq_group_lock_get_ref(lock), 2);
    slot.hold(xq::group_ref{lock});
    EXPECT_EQ(xq_group_lock_get_ref(lock), 2);
    {
        const xq::group_ref taken = slot.take();
        EXPECT_FALSE(slot);
        EXPECT_EQ(xq_group_lock_get_ref(lock), 2);
    }
    slot.hold(lock);
    slot.drop();
    slot.drop();
    EXPECT_EQ(xq_group_lock_get_ref(lock), 1);
    EXPECT_FALSE(gone);
}

} // namespace
