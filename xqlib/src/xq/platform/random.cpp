/*
 * Supplies random bytes from the kernel for secrets, and fast predictable numbers from a generator
 * shared by all threads. The generator's first use draws its seed from the kernel; a steered
 * source, while set, goes before it.
 */
#include <xq/platform/random.hpp>

#include <xq/platform/syscall_internal.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <sys/random.h>

namespace xq::platform {
namespace {

std::atomic<random_source> steered_source = nullptr;

std::atomic<std::uint64_t> &generator_state()
{
    // Seeded on first use, which C++ runs once even if several threads arrive together.
    static std::atomic<std::uint64_t> state = [] {
        std::uint64_t seed = 0;
        secure_random_bytes({reinterpret_cast<std::uint8_t *>(&seed), sizeof seed});
        return seed;
    }();
    return state;
}

} // namespace

void secure_random_bytes(std::span<std::uint8_t> out)
{
    while (!out.empty()) {
        // May give fewer bytes than asked for, hence the loop. With flags 0 it blocks until the
        // kernel's source is ready.
        const ssize_t count = uninterrupted([&] { return getrandom(out.data(), out.size(), 0); });
        if (count < 0) {
            std::perror("getrandom");
            std::abort();
        }
        out = out.subspan(static_cast<std::size_t>(count));
    }
}

std::uint32_t pseudo_random()
{
    if (const random_source source = steered_source.load(std::memory_order_relaxed))
        return source();

    // SplitMix64: its whole state is one counter, so threads share it without a lock.
    std::uint64_t value = generator_state().fetch_add(0x9e3779b97f4a7c15, std::memory_order_relaxed);
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9;
    value = (value ^ (value >> 27)) * 0x94d049bb133111eb;
    return static_cast<std::uint32_t>((value ^ (value >> 31)) >> 32);
}

void seed_pseudo_random(std::uint64_t seed)
{
    generator_state() = seed;
}

void steer_pseudo_random(random_source source)
{
    steered_source = source;
}

} // namespace xq::platform
