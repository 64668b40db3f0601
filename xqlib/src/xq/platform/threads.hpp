// The operating system's threads and what they synchronise with.
//
// These objects live in pools, which run no destructors, so each has a destroy() for its owner to call.
#pragma once

#include <xq/platform/error.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace xq::platform {

class recursive_mutex {
public:
    recursive_mutex();
    recursive_mutex(const recursive_mutex &) = delete;
    recursive_mutex &operator=(const recursive_mutex &) = delete;

    xq_status lock();
    bool try_lock();
    xq_status unlock();
    void destroy();

private:
    alignas(8) std::byte native_[48];
};

class semaphore {
public:
    semaphore(unsigned initial, unsigned maximum);
    semaphore(const semaphore &) = delete;
    semaphore &operator=(const semaphore &) = delete;

    void wait();
    /// False when the time passed first.
    bool wait_for(std::chrono::milliseconds limit);
    /// A post beyond the maximum fails and changes nothing.
    xq_status post();
    void destroy();

private:
    alignas(8) std::byte native_mutex_[48];
    alignas(8) std::byte native_condition_[48];
    unsigned count_;
    unsigned maximum_;
};

using thread_handle = unsigned long;

/// A stack size of 0 takes the system's default.
xq_status start_thread(void *(*entry)(void *), void *argument, std::size_t stack_size, thread_handle *out);
xq_status join_thread(thread_handle thread);
void detach_thread(thread_handle thread);
thread_handle current_thread();

/// The kernel's number for the calling thread.
int current_thread_id();
/// The name that debuggers and `top -H` show for the calling thread.
void name_current_thread(const char *name);
/// From -15 to 15. Best effort: an unprivileged process can only lower a priority.
void set_thread_priority(int thread_id, int priority);

/// Real time, whatever the monotonic clock is steered to. Zero only yields.
void sleep_for(std::chrono::nanoseconds duration);

xq_status tls_alloc(long *index);
void tls_free(long index);
void *tls_get(long index);
xq_status tls_set(long index, void *value);

} // namespace xq::platform
