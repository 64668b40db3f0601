// The base runtime's two hot spots: allocating from a pool, and arming and cancelling a timer.
#include <xq/caching_pool.hpp>
#include <xq/random.hpp>
#include <xq/timer.hpp>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

constexpr int objects_per_round = 100;

constexpr std::size_t object_size(int index)
{
    return 16 + index % 8 * 16;
}

struct factory : xq_caching_pool {
    factory() { xq_caching_pool_init(this, nullptr, 0); }
    ~factory() { xq_caching_pool_destroy(this); }
};

void pool_allocate_and_reset(benchmark::State &state)
{
    factory pools;
    const xq::owned_pool pool{xq_pool_create(&pools, "bench", 8192, 4096)};
    for (auto _ : state) {
        for (int i = 0; i < objects_per_round; ++i)
            benchmark::DoNotOptimize(xq_pool_alloc(pool.get(), object_size(i)));
        xq_pool_reset(pool.get());
    }
}
BENCHMARK(pool_allocate_and_reset);

void malloc_and_free(benchmark::State &state)
{
    void *objects[objects_per_round];
    for (auto _ : state) {
        for (int i = 0; i < objects_per_round; ++i)
            benchmark::DoNotOptimize(objects[i] = std::malloc(object_size(i)));
        for (void *object : objects)
            std::free(object);
    }
}
BENCHMARK(malloc_and_free);

/// Each round moves one of the scheduled timers to a new random time.
void timer_cancel_and_schedule(benchmark::State &state)
{
    factory pools;
    const xq::owned_pool pool{xq_pool_create(&pools, "bench", 4096, 4096)};
    xq_timer_heap *heap = nullptr;
    xq_lock *lock = nullptr;
    if (xq_timer_heap_create(pool.get(), 0, &heap) || xq_lock_create_recursive_mutex(pool.get(), nullptr, &lock))
        return state.SkipWithError("no timer heap");
    xq_timer_heap_set_lock(heap, lock, true);

    const auto schedule = [heap](xq_timer_entry &entry) {
        xq_timer_heap_schedule(heap, &entry, std::chrono::milliseconds{xq_rand() % 3'600'000});
    };
    std::vector entries(state.range(0), xq_timer_entry{.callback = [](xq_timer_heap *, xq_timer_entry *) {}});
    for (xq_timer_entry &entry : entries)
        schedule(entry);

    std::size_t next = 0;
    for (auto _ : state) {
        xq_timer_entry &entry = entries[next++ % entries.size()];
        xq_timer_heap_cancel(heap, &entry);
        schedule(entry);
    }
    xq_timer_heap_destroy(heap);
}
BENCHMARK(timer_cancel_and_schedule)->Arg(100)->Arg(100'000);

} // namespace
