#include <xq/exception.hpp>

#include <xq/log.hpp>
#include <xq/runtime.hpp>
#include <xq/text_writer.hpp>

#include <atomic>
#include <cstdlib>
#include <exception>

namespace {

/// Null for a free id; id 0 is never used. Written under the global mutex.
std::atomic<const char *> names[XQ_MAX_EXCEPTION_ID];

int no_memory_id = 0;
std::terminate_handler outer_terminate_handler = nullptr;

bool is_valid(int id)
{
    return id > 0 && id < XQ_MAX_EXCEPTION_ID;
}

[[noreturn]] void on_terminate()
{
    try {
        if (const std::exception_ptr current = std::current_exception())
            std::rethrow_exception(current);
    } catch (const xq_exception &unhandled) {
        XQ_LOG(1, "except", "!!!FATAL: unhandled exception %s!\n", xq_exception_id_name(unhandled.id));
    } catch (...) {
        if (outer_terminate_handler)
            outer_terminate_handler();
    }
    std::abort();
}

} // namespace

void xq_exception_throw(int id)
{
    throw xq_exception{id};
}

xq_status xq_exception_id_alloc(const char *name, int *id)
{
    if (!name || !id)
        return XQ_EINVAL;

    const xq::critical_section guard;
    for (int candidate = 1; is_valid(candidate); ++candidate) {
        if (!names[candidate]) {
            names[candidate] = name;
            *id = candidate;
            return XQ_SUCCESS;
        }
    }
    return XQ_ETOOMANY;
}

xq_status xq_exception_id_free(int id)
{
    if (!is_valid(id))
        return XQ_EINVAL;
    const xq::critical_section guard;
    names[id] = nullptr;
    return XQ_SUCCESS;
}

const char *xq_exception_id_name(int id)
{
    if (!is_valid(id))
        return "<Invalid ID>";
    if (const char *name = names[id])
        return name;
    thread_local char unnamed[32];
    return xq::text_writer{unnamed}.printf("exception %d", id).c_str();
}

int xq_no_memory_exception_id()
{
    return no_memory_id;
}

xq_status xq_exception_subsys_init()
{
    XQ_TRY(xq_exception_id_alloc("XQLIB/No memory", &no_memory_id));
    outer_terminate_handler = std::set_terminate(on_terminate);
    return XQ_SUCCESS;
}

void xq_exception_subsys_cleanup()
{
    std::set_terminate(outer_terminate_handler);
    for (auto &name : names)
        name = nullptr;
    no_memory_id = 0;
}
