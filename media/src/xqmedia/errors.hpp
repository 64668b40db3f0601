// The media stack's error space.
#pragma once

#include <xq/status.hpp>

// Base of the numbering, not a status with a text of its own. The groups below leave gaps between
// them, SDP syntax ending at 220037 and offer/answer beginning at 220040, so a new status can take
// a free number at the end of its group without moving the others. Numbers must stay distinct,
// because the text is found by number.
inline constexpr xq_status XQMEDIA_ERRNO_START = 220000;

inline constexpr xq_status XQMEDIA_ERROR = 220001;

// SDP syntax and validation
inline constexpr xq_status XQMEDIA_SDP_EINSDP = 220020;
inline constexpr xq_status XQMEDIA_SDP_EINVER = 220021;
inline constexpr xq_status XQMEDIA_SDP_EINORIGIN = 220022;
inline constexpr xq_status XQMEDIA_SDP_EINTIME = 220023;
inline constexpr xq_status XQMEDIA_SDP_EINNAME = 220024;
inline constexpr xq_status XQMEDIA_SDP_EINCONN = 220025;
inline constexpr xq_status XQMEDIA_SDP_EMISSINGCONN = 220026;
inline constexpr xq_status XQMEDIA_SDP_EINATTR = 220027;
inline constexpr xq_status XQMEDIA_SDP_EINRTPMAP = 220028;
inline constexpr xq_status XQMEDIA_SDP_ERTPMAPTOOLONG = 220029;
// Limited to dynamic payload types, which cannot be understood without an rtpmap.
// XQMEDIA_EMISSINGRTPMAP, 220103, is a separate status in the streams' group, and its text has no
// such limit.
inline constexpr xq_status XQMEDIA_SDP_EMISSINGRTPMAP = 220030;
inline constexpr xq_status XQMEDIA_SDP_EINMEDIA = 220031;
inline constexpr xq_status XQMEDIA_SDP_ENOFMT = 220032;
inline constexpr xq_status XQMEDIA_SDP_EINPT = 220033;
inline constexpr xq_status XQMEDIA_SDP_EINFMTP = 220034;
inline constexpr xq_status XQMEDIA_SDP_EINRTCP = 220035;
inline constexpr xq_status XQMEDIA_SDP_EINPROTO = 220036;
inline constexpr xq_status XQMEDIA_SDP_EINBANDW = 220037;

// Offer/answer
inline constexpr xq_status XQMEDIA_SDPNEG_EINSTATE = 220040;
inline constexpr xq_status XQMEDIA_SDPNEG_ENOINITIAL = 220041;
inline constexpr xq_status XQMEDIA_SDPNEG_ENOACTIVE = 220042;
inline constexpr xq_status XQMEDIA_SDPNEG_ENONEG = 220043;
inline constexpr xq_status XQMEDIA_SDPNEG_EMISMEDIA = 220044;
inline constexpr xq_status XQMEDIA_SDPNEG_EINVANSMEDIA = 220045;
// Three statuses concern the transport: XQMEDIA_SDP_EINPROTO for an invalid one, this one for an
// answer that does not match its offer, and XQMEDIA_SDP_ETPORTNOTEQUAL for two descriptions that
// differ when compared.
inline constexpr xq_status XQMEDIA_SDPNEG_EINVANSTP = 220046;
// Here the answer shares no payload with the offer; XQMEDIA_SDPNEG_ENOMEDIA means that negotiation
// left no active stream.
inline constexpr xq_status XQMEDIA_SDPNEG_EANSNOMEDIA = 220047;
inline constexpr xq_status XQMEDIA_SDPNEG_ENOMEDIA = 220048;
// This and the next two have no E before the reason, yet they are errors with rows in error_texts
// like the others.
inline constexpr xq_status XQMEDIA_SDPNEG_NOANSCODEC = 220049;
inline constexpr xq_status XQMEDIA_SDPNEG_NOANSTELEVENT = 220050;
inline constexpr xq_status XQMEDIA_SDPNEG_NOANSUNKNOWN = 220051;

// SDP comparison
inline constexpr xq_status XQMEDIA_SDP_EMEDIANOTEQUAL = 220060;
inline constexpr xq_status XQMEDIA_SDP_EPORTNOTEQUAL = 220061;
inline constexpr xq_status XQMEDIA_SDP_ETPORTNOTEQUAL = 220062;
inline constexpr xq_status XQMEDIA_SDP_EFORMATNOTEQUAL = 220063;
inline constexpr xq_status XQMEDIA_SDP_ECONNNOTEQUAL = 220064;
inline constexpr xq_status XQMEDIA_SDP_EATTRNOTEQUAL = 220065;
inline constexpr xq_status XQMEDIA_SDP_EDIRNOTEQUAL = 220066;
inline constexpr xq_status XQMEDIA_SDP_EFMTPNOTEQUAL = 220067;
inline constexpr xq_status XQMEDIA_SDP_ERTPMAPNOTEQUAL = 220068;
inline constexpr xq_status XQMEDIA_SDP_ESESSNOTEQUAL = 220069;
inline constexpr xq_status XQMEDIA_SDP_EORIGINNOTEQUAL = 220070;
inline constexpr xq_status XQMEDIA_SDP_ENAMENOTEQUAL = 220071;
inline constexpr xq_status XQMEDIA_SDP_ETIMENOTEQUAL = 220072;

// Codecs
inline constexpr xq_status XQMEDIA_CODEC_EUNSUP = 220080;
inline constexpr xq_status XQMEDIA_CODEC_EFAILED = 220081;
// FRM stands for the encoded frame and PCM for the samples. Each has one status for being too
// short and another for an invalid length.
inline constexpr xq_status XQMEDIA_CODEC_EFRMTOOSHORT = 220082;
inline constexpr xq_status XQMEDIA_CODEC_EPCMTOOSHORT = 220083;
inline constexpr xq_status XQMEDIA_CODEC_EFRMINLEN = 220084;
inline constexpr xq_status XQMEDIA_CODEC_EPCMFRMINLEN = 220085;
inline constexpr xq_status XQMEDIA_CODEC_EINMODE = 220086;
inline constexpr xq_status XQMEDIA_CODEC_EBADBITSTREAM = 220087;

// Streams
inline constexpr xq_status XQMEDIA_EINVALIDIP = 220100;
inline constexpr xq_status XQMEDIA_EASYMCODEC = 220101;
inline constexpr xq_status XQMEDIA_EINVALIDPT = 220102;
inline constexpr xq_status XQMEDIA_EMISSINGRTPMAP = 220103;
inline constexpr xq_status XQMEDIA_EINVALIMEDIATYPE = 220104;
inline constexpr xq_status XQMEDIA_EREMOTENODTMF = 220105;
// This and the next status are named RTP but numbered with the streams; the RTP group itself
// begins at 220120.
inline constexpr xq_status XQMEDIA_RTP_EINDTMF = 220106;
inline constexpr xq_status XQMEDIA_RTP_EREMNORFC2833 = 220107;
inline constexpr xq_status XQMEDIA_EBADFMT = 220108;

// RTP
inline constexpr xq_status XQMEDIA_RTP_EINPKT = 220120;
inline constexpr xq_status XQMEDIA_RTP_EINPACK = 220121;
inline constexpr xq_status XQMEDIA_RTP_EINVER = 220122;
inline constexpr xq_status XQMEDIA_RTP_EINSSRC = 220123;
inline constexpr xq_status XQMEDIA_RTP_EINPT = 220124;
inline constexpr xq_status XQMEDIA_RTP_EINLEN = 220125;
// The numbers jump from 220125 to 220130, and a status in between has no text of its own.
inline constexpr xq_status XQMEDIA_RTP_ESESSRESTART = 220130;
inline constexpr xq_status XQMEDIA_RTP_ESESSPROBATION = 220131;
inline constexpr xq_status XQMEDIA_RTP_EBADSEQ = 220132;
inline constexpr xq_status XQMEDIA_RTP_EBADDEST = 220133;
inline constexpr xq_status XQMEDIA_RTP_ENOCONFIG = 220134;

// Ports
inline constexpr xq_status XQMEDIA_ENOTCOMPATIBLE = 220160;
inline constexpr xq_status XQMEDIA_ENCCLOCKRATE = 220161;
inline constexpr xq_status XQMEDIA_ENCSAMPLESPFRAME = 220162;
inline constexpr xq_status XQMEDIA_ENCTYPE = 220163;
inline constexpr xq_status XQMEDIA_ENCBITS = 220164;
inline constexpr xq_status XQMEDIA_ENCBYTES = 220165;
inline constexpr xq_status XQMEDIA_ENCCHANNEL = 220166;

// Files
inline constexpr xq_status XQMEDIA_ENOTVALIDWAVE = 220180;
inline constexpr xq_status XQMEDIA_EWAVEUNSUPP = 220181;
inline constexpr xq_status XQMEDIA_EWAVETOOSHORT = 220182;
inline constexpr xq_status XQMEDIA_EFRMFILETOOBIG = 220183;
// Set apart from the WAVE statuses: 220184 to 220190 are unassigned.
inline constexpr xq_status XQMEDIA_EAVIUNSUPP = 220191;

// Sound devices
inline constexpr xq_status XQMEDIA_ENOSNDREC = 220200;
inline constexpr xq_status XQMEDIA_ENOSNDPLAY = 220201;
inline constexpr xq_status XQMEDIA_ESNDINDEVID = 220202;
inline constexpr xq_status XQMEDIA_ESNDINSAMPLEFMT = 220203;

// SRTP
inline constexpr xq_status XQMEDIA_SRTP_ECRYPTONOTMATCH = 220220;
inline constexpr xq_status XQMEDIA_SRTP_EINKEYLEN = 220221;
inline constexpr xq_status XQMEDIA_SRTP_ENOTSUPCRYPTO = 220222;
inline constexpr xq_status XQMEDIA_SRTP_ESDPAMBIGUEANS = 220223;
inline constexpr xq_status XQMEDIA_SRTP_ESDPDUPCRYPTOTAG = 220224;
inline constexpr xq_status XQMEDIA_SRTP_ESDPINCRYPTO = 220225;
inline constexpr xq_status XQMEDIA_SRTP_ESDPINCRYPTOTAG = 220226;
inline constexpr xq_status XQMEDIA_SRTP_ESDPINTRANSPORT = 220227;
inline constexpr xq_status XQMEDIA_SRTP_ESDPREQCRYPTO = 220228;
inline constexpr xq_status XQMEDIA_SRTP_ESDPREQSECTP = 220229;

// The part of the space that stands for libsrtp's own statuses.
inline constexpr xq_status XQMEDIA_LIBSRTP_ERRNO_FIRST = 259799;
// Still part of the range, which thus has room for the libsrtp statuses 0 to 198. Texts exist for
// 0 to 24.
inline constexpr xq_status XQMEDIA_LIBSRTP_ERRNO_LAST = 259997;

// Meant for a libsrtp call that failed: 0, libsrtp's ok, becomes 259799 and would pass for an
// error. The argument is not checked, so it must lie within 0 to 198; 199 would give 259998, which
// xqmedia_strerror no longer takes for a libsrtp status. A failed authentication, 7, becomes
// 259806.
constexpr xq_status xqmedia_status_from_libsrtp(int libsrtp_status)
{
    return XQMEDIA_LIBSRTP_ERRNO_FIRST + libsrtp_status;
}

/// The space's xq_error_callback, which the media endpoint registers.
xq_str xqmedia_strerror(xq_status status, std::span<char> buffer);
