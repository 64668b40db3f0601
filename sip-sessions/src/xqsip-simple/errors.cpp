/*
 * Turns the status codes of events and presence into text by looking them up in one constant
 * table. A code that the table lacks is described by the fallback format, which takes the number.
 */
#include <xqsip-simple/errors.hpp>

namespace {

constexpr xq_error_text error_texts[] = {
    {XQSIP_SIMPLE_ENO_EVENT_PKG, "No SIP event package with the specified name"},
    {XQSIP_SIMPLE_EVENT_PKG_EXISTS, "SIP event package already exist"},
    {XQSIP_SIMPLE_ENOT_SUBSCRIBE, "Expecting SUBSCRIBE request"},
    {XQSIP_SIMPLE_ENO_PRESENCE, "No presence associated with the subscription"},
    {XQSIP_SIMPLE_ENO_PRESENCE_INFO, "No presence info in the server subscription"},
    {XQSIP_SIMPLE_EBAD_CONTENT_TYPE, "Bad Content-Type for presence"},
    {XQSIP_SIMPLE_EBAD_PIDF, "Bad PIDF content for presence"},
    {XQSIP_SIMPLE_EBAD_XPIDF, "Bad XPIDF content for presence"},
    {XQSIP_SIMPLE_EBAD_RPID, "Invalid or bad RPID document"},
    {XQSIP_SIMPLE_EBAD_ISCOMPOSING, "Bad isComposing indication/XML message"},
};

} // namespace

xq_str xqsip_simple_strerror(xq_status status, std::span<char> buffer)
{
    // For example, 270020 gives "Expecting SUBSCRIBE request", while 270003 has no entry and takes
    // the fallback.
    return xq::describe_error(error_texts, "Unknown xqsip-simple error %d", status, buffer);
}
