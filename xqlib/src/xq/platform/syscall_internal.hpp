// The conventions of system calls, for this folder's sources.
#pragma once

#include <xq/platform/error.hpp>

namespace xq::platform {

/// The status of a call that reports failure by a negative result and errno.
inline xq_status status_of(long result)
{
    return result < 0 ? xq_status_from_os(errno) : XQ_SUCCESS;
}

/// socket(2), close-on-exec, counted in sockets_made(): every socket of this folder is made here.
int make_socket(int family, int type, int protocol);
/// For a socket that a library call makes for itself.
void count_socket_made();

/// Repeats a call for as long as a signal interrupts it.
template <class Call>
auto uninterrupted(Call call)
{
    for (;;)
        if (const auto result = call(); result >= 0 || errno != EINTR)
            return result;
}

} // namespace xq::platform
