/*
 * Turns open modes, reads, writes and seeks into POSIX calls and their results into statuses. A
 * descriptor from open_file() belongs to the caller, who passes it to the other functions and
 * finally to close_file(). Reading and writing loop over partial transfers, so callers need no
 * loop of their own.
 */
#include <xq/platform/files.hpp>

#include <xq/platform/syscall_internal.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xq::platform {
namespace {

int native_flags(open_mode mode)
{
    // Without write, the append flag has no effect and a missing file is not created.
    if (!mode.write)
        return O_RDONLY;
    return (mode.read ? O_RDWR : O_WRONLY) | O_CREAT | (mode.append ? O_APPEND : O_TRUNC);
}

int native_origin(seek_origin origin)
{
    return origin == seek_origin::start ? SEEK_SET : origin == seek_origin::current ? SEEK_CUR : SEEK_END;
}

} // namespace

xq_status open_file(const char *name, open_mode mode, int *descriptor)
{
    const mode_t permissions = mode.owner_only ? 0600 : 0666;
    const int opened = uninterrupted([&] { return ::open(name, native_flags(mode) | O_CLOEXEC, permissions); });
    if (opened < 0)
        return status_of(opened);

    struct stat about;
    // The system lets a directory be opened for reading, so the type has to be checked afterwards,
    // on the descriptor itself.
    xq_status status = status_of(fstat(opened, &about));
    if (status == XQ_SUCCESS && S_ISDIR(about.st_mode))
        status = xq_status_from_os(EISDIR);
    // A file that was there before has kept its permissions.
    if (status == XQ_SUCCESS && mode.owner_only && S_ISREG(about.st_mode))
        status = status_of(fchmod(opened, permissions));

    // The descriptor is handed out only on success. The status was taken before this close, which
    // may change errno.
    if (status == XQ_SUCCESS)
        *descriptor = opened;
    else
        ::close(opened);
    return status;
}

xq_status close_file(int descriptor)
{
    // Called once, even if a signal interrupts it: Linux has released the number by then, and a
    // second close could hit a file that another thread has just opened.
    return status_of(::close(descriptor));
}

xq_status read_file(int descriptor, std::span<std::uint8_t> buffer, std::size_t *count)
{
    for (*count = 0; *count < buffer.size();) {
        const auto rest = buffer.subspan(*count);
        const ssize_t piece = uninterrupted([&] { return ::read(descriptor, rest.data(), rest.size()); });
        // A read of 0 bytes is the end of the file and leaves *count below the buffer's size.
        if (piece <= 0)
            return status_of(piece);
        *count += static_cast<std::size_t>(piece);
    }
    return XQ_SUCCESS;
}

xq_status write_file(int descriptor, std::span<const std::uint8_t> data)
{
    while (!data.empty()) {
        const ssize_t piece = uninterrupted([&] { return ::write(descriptor, data.data(), data.size()); });
        if (piece < 0)
            return status_of(piece);
        // Goes on after a short write: if 60 of 100 bytes were taken, the last 40 are next. After
        // a failure, the earlier pieces stay written.
        data = data.subspan(static_cast<std::size_t>(piece));
    }
    return XQ_SUCCESS;
}

xq_status seek_file(int descriptor, std::int64_t offset, seek_origin origin, std::int64_t *position)
{
    *position = lseek(descriptor, offset, native_origin(origin));
    // On failure, *position has already become -1.
    return status_of(*position);
}

std::optional<std::int64_t> file_size(const char *name)
{
    struct stat about;
    if (stat(name, &about) != 0 || S_ISDIR(about.st_mode))
        return std::nullopt;
    return about.st_size;
}

} // namespace xq::platform
