// The conventions of system calls, for this folder's sources.
#pragma once

#include <xq/platform/error.hpp>

namespace xq::platform {

/// The status of a call that reports failure by a negative result and errno.
inline xq_status status_of(long result)
{
    return result < 0 ? xq_status_from_os(errno) : XQ_SUCCESS;
}

/// Repeats a call for as long as a signal interrupts it.
template <class Call>
auto uninterrupted(Call call)
{
    for (;;)
        if (const auto result = call(); result >= 0 || errno != EINTR)
            return result;
}

} // namespace xq::platform
