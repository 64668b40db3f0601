/*
 * Waits on descriptors with poll(2), and wraps an eventfd as a signal that ends such a wait. A
 * thread includes the signal's descriptor among its entries; another calls raise(), and the signal
 * stays readable until clear().
 */
#include <xq/platform/poll.hpp>

#include <xq/platform/syscall_internal.hpp>

#include <algorithm>
#include <climits>
#include <cstddef>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace xq::platform {

// The entries are handed to the system as pollfd without copying, so flags, size and field offsets
// must agree.
static_assert(poll_readable == POLLIN && poll_writable == POLLOUT && poll_failed == (POLLERR | POLLHUP | POLLNVAL));
static_assert(sizeof(poll_entry) == sizeof(pollfd) && offsetof(poll_entry, wanted) == offsetof(pollfd, events) &&
              offsetof(poll_entry, ready) == offsetof(pollfd, revents));

xq_status poll(std::span<poll_entry> entries, std::optional<std::chrono::milliseconds> timeout)
{
    // A negative limit would mean forever to poll(2), so -5 ms becomes 0, and only a missing
    // timeout gives -1.
    const int limit = timeout ? static_cast<int>(std::clamp<std::int64_t>(timeout->count(), 0, INT_MAX)) : -1;
    if (::poll(reinterpret_cast<pollfd *>(entries.data()), entries.size(), limit) >= 0)
        return XQ_SUCCESS;

    // A failed call may leave old results in the entries, which would look like ready descriptors.
    for (poll_entry &entry : entries)
        entry.ready = 0;
    return errno == EINTR ? XQ_SUCCESS : xq_status_from_os(errno);
}

xq_status wake_signal::open()
{
    descriptor_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return status_of(descriptor_);
}

void wake_signal::close()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
    descriptor_ = -1;
}

void wake_signal::raise()
{
    eventfd_write(descriptor_, 1);
}

void wake_signal::clear()
{
    eventfd_t count = 0;
    // Reading takes the whole count and resets it to 0, so one call undoes any number of raises.
    // The descriptor does not block, so clearing an unraised signal returns at once.
    eventfd_read(descriptor_, &count);
}

bool wake_signal::wait_for(std::chrono::milliseconds limit) const
{
    poll_entry entry{descriptor_, poll_readable, 0};
    return poll({&entry, 1}, limit) == XQ_SUCCESS && entry.ready;
}

} // namespace xq::platform
