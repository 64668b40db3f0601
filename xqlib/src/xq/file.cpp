#include <xq/file.hpp>

#include <xq/platform/files.hpp>

namespace platform = xq::platform;

struct xq_file {
    int descriptor;
};

xq_status xq_file_open(const char *name, unsigned flags, xq_file_handle *out)
{
    if (!out)
        return XQ_EINVAL;
    *out = nullptr;

    const auto has = [flags](xq_file_access access) { return (flags & access) == access; };
    const platform::open_mode mode{.read = has(XQ_O_RDONLY),
                                   .write = has(XQ_O_WRONLY),
                                   .append = has(XQ_O_APPEND),
                                   .owner_only = has(XQ_O_PRIVATE)};
    if (!name || (!mode.read && !mode.write))
        return XQ_EINVAL;

    int descriptor = -1;
    XQ_TRY(platform::open_file(name, mode, &descriptor));
    *out = new xq_file{descriptor};

    // Only so that the position reads right; a pipe or terminal has none, and appends all the same.
    if (std::int64_t end = 0; mode.append)
        platform::seek_file(descriptor, 0, platform::seek_origin::end, &end);
    return XQ_SUCCESS;
}

xq_status xq_file_close(xq_file_handle file)
{
    if (!file)
        return XQ_EINVAL;
    const xq_status status = platform::close_file(file->descriptor);
    delete file;
    return status;
}

xq_status xq_file_read(xq_file_handle file, xq::mutable_bytes buffer, std::size_t *read)
{
    return file && read ? platform::read_file(file->descriptor, buffer, read) : XQ_EINVAL;
}

xq_status xq_file_write(xq_file_handle file, xq::bytes data)
{
    return file ? platform::write_file(file->descriptor, data) : XQ_EINVAL;
}

xq_status xq_file_getpos(xq_file_handle file, std::int64_t *position)
{
    if (!file || !position)
        return XQ_EINVAL;
    return platform::seek_file(file->descriptor, 0, platform::seek_origin::current, position);
}

xq_status xq_file_setpos(xq_file_handle file, std::int64_t offset, xq_file_seek_type origin)
{
    if (!file)
        return XQ_EINVAL;

    std::int64_t position = 0;
    switch (origin) {
    case XQ_SEEK_START:
        return platform::seek_file(file->descriptor, offset, platform::seek_origin::start, &position);
    case XQ_SEEK_CURRENT:
        return platform::seek_file(file->descriptor, offset, platform::seek_origin::current, &position);
    case XQ_SEEK_END:
        return platform::seek_file(file->descriptor, offset, platform::seek_origin::end, &position);
    }
    return XQ_EINVAL;
}

bool xq_file_exists(const char *name)
{
    return xq_file_size(name) >= 0;
}

std::int64_t xq_file_size(const char *name)
{
    return name ? platform::file_size(name).value_or(-1) : -1;
}
