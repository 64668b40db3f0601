// Plain, unbuffered files with 64-bit positions.
#pragma once

#include <xq/bytes.hpp>
#include <xq/scope.hpp>
#include <xq/status.hpp>

struct xq_file;

/// Null when no file is open.
using xq_file_handle = xq_file *;

/// Writing creates the file, and empties it unless XQ_O_APPEND is added. The flags share bits: test them whole.
enum xq_file_access : unsigned {
    XQ_O_RDONLY = 0x1101,
    XQ_O_WRONLY = 0x1102,
    XQ_O_RDWR = 0x1103,
    XQ_O_APPEND = 0x1108,
    /// For a file that will hold secrets: only its owner may read it.
    XQ_O_PRIVATE = 0x1110,
};

enum xq_file_seek_type : int {
    XQ_SEEK_START = 0x1201,
    XQ_SEEK_CURRENT = 0x1202,
    XQ_SEEK_END = 0x1203,
};

/// A failure leaves the handle null. A directory is refused.
[[nodiscard]] xq_status xq_file_open(const char *name, unsigned flags, xq_file_handle *out);
xq_status xq_file_close(xq_file_handle file);

/// Fills the buffer unless the file ends first.
[[nodiscard]] xq_status xq_file_read(xq_file_handle file, xq::mutable_bytes buffer, std::size_t *read);
/// Writes everything, or fails.
[[nodiscard]] xq_status xq_file_write(xq_file_handle file, xq::bytes data);

[[nodiscard]] xq_status xq_file_getpos(xq_file_handle file, std::int64_t *position);
[[nodiscard]] xq_status xq_file_setpos(xq_file_handle file, std::int64_t offset, xq_file_seek_type origin);

bool xq_file_exists(const char *name);
/// -1 when it cannot be told.
std::int64_t xq_file_size(const char *name);

namespace xq {

/// Closes its file unless that is handed on.
using owned_file = owned<xq_file, xq_file_close>;

} // namespace xq
