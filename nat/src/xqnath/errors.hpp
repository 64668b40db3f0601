// The NAT-traversal library's start-up and its two ranges of statuses: its own, and the error codes that STUN peers
// send.
#pragma once

#include <xq/status.hpp>

inline constexpr xq_status XQNATH_ERRNO_START = 370000;

inline constexpr xq_status XQNATH_EINSTUNMSG = 370001;
inline constexpr xq_status XQNATH_EINSTUNMSGLEN = 370002;
inline constexpr xq_status XQNATH_EINSTUNMSGTYPE = 370003;
inline constexpr xq_status XQNATH_ESTUNTIMEDOUT = 370004;
inline constexpr xq_status XQNATH_ESTUNTOOMANYATTR = 370021;
inline constexpr xq_status XQNATH_ESTUNINATTRLEN = 370022;
inline constexpr xq_status XQNATH_ESTUNDUPATTR = 370023;
inline constexpr xq_status XQNATH_ESTUNFINGERPRINT = 370030;
inline constexpr xq_status XQNATH_ESTUNMSGINTPOS = 370031;
inline constexpr xq_status XQNATH_ESTUNFINGERPOS = 370033;
inline constexpr xq_status XQNATH_ESTUNNOMAPPEDADDR = 370040;
inline constexpr xq_status XQNATH_ESTUNIPV6NOTSUPP = 370041;
inline constexpr xq_status XQNATH_EINVAF = 370042;
inline constexpr xq_status XQNATH_ESTUNINSERVER = 370050;
inline constexpr xq_status XQNATH_ESTUNDESTROYED = 370060;
inline constexpr xq_status XQNATH_ENOICE = 370080;
inline constexpr xq_status XQNATH_EICEINPROGRESS = 370081;
inline constexpr xq_status XQNATH_EICEFAILED = 370082;
inline constexpr xq_status XQNATH_EICEMISMATCH = 370083;
inline constexpr xq_status XQNATH_EICEINCOMPID = 370086;
inline constexpr xq_status XQNATH_EICEINCANDID = 370087;
inline constexpr xq_status XQNATH_EICEINSRCADDR = 370088;
inline constexpr xq_status XQNATH_EICEMISSINGSDP = 370090;
inline constexpr xq_status XQNATH_EICEINCANDSDP = 370091;
inline constexpr xq_status XQNATH_EICENOHOSTCAND = 370092;
inline constexpr xq_status XQNATH_EICENOMTIMEOUT = 370093;
inline constexpr xq_status XQNATH_ETURNINTP = 370120;

/// The values of ERROR-CODE.
enum xq_stun_status_code : int {
    XQ_STUN_SC_TRY_ALTERNATE = 300,
    XQ_STUN_SC_BAD_REQUEST = 400,
    XQ_STUN_SC_UNAUTHORIZED = 401,
    XQ_STUN_SC_FORBIDDEN = 403,
    XQ_STUN_SC_UNKNOWN_ATTRIBUTE = 420,
    XQ_STUN_SC_ALLOCATION_MISMATCH = 437,
    XQ_STUN_SC_STALE_NONCE = 438,
    XQ_STUN_SC_DESTINATION_ALREADY_SET = 439,
    XQ_STUN_SC_WRONG_CREDENTIALS = 441,
    XQ_STUN_SC_UNSUPPORTED_TRANSPORT = 442,
    XQ_STUN_SC_TCP_ONLY = 445,
    XQ_STUN_SC_CONNECTION_FAILURE = 446,
    XQ_STUN_SC_CONNECTION_TIMEOUT = 447,
    XQ_STUN_SC_ALLOCATION_QUOTA_REACHED = 486,
    XQ_STUN_SC_ROLE_CONFLICT = 487,
    XQ_STUN_SC_SERVER_ERROR = 500,
    XQ_STUN_SC_INSUFFICIENT_CAPACITY = 508,
    XQ_STUN_SC_GLOBAL_FAILURE = 600,
};

constexpr xq_status xq_status_from_stun_code(int code)
{
    return XQNATH_ERRNO_START + code;
}

/// Registers the texts of both ranges. Call it after xq_init and before any worker thread runs.
xq_status xqnath_init();

xq_str xqnath_strerror(xq_status status, std::span<char> buffer);
/// The reason phrase of a status made by xq_status_from_stun_code.
xq_str xq_stun_strerror(xq_status status, std::span<char> buffer);

/// Empty for a code that has no standard phrase.
xq_str xq_stun_get_err_reason(int code);

/// Logs the title and the status's text at level 1.
void xqnath_perror(const char *sender, const char *title, xq_status status);
