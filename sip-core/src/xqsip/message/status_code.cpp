#include <xqsip/message/status_code.hpp>

namespace {

struct reason_phrase {
    xqsip_status_code code;
    xq_str text;
};

constexpr reason_phrase reason_phrases[] = {
    {XQSIP_SC_TRYING, "Trying"},
    {XQSIP_SC_RINGING, "Ringing"},
    {XQSIP_SC_CALL_IS_BEING_FORWARDED, "Call Is Being Forwarded"},
    {XQSIP_SC_QUEUED, "Queued"},
    {XQSIP_SC_SESSION_PROGRESS, "Session Progress"},
    {XQSIP_SC_OK, "OK"},
    {XQSIP_SC_ACCEPTED, "Accepted"},
    {XQSIP_SC_MULTIPLE_CHOICES, "Multiple Choices"},
    {XQSIP_SC_MOVED_PERMANENTLY, "Moved Permanently"},
    {XQSIP_SC_MOVED_TEMPORARILY, "Moved Temporarily"},
    {XQSIP_SC_USE_PROXY, "Use Proxy"},
    {XQSIP_SC_ALTERNATIVE_SERVICE, "Alternative Service"},
    {XQSIP_SC_BAD_REQUEST, "Bad Request"},
    {XQSIP_SC_UNAUTHORIZED, "Unauthorized"},
    {XQSIP_SC_PAYMENT_REQUIRED, "Payment Required"},
    {XQSIP_SC_FORBIDDEN, "Forbidden"},
    {XQSIP_SC_NOT_FOUND, "Not Found"},
    {XQSIP_SC_METHOD_NOT_ALLOWED, "Method Not Allowed"},
    {XQSIP_SC_NOT_ACCEPTABLE, "Not Acceptable"},
    {XQSIP_SC_PROXY_AUTHENTICATION_REQUIRED, "Proxy Authentication Required"},
    {XQSIP_SC_REQUEST_TIMEOUT, "Request Timeout"},
    {XQSIP_SC_GONE, "Gone"},
    {XQSIP_SC_REQUEST_ENTITY_TOO_LARGE, "Request Entity Too Large"},
    {XQSIP_SC_REQUEST_URI_TOO_LONG, "Request URI Too Long"},
    {XQSIP_SC_UNSUPPORTED_MEDIA_TYPE, "Unsupported Media Type"},
    {XQSIP_SC_UNSUPPORTED_URI_SCHEME, "Unsupported URI Scheme"},
    {XQSIP_SC_BAD_EXTENSION, "Bad Extension"},
    {XQSIP_SC_EXTENSION_REQUIRED, "Extension Required"},
    {XQSIP_SC_SESSION_TIMER_TOO_SMALL, "Session Timer Too Small"},
    {XQSIP_SC_INTERVAL_TOO_BRIEF, "Interval Too Brief"},
    {XQSIP_SC_TEMPORARILY_UNAVAILABLE, "Temporarily Unavailable"},
    {XQSIP_SC_CALL_TSX_DOES_NOT_EXIST, "Call/Transaction Does Not Exist"},
    {XQSIP_SC_LOOP_DETECTED, "Loop Detected"},
    {XQSIP_SC_TOO_MANY_HOPS, "Too Many Hops"},
    {XQSIP_SC_ADDRESS_INCOMPLETE, "Address Incomplete"},
    {XQSIP_SC_AMBIGUOUS, "Ambiguous"},
    {XQSIP_SC_BUSY_HERE, "Busy Here"},
    {XQSIP_SC_REQUEST_TERMINATED, "Request Terminated"},
    {XQSIP_SC_NOT_ACCEPTABLE_HERE, "Not Acceptable Here"},
    {XQSIP_SC_BAD_EVENT, "Bad Event"},
    {XQSIP_SC_REQUEST_UPDATED, "Request Updated"},
    {XQSIP_SC_REQUEST_PENDING, "Request Pending"},
    {XQSIP_SC_UNDECIPHERABLE, "Undecipherable"},
    {XQSIP_SC_INTERNAL_SERVER_ERROR, "Internal Server Error"},
    {XQSIP_SC_NOT_IMPLEMENTED, "Not Implemented"},
    {XQSIP_SC_BAD_GATEWAY, "Bad Gateway"},
    {XQSIP_SC_SERVICE_UNAVAILABLE, "Service Unavailable"},
    {XQSIP_SC_SERVER_TIMEOUT, "Server Timeout"},
    {XQSIP_SC_VERSION_NOT_SUPPORTED, "Version Not Supported"},
    {XQSIP_SC_MESSAGE_TOO_LARGE, "Message Too Large"},
    {XQSIP_SC_PRECONDITION_FAILURE, "Precondition Failure"},
    {XQSIP_SC_BUSY_EVERYWHERE, "Busy Everywhere"},
    {XQSIP_SC_DECLINE, "Decline"},
    {XQSIP_SC_DOES_NOT_EXIST_ANYWHERE, "Does Not Exist Anywhere"},
    {XQSIP_SC_NOT_ACCEPTABLE_ANYWHERE, "Not Acceptable"},
    {XQSIP_SC_NO_RESPONSE, "No response from destination server"},
    {XQSIP_SC_UNRESOLVED_DESTINATION, "Unable to resolve destination server"},
    {XQSIP_SC_SEND_ERROR, "Error sending message to destination server"},
};

} // namespace

xq_str xqsip_get_status_text(int code)
{
    for (const reason_phrase &phrase : reason_phrases)
        if (phrase.code == code)
            return phrase.text;
    return "Default status message";
}
