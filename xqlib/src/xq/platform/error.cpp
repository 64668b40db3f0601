#include <xq/platform/error.hpp>

#include <string.h>

xq_status xq_os_error_get_last()
{
    return errno ? xq_status_from_os(errno) : XQ_SUCCESS;
}

xq_status xq_os_error_get_last_socket()
{
    return xq_os_error_get_last();
}

const char *xq::platform::error_message(int error)
{
    // The C library writes into the buffer only to make up a text for a number that it does not know.
    char scratch[64];
    const char *message = strerror_r(error, scratch, sizeof scratch);
    return message == scratch ? nullptr : message;
}
