// How an operating-system failure becomes a status.
#pragma once

#include <cerrno>
#include <cstdint>

/// The result of every operation that can fail: 0 for success, else a code from one of the spaces in <xq/status.hpp>.
using xq_status = std::int32_t;

inline constexpr xq_status XQ_SUCCESS = 0;
inline constexpr xq_status XQ_ERRNO_START_SYS = 120000;

/// The status of a failed system call that left `error` in errno; -1 when it left no number.
constexpr xq_status xq_status_from_os(int error)
{
    return error ? XQ_ERRNO_START_SYS + error : -1;
}

// The system's errors that other code tests for.
inline constexpr xq_status XQ_OS_EWOULDBLOCK = xq_status_from_os(EAGAIN);
inline constexpr xq_status XQ_OS_EINPROGRESS = xq_status_from_os(EINPROGRESS);
inline constexpr xq_status XQ_OS_ECONNRESET = xq_status_from_os(ECONNRESET);
inline constexpr xq_status XQ_OS_ECONNREFUSED = xq_status_from_os(ECONNREFUSED);
inline constexpr xq_status XQ_OS_EINTR = xq_status_from_os(EINTR);
inline constexpr xq_status XQ_OS_EADDRINUSE = xq_status_from_os(EADDRINUSE);
inline constexpr xq_status XQ_OS_ENOTCONN = xq_status_from_os(ENOTCONN);
inline constexpr xq_status XQ_OS_EMSGSIZE = xq_status_from_os(EMSGSIZE);

/// The calling thread's last system or socket error as a status; 0 when there is none.
xq_status xq_os_error_get_last();
xq_status xq_os_error_get_last_socket();

namespace xq::platform {

/// The system's message for an error number, or null when it has none.
const char *error_message(int error);

} // namespace xq::platform
