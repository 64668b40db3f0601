// The conventions of system calls, for this folder's sources.
#pragma once

#include <xq/platform/address.hpp>
#include <xq/platform/error.hpp>

#include <cstring>

#include <sys/socket.h>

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

/// An address as the kernel gives it; one of another family is none.
inline xq_sockaddr from_native(const sockaddr *native)
{
    xq_sockaddr address;
    if (native->sa_family == AF_INET)
        std::memcpy(&address.ipv4, native, sizeof address.ipv4);
    else if (native->sa_family == AF_INET6)
        std::memcpy(&address.ipv6, native, sizeof address.ipv6);
    return address;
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
