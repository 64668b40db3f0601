// The utility library's status codes, and its start-up, which makes their texts known.
#pragma once

#include <xq/status.hpp>

inline constexpr xq_status XQLIB_UTIL_ERRNO_START = 320000;
/// A DNS response code other than 0 is reported as this plus the code.
inline constexpr xq_status XQLIB_UTIL_DNS_RCODE_START = 320050;

// The simple STUN client.
inline constexpr xq_status XQLIB_UTIL_ESTUNRESOLVE = 320001;
inline constexpr xq_status XQLIB_UTIL_ESTUNINMSGTYPE = 320002;
inline constexpr xq_status XQLIB_UTIL_ESTUNINMSGLEN = 320003;
inline constexpr xq_status XQLIB_UTIL_ESTUNINATTRLEN = 320004;
inline constexpr xq_status XQLIB_UTIL_ESTUNINATTRTYPE = 320005;
inline constexpr xq_status XQLIB_UTIL_ESTUNININDEX = 320006;
inline constexpr xq_status XQLIB_UTIL_ESTUNNOBINDRES = 320007;
inline constexpr xq_status XQLIB_UTIL_ESTUNRECVERRATTR = 320008;
inline constexpr xq_status XQLIB_UTIL_ESTUNNOMAP = 320009;
inline constexpr xq_status XQLIB_UTIL_ESTUNNOTRESPOND = 320010;
inline constexpr xq_status XQLIB_UTIL_ESTUNSYMMETRIC = 320011;

// Documents.
inline constexpr xq_status XQLIB_UTIL_EINXML = 320020;
inline constexpr xq_status XQLIB_UTIL_EINJSON = 320030;

// DNS messages and the resolver.
inline constexpr xq_status XQLIB_UTIL_EDNSQRYTOOSMALL = 320040;
inline constexpr xq_status XQLIB_UTIL_EDNSINSIZE = 320041;
inline constexpr xq_status XQLIB_UTIL_EDNSINCLASS = 320042;
inline constexpr xq_status XQLIB_UTIL_EDNSINNAMEPTR = 320043;
inline constexpr xq_status XQLIB_UTIL_EDNSINNSADDR = 320044;
inline constexpr xq_status XQLIB_UTIL_EDNSNONS = 320045;
inline constexpr xq_status XQLIB_UTIL_EDNSNOWORKINGNS = 320046;
inline constexpr xq_status XQLIB_UTIL_EDNSNOANSWERREC = 320047;
inline constexpr xq_status XQLIB_UTIL_EDNSINANSWER = 320048;

// DNS response codes (RFC 1035 4.1.1, RFC 2136 2.2).
inline constexpr xq_status XQLIB_UTIL_EDNS_FORMERR = 320051;
inline constexpr xq_status XQLIB_UTIL_EDNS_SERVFAIL = 320052;
inline constexpr xq_status XQLIB_UTIL_EDNS_NXDOMAIN = 320053;
inline constexpr xq_status XQLIB_UTIL_EDNS_NOTIMPL = 320054;
inline constexpr xq_status XQLIB_UTIL_EDNS_REFUSED = 320055;
inline constexpr xq_status XQLIB_UTIL_EDNS_YXDOMAIN = 320056;
inline constexpr xq_status XQLIB_UTIL_EDNS_YXRRSET = 320057;
inline constexpr xq_status XQLIB_UTIL_EDNS_NXRRSET = 320058;
inline constexpr xq_status XQLIB_UTIL_EDNS_NOTAUTH = 320059;
inline constexpr xq_status XQLIB_UTIL_EDNS_NOTZONE = 320060;

// STUN messages and sessions.
inline constexpr xq_status XQLIB_UTIL_ESTUNTOOMANYATTR = 320110;
inline constexpr xq_status XQLIB_UTIL_ESTUNUNKNOWNATTR = 320111;
inline constexpr xq_status XQLIB_UTIL_ESTUNINADDRLEN = 320112;
inline constexpr xq_status XQLIB_UTIL_ESTUNIPV6NOTSUPP = 320113;
inline constexpr xq_status XQLIB_UTIL_ESTUNNOTRESPONSE = 320114;
inline constexpr xq_status XQLIB_UTIL_ESTUNINVALIDID = 320115;
inline constexpr xq_status XQLIB_UTIL_ESTUNNOHANDLER = 320116;
inline constexpr xq_status XQLIB_UTIL_ESTUNMSGINTPOS = 320118;
inline constexpr xq_status XQLIB_UTIL_ESTUNFINGERPOS = 320119;
inline constexpr xq_status XQLIB_UTIL_ESTUNNOUSERNAME = 320120;
inline constexpr xq_status XQLIB_UTIL_ESTUNMSGINT = 320122;
inline constexpr xq_status XQLIB_UTIL_ESTUNDUPATTR = 320123;
inline constexpr xq_status XQLIB_UTIL_ESTUNNOREALM = 320124;
inline constexpr xq_status XQLIB_UTIL_ESTUNNONCE = 320125;
inline constexpr xq_status XQLIB_UTIL_ESTUNTSXFAILED = 320126;

// HTTP.
inline constexpr xq_status XQLIB_UTIL_EHTTPINURL = 320151;
inline constexpr xq_status XQLIB_UTIL_EHTTPINPORT = 320152;
inline constexpr xq_status XQLIB_UTIL_EHTTPINCHDR = 320153;
inline constexpr xq_status XQLIB_UTIL_EHTTPINSBUF = 320154;
inline constexpr xq_status XQLIB_UTIL_EHTTPLOST = 320155;

// The command-line interface.
inline constexpr xq_status XQ_CLI_EEXIT = 320201;
inline constexpr xq_status XQ_CLI_EMISSINGARG = 320202;
inline constexpr xq_status XQ_CLI_ETOOMANYARGS = 320203;
inline constexpr xq_status XQ_CLI_EINVARG = 320204;
inline constexpr xq_status XQ_CLI_EBADNAME = 320205;
inline constexpr xq_status XQ_CLI_EBADID = 320206;
inline constexpr xq_status XQ_CLI_EBADXML = 320207;
/// Has no text: the front ends show what the word could mean instead.
inline constexpr xq_status XQ_CLI_EAMBIGUOUS = 320208;
inline constexpr xq_status XQ_CLI_ETELNETLOST = 320211;

/// Registers the library's codes with the base runtime. Call it after each xq_init; it always succeeds.
xq_status xqlib_util_init();

/// The text of one of these codes, written into the buffer, cut to fit and NUL-terminated.
xq_str xqlib_util_strerror(xq_status status, std::span<char> buffer);
