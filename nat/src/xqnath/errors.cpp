/*
 * Gives texts to the library's two ranges of statuses. xqnath_init registers one function for each
 * range, and each of them looks its code up in a table here and falls back to a message with the
 * number. A STUN code travels as a status by being added to XQNATH_ERRNO_START, and is turned back
 * by subtracting it before its table is searched.
 */
#include <xqnath/errors.hpp>

#include <xq/log.hpp>

#include <algorithm>

namespace {

// Counted from 370000 this ends at 370298, short of 370300, where the STUN codes begin. The two
// ranges must not meet.
constexpr xq_status library_status_count = 299;
// Counted from 370300 this ends at 370698, which takes in the highest code of the table, 600, as
// status 370600.
constexpr xq_status stun_status_count = 399;

// A status added to the header needs a row here too, or it is shown as an unknown error with its
// number.
constexpr xq_error_text library_errors[] = {
    XQ_ERROR_ROW(XQNATH_EINSTUNMSG, "Invalid STUN message"),
    XQ_ERROR_ROW(XQNATH_EINSTUNMSGLEN, "Invalid STUN message length"),
    XQ_ERROR_ROW(XQNATH_EINSTUNMSGTYPE, "Invalid or unexpected STUN message type"),
    XQ_ERROR_ROW(XQNATH_ESTUNTIMEDOUT, "STUN transaction has timed out"),
    XQ_ERROR_ROW(XQNATH_ESTUNTOOMANYATTR, "Too many STUN attributes"),
    XQ_ERROR_ROW(XQNATH_ESTUNINATTRLEN, "Invalid STUN attribute length"),
    XQ_ERROR_ROW(XQNATH_ESTUNDUPATTR, "Found duplicate STUN attribute"),
    XQ_ERROR_ROW(XQNATH_ESTUNFINGERPRINT, "STUN FINGERPRINT verification failed"),
    XQ_ERROR_ROW(XQNATH_ESTUNMSGINTPOS, "Invalid STUN attribute after MESSAGE-INTEGRITY"),
    XQ_ERROR_ROW(XQNATH_ESTUNFINGERPOS, "Invalid STUN attribute after FINGERPRINT"),
    XQ_ERROR_ROW(XQNATH_ESTUNNOMAPPEDADDR, "STUN (XOR-)MAPPED-ADDRESS attribute not found"),
    XQ_ERROR_ROW(XQNATH_ESTUNIPV6NOTSUPP, "STUN IPv6 attribute not supported"),
    XQ_ERROR_ROW(XQNATH_EINVAF, "Invalid STUN address family value"),
    XQ_ERROR_ROW(XQNATH_ESTUNINSERVER, "Invalid STUN server or server not configured"),
    XQ_ERROR_ROW(XQNATH_ESTUNDESTROYED, "STUN object has been destoyed"),
    XQ_ERROR_ROW(XQNATH_ENOICE, "ICE session not available"),
    XQ_ERROR_ROW(XQNATH_EICEINPROGRESS, "ICE check is in progress"),
    XQ_ERROR_ROW(XQNATH_EICEFAILED, "All ICE checklists failed"),
    XQ_ERROR_ROW(XQNATH_EICEMISMATCH, "Default target doesn't match any ICE candidates"),
    XQ_ERROR_ROW(XQNATH_EICEINCOMPID, "Invalid ICE component ID"),
    XQ_ERROR_ROW(XQNATH_EICEINCANDID, "Invalid ICE candidate ID"),
    XQ_ERROR_ROW(XQNATH_EICEINSRCADDR, "Source address mismatch"),
    XQ_ERROR_ROW(XQNATH_EICEMISSINGSDP, "Missing ICE SDP attribute"),
    XQ_ERROR_ROW(XQNATH_EICEINCANDSDP, "Invalid SDP \"candidate\" attribute"),
    XQ_ERROR_ROW(XQNATH_EICENOHOSTCAND, "No host candidate associated with srflx"),
    XQ_ERROR_ROW(XQNATH_EICENOMTIMEOUT, "Controlled agent timed out waiting for nomination"),
    XQ_ERROR_ROW(XQNATH_ETURNINTP, "Invalid/unsupported transport"),
};

// The rows hold codes as STUN sends them, 401 and not the status 370401.
constexpr xq_error_text reason_phrases[] = {
    {XQ_STUN_SC_TRY_ALTERNATE, "Try Alternate"},
    {XQ_STUN_SC_BAD_REQUEST, "Bad Request"},
    {XQ_STUN_SC_UNAUTHORIZED, "Unauthorized"},
    {XQ_STUN_SC_FORBIDDEN, "Forbidden"},
    {XQ_STUN_SC_UNKNOWN_ATTRIBUTE, "Unknown Attribute"},
    {XQ_STUN_SC_ALLOCATION_MISMATCH, "Allocation Mismatch"},
    {XQ_STUN_SC_STALE_NONCE, "Stale Nonce"},
    {XQ_STUN_SC_DESTINATION_ALREADY_SET, "Active Destination Already Set"},
    {XQ_STUN_SC_WRONG_CREDENTIALS, "Wrong Credentials"},
    {XQ_STUN_SC_UNSUPPORTED_TRANSPORT, "Unsupported Transport Protocol"},
    {XQ_STUN_SC_TCP_ONLY, "Operation for TCP Only"},
    {XQ_STUN_SC_CONNECTION_FAILURE, "Connection Failure"},
    {XQ_STUN_SC_CONNECTION_TIMEOUT, "Connection Timeout"},
    {XQ_STUN_SC_ALLOCATION_QUOTA_REACHED, "Allocation Quota Reached"},
    {XQ_STUN_SC_ROLE_CONFLICT, "Role Conflict"},
    {XQ_STUN_SC_SERVER_ERROR, "Server Error"},
    {XQ_STUN_SC_INSUFFICIENT_CAPACITY, "Insufficient Capacity"},
    {XQ_STUN_SC_GLOBAL_FAILURE, "Global Failure"},
};
// xq_stun_get_err_reason searches by halves, and in an unsorted table it could miss a row that is
// there.
static_assert(std::ranges::is_sorted(reason_phrases, {}, &xq_error_text::code));

} // namespace

xq_status xqnath_init()
{
    // When this fails, the STUN range is left unregistered as well.
    XQ_TRY(xq_strerror_register(XQNATH_ERRNO_START, library_status_count, xqnath_strerror));
    return xq_strerror_register(xq_status_from_stun_code(XQ_STUN_SC_TRY_ALTERNATE), stun_status_count,
                                xq_stun_strerror);
}

xq_str xqnath_strerror(xq_status status, std::span<char> buffer)
{
    return xq::describe_error(library_errors, "Unknown xqnath error %d", status, buffer);
}

xq_str xq_stun_strerror(xq_status status, std::span<char> buffer)
{
    // Status 370401 is looked up as 401. A code without a row is also shown without the offset, so
    // 370499 reads "Unknown STUN err-code 499".
    return xq::describe_error(reason_phrases, "Unknown STUN err-code %d", status - XQNATH_ERRNO_START, buffer);
}

xq_str xq_stun_get_err_reason(int code)
{
    // This finds the first row whose code is not less than the one wanted. For 402 that is the row
    // of 403, hence the comparison below, and for 700 it is the end, which must not be read.
    const auto *row = std::ranges::lower_bound(reason_phrases, code, {}, &xq_error_text::code);
    return row != std::end(reason_phrases) && row->code == code ? row->text : "";
}

void xqnath_perror(const char *sender, const char *title, xq_status status)
{
    // The title is an argument and not the format, so a percent sign in it is printed as it
    // stands.
    XQ_PERROR(1, sender, status, "%s", title);
}
