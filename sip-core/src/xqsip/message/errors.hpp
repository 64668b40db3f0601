// The status codes of the SIP libraries: 170000 plus a SIP status code, and the stack's own from 171000.
#pragma once

#include <xq/status.hpp>

inline constexpr xq_status XQSIP_ERRNO_START = XQ_ERRNO_START_USER;

/// The status that stands for a SIP answer: 404 becomes 170404.
constexpr xq_status xqsip_status_from_code(int code)
{
    return XQSIP_ERRNO_START + code;
}

/// Whether the status stands for a SIP answer.
constexpr bool xqsip_status_is_code(xq_status status)
{
    return status >= xqsip_status_from_code(100) && status < xqsip_status_from_code(800);
}

/// The SIP code that a status stands for; 599 for any other status.
constexpr int xqsip_status_to_code(xq_status status)
{
    return xqsip_status_is_code(status) ? status - XQSIP_ERRNO_START : 599;
}

// General
inline constexpr xq_status XQSIP_EBUSY = 171001;
inline constexpr xq_status XQSIP_ETYPEEXISTS = 171002;
inline constexpr xq_status XQSIP_ESHUTDOWN = 171003;
inline constexpr xq_status XQSIP_ENOTINITIALIZED = 171004;
inline constexpr xq_status XQSIP_ENOROUTESET = 171005;

// Messages
inline constexpr xq_status XQSIP_EINVALIDMSG = 171020;
inline constexpr xq_status XQSIP_ENOTREQUESTMSG = 171021;
inline constexpr xq_status XQSIP_ENOTRESPONSEMSG = 171022;
inline constexpr xq_status XQSIP_EMSGTOOLONG = 171023;
inline constexpr xq_status XQSIP_EPARTIALMSG = 171024;
inline constexpr xq_status XQSIP_EINVALIDSTATUS = 171030;

// URIs
inline constexpr xq_status XQSIP_EINVALIDURI = 171039;
inline constexpr xq_status XQSIP_EINVALIDSCHEME = 171040;
inline constexpr xq_status XQSIP_EMISSINGREQURI = 171041;
inline constexpr xq_status XQSIP_EINVALIDREQURI = 171042;
inline constexpr xq_status XQSIP_EURITOOLONG = 171043;

// Headers and bodies
inline constexpr xq_status XQSIP_EMISSINGHDR = 171050;
inline constexpr xq_status XQSIP_EINVALIDHDR = 171051;
inline constexpr xq_status XQSIP_EINVALIDVIA = 171052;
inline constexpr xq_status XQSIP_EMULTIPLEVIA = 171053;
inline constexpr xq_status XQSIP_EMISSINGBODY = 171054;
inline constexpr xq_status XQSIP_EINVALIDMETHOD = 171055;

// Transports
inline constexpr xq_status XQSIP_EUNSUPTRANSPORT = 171060;
inline constexpr xq_status XQSIP_EPENDINGTX = 171061;
inline constexpr xq_status XQSIP_ERXOVERFLOW = 171062;
inline constexpr xq_status XQSIP_EBUFDESTROYED = 171063;
inline constexpr xq_status XQSIP_ETPNOTSUITABLE = 171064;
inline constexpr xq_status XQSIP_ETPNOTAVAIL = 171065;

// Transactions
inline constexpr xq_status XQSIP_ETSXDESTROYED = 171070;
inline constexpr xq_status XQSIP_ENOTSX = 171071;

// What differs between two URIs
inline constexpr xq_status XQSIP_ECMPSCHEME = 171080;
inline constexpr xq_status XQSIP_ECMPUSER = 171081;
inline constexpr xq_status XQSIP_ECMPPASSWD = 171082;
inline constexpr xq_status XQSIP_ECMPHOST = 171083;
inline constexpr xq_status XQSIP_ECMPPORT = 171084;
inline constexpr xq_status XQSIP_ECMPTRANSPORTPRM = 171085;
inline constexpr xq_status XQSIP_ECMPTTLPARAM = 171086;
inline constexpr xq_status XQSIP_ECMPUSERPARAM = 171087;
inline constexpr xq_status XQSIP_ECMPMETHODPARAM = 171088;
inline constexpr xq_status XQSIP_ECMPMADDRPARAM = 171089;
inline constexpr xq_status XQSIP_ECMPOTHERPARAM = 171090;
inline constexpr xq_status XQSIP_ECMPHEADERPARAM = 171091;

// Authentication
inline constexpr xq_status XQSIP_EFAILEDCREDENTIAL = 171100;
inline constexpr xq_status XQSIP_ENOCREDENTIAL = 171101;
inline constexpr xq_status XQSIP_EINVALIDALGORITHM = 171102;
inline constexpr xq_status XQSIP_EINVALIDQOP = 171103;
inline constexpr xq_status XQSIP_EINVALIDAUTHSCHEME = 171104;
inline constexpr xq_status XQSIP_EAUTHNOPREVCHAL = 171105;
inline constexpr xq_status XQSIP_EAUTHNOAUTH = 171106;
inline constexpr xq_status XQSIP_EAUTHACCNOTFOUND = 171107;
inline constexpr xq_status XQSIP_EAUTHACCDISABLED = 171108;
inline constexpr xq_status XQSIP_EAUTHINVALIDREALM = 171109;
inline constexpr xq_status XQSIP_EAUTHINVALIDDIGEST = 171110;
inline constexpr xq_status XQSIP_EAUTHSTALECOUNT = 171111;
inline constexpr xq_status XQSIP_EAUTHINNONCE = 171112;
inline constexpr xq_status XQSIP_EAUTHINAKACRED = 171113;
inline constexpr xq_status XQSIP_EAUTHNOCHAL = 171114;

// Dialogs and transfer
inline constexpr xq_status XQSIP_EMISSINGTAG = 171120;
inline constexpr xq_status XQSIP_ENOTREFER = 171121;
inline constexpr xq_status XQSIP_ENOREFERSESSION = 171122;

// INVITE sessions
inline constexpr xq_status XQSIP_ESESSIONTERMINATED = 171140;
inline constexpr xq_status XQSIP_ESESSIONSTATE = 171141;
inline constexpr xq_status XQSIP_ESESSIONINSECURE = 171142;

// TLS
inline constexpr xq_status XQSIP_TLS_EUNKNOWN = 171160;
inline constexpr xq_status XQSIP_TLS_EINVMETHOD = 171161;
inline constexpr xq_status XQSIP_TLS_ECACERT = 171162;
inline constexpr xq_status XQSIP_TLS_ECERTFILE = 171163;
inline constexpr xq_status XQSIP_TLS_EKEYFILE = 171164;
inline constexpr xq_status XQSIP_TLS_ECIPHER = 171165;
inline constexpr xq_status XQSIP_TLS_ECTX = 171166;
inline constexpr xq_status XQSIP_TLS_ESSLCONN = 171167;
inline constexpr xq_status XQSIP_TLS_ECONNECT = 171168;
inline constexpr xq_status XQSIP_TLS_EACCEPT = 171169;
inline constexpr xq_status XQSIP_TLS_ESEND = 171170;
inline constexpr xq_status XQSIP_TLS_EREAD = 171171;
inline constexpr xq_status XQSIP_TLS_ETIMEDOUT = 171172;
inline constexpr xq_status XQSIP_TLS_ECERTVERIF = 171173;

/// The xq_error_callback of this space, which the endpoint registers.
xq_str xqsip_strerror(xq_status status, std::span<char> buffer);
