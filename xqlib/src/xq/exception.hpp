// Exceptions, for the two places that must leave deep nesting at once: a parser on a syntax error, and a pool that is
// out of memory. They are C++ exceptions that carry a small id:
//
//     try {
//         parse(scanner);
//     } catch (const xq_exception &error) {
//         return error.id == xq_no_memory_exception_id() ? XQ_ENOMEM : EXAMPLE_ESYNTAX;
//     }
//
// One that nobody catches is logged with its name and ends the process.
#pragma once

#include <xq/status.hpp>

inline constexpr int XQ_MAX_EXCEPTION_ID = 16;

struct xq_exception {
    int id;
};

[[noreturn]] void xq_exception_throw(int id);

/// Gives a name, which must outlive it, the first free id from 1 to 15; XQ_ETOOMANY when there is none.
[[nodiscard]] xq_status xq_exception_id_alloc(const char *name, int *id);
xq_status xq_exception_id_free(int id);
const char *xq_exception_id_name(int id);

/// The id of "XQLIB/No memory", which a pool throws by default when it cannot meet a request.
int xq_no_memory_exception_id();

/// Called by xq_init and xq_shutdown.
xq_status xq_exception_subsys_init();
void xq_exception_subsys_cleanup();

namespace xq {

/// The status of work that builds in pools, or XQ_ENOMEM when one of them cannot grow.
template <class Work>
[[nodiscard]] xq_status catch_no_memory(Work &&work)
{
    try {
        return work();
    } catch (const xq_exception &) {
        return XQ_ENOMEM;
    }
}

} // namespace xq
