#include <xqlib-util/errors.hpp>

namespace {

constexpr xq_error_text error_texts[] = {
    XQ_ERROR_ROW(XQLIB_UTIL_ESTUNRESOLVE, "Unable to resolve STUN server"),
    XQ_ERROR_ROW(XQLIB_UTIL_ESTUNINMSGTYPE, "Unknown STUN message type"),
    XQ_ERROR_ROW(XQLIB_UTIL_ESTUNINMSGLEN, "Invalid STUN message length"),
    XQ_ERROR_ROW(XQLIB_UTIL_ESTUNINATTRLEN, "STUN attribute length error"),
    XQ_ERROR_ROW(XQLIB_UTIL_ESTUNINATTRTYPE, "Invalid STUN attribute type"),
    XQ_ERROR_ROW(XQLIB_UTIL_ESTUNININDEX, "Invalid STUN server/socket index"),
    XQ_ERROR_ROW(XQLIB_UTIL_ESTUNNOBINDRES, "No STUN binding response in the message"),
    XQ_ERROR_ROW(XQLIB_UTIL_ESTUNRECVERRATTR, "Received STUN error attribute"),
    XQ_ERROR_ROW(XQLIB_UTIL_ESTUNNOMAP, "No STUN mapped address attribute"),
    XQ_ERROR_ROW(XQLIB_UTIL_ESTUNNOTRESPOND, "Received no response from STUN server"),
    XQ_ERROR_ROW(XQLIB_UTIL_ESTUNSYMMETRIC, "Symetric NAT detected by STUN"),
    XQ_ERROR_ROW(XQLIB_UTIL_EINXML, "Invalid XML message"),
    XQ_ERROR_ROW(XQLIB_UTIL_EINJSON, "Invalid JSON document"),
    XQ_ERROR_ROW(XQLIB_UTIL_EDNSQRYTOOSMALL, "DNS query packet buffer is too small"),
    XQ_ERROR_ROW(XQLIB_UTIL_EDNSINSIZE, "Invalid DNS packet length"),
    XQ_ERROR_ROW(XQLIB_UTIL_EDNSINCLASS, "Invalid DNS class"),
    XQ_ERROR_ROW(XQLIB_UTIL_EDNSINNAMEPTR, "Invalid DNS name pointer"),
    XQ_ERROR_ROW(XQLIB_UTIL_EDNSINNSADDR, "Invalid DNS nameserver address"),
    XQ_ERROR_ROW(XQLIB_UTIL_EDNSNONS, "No nameserver is in DNS resolver"),
    XQ_ERROR_ROW(XQLIB_UTIL_EDNSNOWORKINGNS, "No working DNS nameserver"),
    XQ_ERROR_ROW(XQLIB_UTIL_EDNSNOANSWERREC, "No answer record in the DNS response"),
    XQ_ERROR_ROW(XQLIB_UTIL_EDNSINANSWER, "Invalid DNS answer"),
    XQ_ERROR_ROW(XQLIB_UTIL_EDNS_FORMERR, "DNS \"Format error\""),
    XQ_ERROR_ROW(XQLIB_UTIL_EDNS_SERVFAIL, "DNS \"Server failure\""),
    XQ_ERROR_ROW(XQLIB_UTIL_EDNS_NXDOMAIN, "DNS \"Name Error\""),
    XQ_ERROR_ROW(XQLIB_UTIL_EDNS_NOTIMPL, "DNS \"Not Implemented\""),
    XQ_ERROR_ROW(XQLIB_UTIL_EDNS_REFUSED, "DNS \"Refused\""),
    XQ_ERROR_ROW(XQLIB_UTIL_EDNS_YXDOMAIN, "DNS \"The name exists\""),
    XQ_ERROR_ROW(XQLIB_UTIL_EDNS_YXRRSET, "DNS \"The RRset (name, type) exists\""),
    XQ_ERROR_ROW(XQLIB_UTIL_EDNS_NXRRSET, "DNS \"The RRset (name, type) does not exist\""),
    XQ_ERROR_ROW(XQLIB_UTIL_EDNS_NOTAUTH, "DNS \"Not authorized\""),
    XQ_ERROR_ROW(XQLIB_UTIL_EDNS_NOTZONE, "DNS \"The zone specified is not a zone\""),
    XQ_ERROR_ROW(XQLIB_UTIL_ESTUNTOOMANYATTR, "Too many STUN attributes"),
    XQ_ERROR_ROW(XQLIB_UTIL_ESTUNUNKNOWNATTR, "Unknown STUN attribute"),
    XQ_ERROR_ROW(XQLIB_UTIL_ESTUNINADDRLEN, "Invalid STUN socket address length"),
    XQ_ERROR_ROW(XQLIB_UTIL_ESTUNIPV6NOTSUPP, "STUN IPv6 attribute not supported"),
    XQ_ERROR_ROW(XQLIB_UTIL_ESTUNNOTRESPONSE, "Expecting STUN response message"),
    XQ_ERROR_ROW(XQLIB_UTIL_ESTUNINVALIDID, "STUN transaction ID mismatch"),
    XQ_ERROR_ROW(XQLIB_UTIL_ESTUNNOHANDLER, "Unable to find STUN handler for the request"),
    XQ_ERROR_ROW(XQLIB_UTIL_ESTUNMSGINTPOS, "Found non-FINGERPRINT attr. after MESSAGE-INTEGRITY"),
    XQ_ERROR_ROW(XQLIB_UTIL_ESTUNFINGERPOS, "Found STUN attribute after FINGERPRINT"),
    XQ_ERROR_ROW(XQLIB_UTIL_ESTUNNOUSERNAME, "Missing STUN USERNAME attribute"),
    XQ_ERROR_ROW(XQLIB_UTIL_ESTUNMSGINT, "Missing/invalid STUN MESSAGE-INTEGRITY attribute"),
    XQ_ERROR_ROW(XQLIB_UTIL_ESTUNDUPATTR, "Found duplicate STUN attribute"),
    XQ_ERROR_ROW(XQLIB_UTIL_ESTUNNOREALM, "Missing STUN REALM attribute"),
    XQ_ERROR_ROW(XQLIB_UTIL_ESTUNNONCE, "Missing/stale STUN NONCE attribute value"),
    XQ_ERROR_ROW(XQLIB_UTIL_ESTUNTSXFAILED, "STUN transaction terminates with failure"),
    XQ_ERROR_ROW(XQLIB_UTIL_EHTTPINURL, "Invalid URL format"),
    XQ_ERROR_ROW(XQLIB_UTIL_EHTTPINPORT, "Invalid URL port number"),
    XQ_ERROR_ROW(XQLIB_UTIL_EHTTPINCHDR, "Incomplete response header received"),
    XQ_ERROR_ROW(XQLIB_UTIL_EHTTPINSBUF, "Insufficient buffer"),
    XQ_ERROR_ROW(XQLIB_UTIL_EHTTPLOST, "Connection lost"),
    XQ_ERROR_ROW(XQ_CLI_EEXIT, "Exit current session"),
    XQ_ERROR_ROW(XQ_CLI_EMISSINGARG, "Missing argument"),
    XQ_ERROR_ROW(XQ_CLI_ETOOMANYARGS, "Too many arguments"),
    XQ_ERROR_ROW(XQ_CLI_EINVARG, "Invalid argument"),
    XQ_ERROR_ROW(XQ_CLI_EBADNAME, "Command name already exists"),
    XQ_ERROR_ROW(XQ_CLI_EBADID, "Command id already exists"),
    XQ_ERROR_ROW(XQ_CLI_EBADXML, "Invalid XML format"),
    XQ_ERROR_ROW(XQ_CLI_ETELNETLOST, "Connection lost"),
};

} // namespace

xq_status xqlib_util_init()
{
    // Without the registration only the texts are lost, which is no reason not to start.
    xq_strerror_register(XQLIB_UTIL_ERRNO_START, XQ_ERRNO_SPACE_SIZE, xqlib_util_strerror);
    return XQ_SUCCESS;
}

xq_str xqlib_util_strerror(xq_status status, std::span<char> buffer)
{
    return xq::describe_error(error_texts, "Unknown xqlib-util error %d", status, buffer);
}
