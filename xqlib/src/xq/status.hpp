// Status codes, their spaces and their texts.
//
//   70000-119999    the base runtime's own codes, below
//   120000-169999   120000 plus errno
//   from 170000     spaces that the libraries register when they start
#pragma once

#include <xq/platform/error.hpp>
#include <xq/str.hpp>

#include <array>
#include <span>

/// Returns from the enclosing function with the status of `...` unless that is success.
#define XQ_TRY(...)                                                                                                    \
    do {                                                                                                               \
        if (const xq_status xq_try_status = (__VA_ARGS__); xq_try_status != XQ_SUCCESS)                                \
            return xq_try_status;                                                                                      \
    } while (false)

inline constexpr xq_status XQ_ERRNO_START_STATUS = 70000;
inline constexpr xq_status XQ_ERRNO_START_USER = 170000;
inline constexpr xq_status XQ_ERRNO_SPACE_SIZE = 50000;

inline constexpr xq_status XQ_EUNKNOWN = 70001;
inline constexpr xq_status XQ_EPENDING = 70002;
inline constexpr xq_status XQ_ETOOMANYCONN = 70003;
inline constexpr xq_status XQ_EINVAL = 70004;
inline constexpr xq_status XQ_ENAMETOOLONG = 70005;
inline constexpr xq_status XQ_ENOTFOUND = 70006;
inline constexpr xq_status XQ_ENOMEM = 70007;
inline constexpr xq_status XQ_EBUG = 70008;
inline constexpr xq_status XQ_ETIMEDOUT = 70009;
inline constexpr xq_status XQ_ETOOMANY = 70010;
inline constexpr xq_status XQ_EBUSY = 70011;
inline constexpr xq_status XQ_ENOTSUP = 70012;
inline constexpr xq_status XQ_EINVALIDOP = 70013;
inline constexpr xq_status XQ_ECANCELLED = 70014;
inline constexpr xq_status XQ_EEXISTS = 70015;
inline constexpr xq_status XQ_EEOF = 70016;
inline constexpr xq_status XQ_ETOOBIG = 70017;
inline constexpr xq_status XQ_ERESOLVE = 70018;
inline constexpr xq_status XQ_ETOOSMALL = 70019;
inline constexpr xq_status XQ_EIGNORED = 70020;
inline constexpr xq_status XQ_EIPV6NOTSUP = 70021;
inline constexpr xq_status XQ_EAFNOTSUP = 70022;
inline constexpr xq_status XQ_EGONE = 70023;
inline constexpr xq_status XQ_ESOCKETSTOP = 70024;

/// The usual size of a buffer for a status's text.
inline constexpr std::size_t XQ_ERR_MSG_SIZE = 80;

/// Writes the text of a status into the buffer, cut to fit and NUL-terminated, and returns it.
using xq_error_callback = xq_str (*)(xq_status status, std::span<char> buffer);

/// Adds the space of `count` codes from `first`. Registering the very same space again succeeds; any other overlap is
/// XQ_EEXISTS, an eleventh space XQ_ETOOMANY. There is no lock: call it during start-up, before worker threads run.
xq_status xq_strerror_register(xq_status first, xq_status count, xq_error_callback callback);

/// Forgets every registered space; part of the runtime's shutdown.
void xq_strerror_registry_clear();

/// The text of any status, written into the buffer, cut to fit and NUL-terminated.
xq_str xq_strerror(xq_status status, std::span<char> buffer);

/// A row of a library's error table.
struct xq_error_text {
    xq_status code;
    const char *text;
};

/// The row for `code`, whose text is the message followed by the code's name in parentheses.
#define XQ_ERROR_ROW(code, message) (xq_error_text{code, message " (" #code ")"})

namespace xq {

/// The body of an xq_error_callback: the table's text, else `unknown_format` with the status for its "%d".
xq_str describe_error(std::span<const xq_error_text> table, const char *unknown_format, xq_status status,
                      std::span<char> buffer);

/// A status's text for the length of an expression: `xq::status_text{status}.c_str()`.
class status_text {
public:
    explicit status_text(xq_status status) { xq_strerror(status, text_); }

    const char *c_str() const { return text_.data(); }

private:
    std::array<char, XQ_ERR_MSG_SIZE> text_;
};

} // namespace xq
