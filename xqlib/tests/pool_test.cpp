/*
 * Checks memory pools and the caching factory behind them by comparing sizes, addresses and log
 * text after each step. The fixture sets up one cache per test with a limit of 100,000 bytes, and
 * pools made by `create` return to it when their owner goes out of scope.
 */
#include <tests/support/log_capture.hpp>
#include <tests/support/runtime.hpp>
#include <xq/caching_pool.hpp>
#include <xq/text_writer.hpp>

namespace {

using namespace xq::test;

class Pool : public testing::Test {
protected:
    Pool() { EXPECT_OK(xq_caching_pool_init(&cache, nullptr, 100'000)); }
    ~Pool() override { xq_caching_pool_destroy(&cache); }

    xq::owned_pool create(std::size_t size, std::size_t increment, xq_pool_callback callback = nullptr)
    {
        return xq::owned_pool{xq_pool_create(&cache, "pool", size, increment, callback)};
    }

    runtime started;
    xq_caching_pool cache;
};

TEST_F(Pool, GrowsByWholeIncrementsAndShrinksOnReset)
{
    const auto pool = create(512, 1024);
    void *small = xq_pool_alloc(pool.get(), 5);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(small) % alignof(std::max_align_t), 0u);
    // Five bytes are rounded up to one alignment unit.
    EXPECT_EQ(xq_pool_get_used_size(pool.get()), XQ_POOL_OVERHEAD + XQ_POOL_ALIGNMENT);

    // Two increments would be exactly 2048 bytes and leave no room for bookkeeping, so the pool
    // grows by three: 512 + 3072 = 3584.
    std::memset(xq_pool_alloc(pool.get(), 2048), 1, 2048);
    EXPECT_EQ(xq_pool_get_capacity(pool.get()), 512 + 3 * 1024u);
    EXPECT_EQ(cache.used_size, 512 + 3 * 1024u);

    xq_pool_reset(pool.get());
    EXPECT_EQ(xq_pool_get_capacity(pool.get()), 512u);
    EXPECT_EQ(xq_pool_get_used_size(pool.get()), XQ_POOL_OVERHEAD);
    // After the reset the pool starts again at the address it first handed out.
    EXPECT_EQ(xq_pool_alloc(pool.get(), 1), small);
    EXPECT_EQ(cache.peak_used_size, 512 + 3 * 1024u);
}

TEST_F(Pool, RefusesWhatItCannotMeet)
{
    static int refusals;
    refusals = 0;
    const auto count_refusal = [](xq_pool *, std::size_t) { ++refusals; };
    const auto growing = create(512, 512, count_refusal);
    const auto fixed = create(512, 0, count_refusal);

    // The 512 bytes include the pool's own overhead, so a request for 512 does not fit, and an
    // increment of 0 forbids growth.
    EXPECT_FALSE(xq_pool_alloc(fixed.get(), 512));
    EXPECT_FALSE(xq_pool_alloc(growing.get(), SIZE_MAX));
    // Rounding up or adding overhead would wrap around at these sizes. In the calloc below, the
    // 64-bit product would wrap to just 8.
    EXPECT_FALSE(xq_pool_alloc(growing.get(), SIZE_MAX - 600));
    EXPECT_FALSE(xq_pool_calloc(growing.get(), SIZE_MAX / 8 + 2, 8));
    EXPECT_EQ(refusals, 4);
    EXPECT_EQ(xq_pool_get_used_size(growing.get()), XQ_POOL_OVERHEAD);

    EXPECT_FALSE(xq_pool_create_int(&cache, "tiny", XQ_POOL_OVERHEAD - 1, 0, nullptr));
    // Here the 64 bytes are all usable, the overhead comes on top. With no callback given, the
    // refusal is an exception.
    xq::stack_pool<64> scratch{"scratch"};
    EXPECT_TRUE(xq_pool_alloc(scratch.get(), 64));
    EXPECT_THROW(static_cast<void>(xq_pool_alloc(scratch.get(), 1)), xq_exception);
}

TEST_F(Pool, ANameIsNoFormat)
{
    const xq::owned_pool pool{xq_pool_create(&cache, "a%s%n%p.wav", 512, 0)};
    xq::text_buffer<32> expected;
    // Only %p is replaced, by eight hex digits of the pool's address; %s and %n stay as text.
    expected.printf("a%%s%%n%08x.wav", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(pool.get())));
    EXPECT_STREQ(pool->name, expected.c_str());
    EXPECT_EQ(xq_str{xq::object_name(std::string(40, 'x'), nullptr).c_str()}.size(), 31u);
}

TEST_F(Pool, IsCachedOnlyWithinItsClassAndTheMaximum)
{
    // The temporary owner releases the pool at the end of this statement, so `first` serves for
    // comparing addresses and must not be dereferenced.
    const xq_pool *first = create(1000, 0).get();
    EXPECT_EQ(cache.capacity, 1024u);
    EXPECT_EQ(create(600, 0).get(), first);

    EXPECT_EQ(xq_pool_get_capacity(create(70'000, 0).get()), 70'000u);
    // A pool that has grown past its initial size is not kept, just as the one of 70,000 bytes is
    // not.
    EXPECT_TRUE(xq_pool_alloc(create(256, 256).get(), 70'000));
    EXPECT_EQ(cache.capacity, 1024u);

    {
        // Keeping both would make 1024 + 2 * 65536 = 132096, above the maximum, so one is cached
        // and the other freed.
        const auto one = create(65536, 0), other = create(65536, 0);
    }
    EXPECT_EQ(cache.capacity, 1024u + 65536);
    EXPECT_EQ(cache.used_size, cache.capacity);
}

TEST_F(Pool, TheFactoryTellsOfPoolsInUse)
{
    log_capture log;
    // Left without an owner on purpose, so that destroying the cache has something to report and
    // free. The fixture's destructor then destroys the cache a second time.
    static_cast<void>(xq_pool_create(&cache, "forgotten", 512, 0));
    cache.dump(&cache, true);
    EXPECT_TRUE(log.contains("Capacity=0, max_capacity=100000, used_cnt=1"));
    EXPECT_TRUE(log.contains("forgotten: "));

    xq_caching_pool_destroy(&cache);
    EXPECT_EQ(log.count("Pool is not released by application"), 1u);
    EXPECT_EQ(cache.used_size, 0u);
}

#if XQ_ADDRESS_SANITIZER
TEST_F(Pool, TheSanitizerSeesIntoPools)
{
    auto pool = create(512, 0);
    // Volatile makes the compiler carry out the reads whose result is unused.
    const volatile char *memory = static_cast<char *>(xq_pool_calloc(pool.get(), 1, 8));
    EXPECT_EQ(memory[7], 0);
    EXPECT_DEATH(static_cast<void>(memory[8] + 0), "use-after-poison");
    // Releases the pool through its owner; it is not the `xq_pool_reset` that keeps a pool in use.
    pool.reset();
    EXPECT_DEATH(static_cast<void>(memory[0] + 0), "use-after-poison");
}
#endif

} // namespace
