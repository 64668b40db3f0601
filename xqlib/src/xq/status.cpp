#include <xq/status.hpp>

#include <xq/array.hpp>
#include <xq/text_writer.hpp>

namespace {

constexpr xq_error_text base_errors[] = {
    XQ_ERROR_ROW(XQ_EUNKNOWN, "Unknown Error"),
    XQ_ERROR_ROW(XQ_EPENDING, "Pending operation"),
    XQ_ERROR_ROW(XQ_ETOOMANYCONN, "Too many connecting sockets"),
    XQ_ERROR_ROW(XQ_EINVAL, "Invalid value or argument"),
    XQ_ERROR_ROW(XQ_ENAMETOOLONG, "Name too long"),
    XQ_ERROR_ROW(XQ_ENOTFOUND, "Not found"),
    XQ_ERROR_ROW(XQ_ENOMEM, "Not enough memory"),
    XQ_ERROR_ROW(XQ_EBUG, "BUG DETECTED!"),
    XQ_ERROR_ROW(XQ_ETIMEDOUT, "Operation timed out"),
    XQ_ERROR_ROW(XQ_ETOOMANY, "Too many objects of the specified type"),
    XQ_ERROR_ROW(XQ_EBUSY, "Object is busy"),
    XQ_ERROR_ROW(XQ_ENOTSUP, "Option/operation is not supported"),
    XQ_ERROR_ROW(XQ_EINVALIDOP, "Invalid operation"),
    XQ_ERROR_ROW(XQ_ECANCELLED, "Operation cancelled"),
    XQ_ERROR_ROW(XQ_EEXISTS, "Object already exists"),
    XQ_ERROR_ROW(XQ_EEOF, "End of file"),
    XQ_ERROR_ROW(XQ_ETOOBIG, "Size is too big"),
    XQ_ERROR_ROW(XQ_ERESOLVE, "gethostbyname() has returned error"),
    XQ_ERROR_ROW(XQ_ETOOSMALL, "Size is too short"),
    XQ_ERROR_ROW(XQ_EIGNORED, "Ignored"),
    XQ_ERROR_ROW(XQ_EIPV6NOTSUP, "IPv6 is not supported"),
    XQ_ERROR_ROW(XQ_EAFNOTSUP, "Unsupported address family"),
    XQ_ERROR_ROW(XQ_EGONE, "Object no longer exists"),
    XQ_ERROR_ROW(XQ_ESOCKETSTOP, "Socket is in bad state"),
};

struct error_space {
    std::int64_t first;
    std::int64_t end;
    xq_error_callback describe;

    bool holds(std::int64_t code) const { return code >= first && code < end; }
    bool overlaps(const error_space &other) const { return first < other.end && other.first < end; }
    bool operator==(const error_space &) const = default;
};

xq::fixed_vector<error_space, 10> registered_spaces;

xq_str print_number(std::span<char> buffer, const char *format, int number)
{
    xq::text_writer out{buffer};
    return out.printf(format, number).c_str();
}

xq_str describe_system_error(xq_status status, std::span<char> buffer)
{
    const int error = status - XQ_ERRNO_START_SYS;
    const char *message = xq::platform::error_message(error);
    return message ? xq_str_ncopy_nul(buffer, message) : print_number(buffer, "System error code %d", error);
}

} // namespace

xq_status xq_strerror_register(xq_status first, xq_status count, xq_error_callback callback)
{
    if (first == 0 || count <= 0 || !callback)
        return XQ_EINVAL;
    if (first < XQ_ERRNO_START_USER)
        return XQ_EEXISTS;

    const error_space space{first, std::int64_t{first} + count, callback};
    for (const error_space &known : registered_spaces)
        if (known.overlaps(space))
            return known == space ? XQ_SUCCESS : XQ_EEXISTS;
    return registered_spaces.push_back(space) ? XQ_SUCCESS : XQ_ETOOMANY;
}

void xq_strerror_registry_clear()
{
    registered_spaces.clear();
}

xq_str xq_strerror(xq_status status, std::span<char> buffer)
{
    if (buffer.empty())
        return {};
    if (status == XQ_SUCCESS)
        return xq_str_ncopy_nul(buffer, "Success");
    if (status >= XQ_ERRNO_START_STATUS && status < XQ_ERRNO_START_SYS)
        return xq::describe_error(base_errors, "Unknown xqlib error %d", status, buffer);
    if (status >= XQ_ERRNO_START_SYS && status < XQ_ERRNO_START_USER)
        return describe_system_error(status, buffer);

    for (const error_space &space : registered_spaces)
        if (space.holds(status))
            return xq_str_ncopy_nul(buffer, space.describe(status, buffer));
    return print_number(buffer, "Unknown error %d", status);
}

xq_str xq::describe_error(std::span<const xq_error_text> table, const char *unknown_format, xq_status status,
                          std::span<char> buffer)
{
    for (const xq_error_text &row : table)
        if (row.code == status)
            return xq_str_ncopy_nul(buffer, row.text);
    return print_number(buffer, unknown_format, status);
}
