/*
 * Gives threads a record and keeps, for each one, a thread-local pointer to it and the deepest
 * stack use measured so far. A created thread enters through thread_main, which adopts the record,
 * waits if it was made suspended, runs the caller's function and logs the stack figure. A thread
 * started elsewhere adopts its record in xq_thread_register instead. The joinable flag passes the
 * system handle to the first join or destroy, so later calls leave it alone.
 */
#include <xq/thread.hpp>

#include <xq/log.hpp>
#include <xq/pool.hpp>

namespace {

constexpr const char *default_name = "thr%p";

/// The deepest stack use seen. It is kept apart from the record, which a detached thread may outlive.
struct stack_use {
    // The frame address at the time the record was adopted. Depth is counted downwards from here,
    // so stack used before that is not included.
    std::uintptr_t base = 0;
    unsigned bytes = 0;
    const char *file = "";
    int line = 0;
};

thread_local xq_thread *current_record = nullptr;
thread_local stack_use deepest;

// Inlined by force, so that the frame address is that of the function asking and not of this
// helper.
[[gnu::always_inline]] inline std::uintptr_t stack_position()
{
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

// Must run on the thread that the record describes, since it writes thread-local state. Storing
// the id also ends the wait in xq_thread_set_prio.
void adopt_record(xq_thread *thread)
{
    current_record = thread;
    deepest = {.base = stack_position()};
    thread->id = xq::platform::current_thread_id();
}

void *thread_main(void *argument)
{
    auto *thread = static_cast<xq_thread *>(argument);
    // A copy on this thread's own stack, because the last log line needs the name when the record
    // may already be gone.
    const xq::object_name name = thread->name;
    xq::platform::name_current_thread(name);
    // Comes before the wait below, so a suspended thread already has its id and its priority can
    // be set before it is resumed.
    adopt_record(thread);
    if (thread->resumed)
        thread->resumed->wait();

    thread->proc(thread->argument);

    current_record = nullptr;
    XQ_LOG(5, name, "Thread stack max usage=%u by %s:%d", deepest.bytes, deepest.file, deepest.line);
    return nullptr;
}

} // namespace

xq_status xq_thread_create(xq_pool *pool, const char *name, xq_thread_proc proc, void *argument, std::size_t stack_size,
                           unsigned flags, xq_thread **out)
{
    if (!pool || !proc || !out)
        return XQ_EINVAL;

    auto *thread = xq::pool_new<xq_thread>(pool);
    thread->name = {name ? name : default_name, thread};
    thread->proc = proc;
    thread->argument = argument;
    thread->joinable = true;
    // The semaphore starts at 0, so the thread blocks until xq_thread_resume posts it. Without the
    // flag the pointer stays null, and that is how resume recognises a thread it cannot resume.
    if (flags & XQ_THREAD_SUSPENDED)
        thread->resumed = xq::pool_new<xq::platform::semaphore>(pool, 0u, 1u);

    // Set first, since the new thread may look for itself in its owner's record.
    xq_thread *const before = std::exchange(*out, thread);
    const xq_status status = xq::platform::start_thread(thread_main, thread, stack_size, &thread->handle);
    if (status != XQ_SUCCESS)
        *out = before;
    return status;
}

xq_status xq_thread_resume(xq_thread *thread)
{
    if (!thread)
        return XQ_EINVAL;
    return thread->resumed ? thread->resumed->post() : XQ_EINVALIDOP;
}

xq_status xq_thread_register(const char *name, xq_thread *storage, xq_thread **out)
{
    if (!storage)
        return XQ_EINVAL;

    // A name that is too long is replaced by the default as a whole, not cut.
    const bool usable_name = name && xq_str{name}.size() < XQ_MAX_OBJ_NAME - 1;
    const auto id = static_cast<std::uintptr_t>(xq::platform::current_thread_id());

    // joinable stays false here: a join returns success at once without waiting, and a destroy
    // detaches nothing.
    auto *thread = new (storage) xq_thread;
    thread->name = {usable_name ? name : default_name, reinterpret_cast<const void *>(id)};
    thread->handle = xq::platform::current_thread();
    adopt_record(thread);
    if (out)
        *out = thread;
    return XQ_SUCCESS;
}

void xq_thread_unregister_main()
{
    XQ_LOG(5, xq_thread_get_name(current_record), "Main thread stack max usage=%u by %s:%d", deepest.bytes,
           deepest.file, deepest.line);
    current_record = nullptr;
}

xq_status xq_thread_join(xq_thread *thread)
{
    if (!thread)
        return XQ_EINVAL;
    // A thread waiting for its own end would wait forever.
    if (thread == current_record)
        return XQ_ECANCELLED;
    return std::exchange(thread->joinable, false) ? xq::platform::join_thread(thread->handle) : XQ_SUCCESS;
}

xq_status xq_thread_destroy(xq_thread *thread)
{
    if (!thread)
        return XQ_EINVAL;
    if (std::exchange(thread->joinable, false))
        xq::platform::detach_thread(thread->handle);
    return XQ_SUCCESS;
}

xq_thread *xq_thread_current()
{
    return current_record;
}

const char *xq_thread_get_name(const xq_thread *thread)
{
    return thread ? thread->name.c_str() : "";
}

xq_status xq_thread_set_prio(xq_thread *thread, int priority)
{
    if (!thread || priority < xq_thread_get_prio_min() || priority > xq_thread_get_prio_max())
        return XQ_EINVAL;

    // A thread that was only just created has yet to tell its id.
    while (thread->id == 0)
        xq_thread_sleep({});
    xq::platform::set_thread_priority(thread->id, priority);
    return XQ_SUCCESS;
}

void xq_thread_sleep(std::chrono::milliseconds duration)
{
    xq::platform::sleep_for(duration);
}

void xq_thread_check_stack(const char *file, int line)
{
    const std::uintptr_t position = stack_position();
    // Without a record there is no base to measure from. The second test keeps the unsigned
    // subtraction from wrapping when the caller's frame lies above the base. With base 0x8000 and
    // position 0x7000 the depth is 4096 bytes, kept only if it beats the earlier maximum.
    if (current_record && position < deepest.base && deepest.base - position > deepest.bytes)
        deepest = {deepest.base, static_cast<unsigned>(deepest.base - position), file, line};
}

xq_status xq_tls_alloc(long *index)
{
    return index ? xq::platform::tls_alloc(index) : XQ_EINVAL;
}

void xq_tls_free(long index)
{
    xq::platform::tls_free(index);
}

void *xq_tls_get(long index)
{
    return xq::platform::tls_get(index);
}

xq_status xq_tls_set(long index, void *value)
{
    return xq::platform::tls_set(index, value);
}
