/*
 * Wraps the pthread mutex, condition variable, thread and thread-specific data. The native objects
 * lie in byte arrays inside the wrappers: a constructor builds them in place, as() finds them
 * again, and destroy() ends them once nobody holds or awaits them. The semaphore is a plain count
 * under a mutex, with a condition variable to wait on. Errors are mostly returned through
 * pthread_status, since status_of would look for them in errno.
 */
#include <xq/platform/threads.hpp>

#include <xq/platform/syscall_internal.hpp>

#include <algorithm>
#include <new>

#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace xq::platform {
namespace {

// start_thread hands its caller's pointer straight to pthread_create, so the types must be the
// same, not just equally large.
static_assert(std::is_same_v<thread_handle, pthread_t>);

/// The pthread functions return their error instead of setting errno.
xq_status pthread_status(int error)
{
    return error ? xq_status_from_os(error) : XQ_SUCCESS;
}

// Valid only after placement new has built the object there. The 8 is the alignment that the
// header gives the arrays.
template <class Native, std::size_t Size>
Native *as(std::byte (&storage)[Size])
{
    static_assert(sizeof(Native) <= Size && alignof(Native) <= 8);
    return std::launder(reinterpret_cast<Native *>(storage));
}

// 1500 ms become 1 s and 500,000,000 ns. The duration must not be negative, since the remainder
// would be no valid tv_nsec.
timespec to_timespec(std::chrono::nanoseconds duration)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    return {.tv_sec = seconds.count(), .tv_nsec = (duration - seconds).count()};
}

// Holds the mutex for a scope, so that every return of the semaphore's methods unlocks it.
class held_mutex {
public:
    explicit held_mutex(pthread_mutex_t *mutex) : mutex_{mutex} { pthread_mutex_lock(mutex_); }
    ~held_mutex() { pthread_mutex_unlock(mutex_); }

    pthread_mutex_t *get() const { return mutex_; }

private:
    pthread_mutex_t *mutex_;
};

} // namespace

recursive_mutex::recursive_mutex()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Lets the owning thread lock again without blocking on itself; each lock then needs its own
    // unlock.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(new (native_) pthread_mutex_t, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

xq_status recursive_mutex::lock()
{
    return pthread_status(pthread_mutex_lock(as<pthread_mutex_t>(native_)));
}

bool recursive_mutex::try_lock()
{
    return pthread_mutex_trylock(as<pthread_mutex_t>(native_)) == 0;
}

xq_status recursive_mutex::unlock()
{
    return pthread_status(pthread_mutex_unlock(as<pthread_mutex_t>(native_)));
}

void recursive_mutex::destroy()
{
    pthread_mutex_destroy(as<pthread_mutex_t>(native_));
}

semaphore::semaphore(unsigned initial, unsigned maximum) : count_{initial}, maximum_{maximum}
{
    pthread_mutex_init(new (native_mutex_) pthread_mutex_t, nullptr);

    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    // steady_clock is CLOCK_MONOTONIC on Linux. Against the default real-time clock, wait_for's
    // deadlines would lie far in the past and time out at once.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(new (native_condition_) pthread_cond_t, &attributes);
    pthread_condattr_destroy(&attributes);
}

void semaphore::wait()
{
    const held_mutex held{as<pthread_mutex_t>(native_mutex_)};
    // A loop, because a wait can end without a post, or another thread can take the count first.
    while (count_ == 0)
        pthread_cond_wait(as<pthread_cond_t>(native_condition_), held.get());
    --count_;
}

bool semaphore::wait_for(std::chrono::milliseconds limit)
{
    // An absolute time, fixed once, so that neither waiting for the mutex nor waking early extends
    // the limit.
    const timespec deadline = to_timespec(std::chrono::steady_clock::now().time_since_epoch() + limit);

    const held_mutex held{as<pthread_mutex_t>(native_mutex_)};
    // The count is looked at again after a timeout: a post that came just then is still taken.
    while (count_ == 0)
        if (pthread_cond_timedwait(as<pthread_cond_t>(native_condition_), held.get(), &deadline) != 0 && count_ == 0)
            return false;
    --count_;
    return true;
}

xq_status semaphore::post()
{
    const held_mutex held{as<pthread_mutex_t>(native_mutex_)};
    // With a maximum of 1, a second post before any wait gives EOVERFLOW.
    if (count_ >= maximum_)
        return xq_status_from_os(EOVERFLOW);
    ++count_;
    // Waking one waiter is enough, as one post adds one unit.
    return pthread_status(pthread_cond_signal(as<pthread_cond_t>(native_condition_)));
}

void semaphore::destroy()
{
    pthread_cond_destroy(as<pthread_cond_t>(native_condition_));
    pthread_mutex_destroy(as<pthread_mutex_t>(native_mutex_));
}

xq_status start_thread(void *(*entry)(void *), void *argument, std::size_t stack_size, thread_handle *out)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // pthread_attr_setstacksize refuses a size below the minimum, so small requests are raised to
    // it.
    if (stack_size)
        pthread_attr_setstacksize(&attributes, std::max<std::size_t>(stack_size, PTHREAD_STACK_MIN));
    const int error = pthread_create(out, &attributes, entry, argument);
    pthread_attr_destroy(&attributes);
    return pthread_status(error);
}

xq_status join_thread(thread_handle thread)
{
    return pthread_status(pthread_join(thread, nullptr));
}

void detach_thread(thread_handle thread)
{
    pthread_detach(thread);
}

thread_handle current_thread()
{
    return pthread_self();
}

int current_thread_id()
{
    // Kept per thread, so only the first call on a thread asks the kernel.
    thread_local const int id = gettid();
    return id;
}

void name_current_thread(const char *name)
{
    // Linux keeps the first 15 bytes of the name.
    prctl(PR_SET_NAME, name);
}

void set_thread_priority(int thread_id, int priority)
{
    // On Linux the nice value belongs to the thread, and runs the other way.
    setpriority(PRIO_PROCESS, static_cast<id_t>(thread_id), -priority);
}

void sleep_for(std::chrono::nanoseconds duration)
{
    // Also catches negative durations, which nanosleep would refuse.
    if (duration.count() <= 0) {
        sched_yield();
        return;
    }
    timespec rest = to_timespec(duration);
    // nanosleep writes back what is left, so a repeat sleeps only that: 10 ms interrupted after 4
    // go on for 6.
    uninterrupted([&] { return nanosleep(&rest, &rest); });
}

xq_status tls_alloc(long *index)
{
    pthread_key_t key = 0;
    // Without a destructor function, a value still set when its thread ends is not freed.
    const int error = pthread_key_create(&key, nullptr);
    // On failure `*index` keeps its old value.
    if (!error)
        *index = key;
    return pthread_status(error);
}

void tls_free(long index)
{
    pthread_key_delete(static_cast<pthread_key_t>(index));
}

void *tls_get(long index)
{
    return pthread_getspecific(static_cast<pthread_key_t>(index));
}

xq_status tls_set(long index, void *value)
{
    return pthread_status(pthread_setspecific(static_cast<pthread_key_t>(index), value));
}

} // namespace xq::platform
