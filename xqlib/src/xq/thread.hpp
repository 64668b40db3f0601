// Named threads and thread-local storage.
#pragma once

#include <xq/object_name.hpp>
#include <xq/platform/threads.hpp>
#include <xq/status.hpp>

#include <atomic>
#include <chrono>

struct xq_pool;

using xq_thread_proc = int (*)(void *argument);

/// A thread's record; its members are the runtime's. It must outlive the thread.
struct xq_thread {
    xq::object_name name;
    xq::platform::thread_handle handle = 0;
    /// 0 until the thread runs.
    std::atomic<int> id = 0;
    /// Started here, and neither joined nor detached yet.
    bool joinable = false;

    xq_thread_proc proc = nullptr;
    void *argument = nullptr;
    /// Set for a thread that was created suspended.
    xq::platform::semaphore *resumed = nullptr;
};

enum xq_thread_create_flags : unsigned {
    /// The thread function starts only after xq_thread_resume.
    XQ_THREAD_SUSPENDED = 1,
};

inline constexpr std::size_t XQ_THREAD_DEFAULT_STACK_SIZE = 0;

/// Starts a thread whose record lies in the pool. A null name means "thr%p".
[[nodiscard]] xq_status xq_thread_create(xq_pool *pool, const char *name, xq_thread_proc proc, void *argument,
                                         std::size_t stack_size, unsigned flags, xq_thread **out);
xq_status xq_thread_resume(xq_thread *thread);

/// Gives a record, in the caller's storage, to the calling thread, which someone else started. `out` may be null.
xq_status xq_thread_register(const char *name, xq_thread *storage, xq_thread **out);

/// Waits for the thread's end. XQ_ECANCELLED for the calling thread itself.
xq_status xq_thread_join(xq_thread *thread);
/// Lets go of the system's thread, without stopping it.
xq_status xq_thread_destroy(xq_thread *thread);

/// Null for a thread without a record.
xq_thread *xq_thread_current();
/// "" for no thread.
const char *xq_thread_get_name(const xq_thread *thread);

constexpr int xq_thread_get_prio_min()
{
    return -15;
}

constexpr int xq_thread_get_prio_max()
{
    return 15;
}

/// Best effort: a priority in range succeeds even where the system does not grant it.
xq_status xq_thread_set_prio(xq_thread *thread, int priority);

/// Sleeps in real time; zero only yields the processor.
void xq_thread_sleep(std::chrono::milliseconds duration);

/// Records how deep the calling thread's stack is here, for the line that is logged when the thread ends.
void xq_thread_check_stack(const char *file, int line);

/// For xq_shutdown: logs the main thread's deepest stack use and takes its record away.
void xq_thread_unregister_main();

xq_status xq_tls_alloc(long *index);
void xq_tls_free(long index);
void *xq_tls_get(long index);
xq_status xq_tls_set(long index, void *value);
