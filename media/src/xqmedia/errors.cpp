/*
 * Turns a status of the media error space into readable text. xqmedia_strerror splits the statuses
 * in two: those from XQMEDIA_LIBSRTP_ERRNO_FIRST to XQMEDIA_LIBSRTP_ERRNO_LAST carry a shifted
 * libsrtp status, which indexes an array of texts, while the rest go to a table that pairs
 * statuses with texts. For both kinds there is a fallback message that shows the number. The
 * tables are constant, and nothing here is kept from one call to the next.
 */
#include <xqmedia/errors.hpp>

#include <xq/text_writer.hpp>

namespace {

// Holds a row for each status in errors.hpp except three: the base XQMEDIA_ERRNO_START and the two
// bounds of the libsrtp range. A status added there needs a row here too, or it has no text of its
// own. The rows ascend by status, from 220001 to 220229; put a new one at its number's place so
// that this order holds.
constexpr xq_error_text error_texts[]{
    // The general error comes first because its number is the lowest. Nothing is assigned between
    // it and 220020, so 220002, for example, has no row.
    XQ_ERROR_ROW(XQMEDIA_ERROR, "Unspecified XQMEDIA error"),

    XQ_ERROR_ROW(XQMEDIA_SDP_EINSDP, "Invalid SDP descriptor"),
    XQ_ERROR_ROW(XQMEDIA_SDP_EINVER, "Invalid SDP version line"),
    XQ_ERROR_ROW(XQMEDIA_SDP_EINORIGIN, "Invalid SDP origin line"),
    XQ_ERROR_ROW(XQMEDIA_SDP_EINTIME, "Invalid SDP time line"),
    XQ_ERROR_ROW(XQMEDIA_SDP_EINNAME, "SDP name/subject line is empty"),
    XQ_ERROR_ROW(XQMEDIA_SDP_EINCONN, "Invalid SDP connection line"),
    XQ_ERROR_ROW(XQMEDIA_SDP_EMISSINGCONN, "Missing SDP connection info line"),
    XQ_ERROR_ROW(XQMEDIA_SDP_EINATTR, "Invalid SDP attributes"),
    XQ_ERROR_ROW(XQMEDIA_SDP_EINRTPMAP, "Invalid SDP rtpmap attribute"),
    XQ_ERROR_ROW(XQMEDIA_SDP_ERTPMAPTOOLONG, "SDP rtpmap attribute too long"),
    XQ_ERROR_ROW(XQMEDIA_SDP_EMISSINGRTPMAP, "Missing SDP rtpmap for dynamic payload type"),
    XQ_ERROR_ROW(XQMEDIA_SDP_EINMEDIA, "Invalid SDP media line"),
    XQ_ERROR_ROW(XQMEDIA_SDP_ENOFMT, "No SDP payload format in the media line"),
    XQ_ERROR_ROW(XQMEDIA_SDP_EINPT, "Invalid SDP payload type in media line"),
    XQ_ERROR_ROW(XQMEDIA_SDP_EINFMTP, "Invalid SDP fmtp attribute"),
    XQ_ERROR_ROW(XQMEDIA_SDP_EINRTCP, "Invalid SDP rtcp attribyte"),
    XQ_ERROR_ROW(XQMEDIA_SDP_EINPROTO, "Invalid SDP media transport protocol"),
    XQ_ERROR_ROW(XQMEDIA_SDP_EINBANDW, "Invalid SDP bandwidth info line"),

    XQ_ERROR_ROW(XQMEDIA_SDPNEG_EINSTATE, "Invalid SDP negotiator state for operation"),
    XQ_ERROR_ROW(XQMEDIA_SDPNEG_ENOINITIAL, "No initial local SDP in SDP negotiator"),
    XQ_ERROR_ROW(XQMEDIA_SDPNEG_ENOACTIVE, "No active SDP in SDP negotiator"),
    XQ_ERROR_ROW(XQMEDIA_SDPNEG_ENONEG, "No current local/remote offer/answer"),
    XQ_ERROR_ROW(XQMEDIA_SDPNEG_EMISMEDIA, "SDP media count mismatch in offer/answer"),
    XQ_ERROR_ROW(XQMEDIA_SDPNEG_EINVANSMEDIA, "SDP media type mismatch in offer/answer"),
    XQ_ERROR_ROW(XQMEDIA_SDPNEG_EINVANSTP, "SDP media transport type mismatch in offer/answer"),
    XQ_ERROR_ROW(XQMEDIA_SDPNEG_EANSNOMEDIA, "No common SDP media payload in answer"),
    XQ_ERROR_ROW(XQMEDIA_SDPNEG_ENOMEDIA, "No active media stream after negotiation"),
    XQ_ERROR_ROW(XQMEDIA_SDPNEG_NOANSCODEC, "No suitable codec for remote offer"),
    XQ_ERROR_ROW(XQMEDIA_SDPNEG_NOANSTELEVENT, "No suitable telephone-event for remote offer"),
    XQ_ERROR_ROW(XQMEDIA_SDPNEG_NOANSUNKNOWN, "No suitable answer for unknown remote offer"),

    XQ_ERROR_ROW(XQMEDIA_SDP_EMEDIANOTEQUAL, "SDP media descriptor not equal"),
    XQ_ERROR_ROW(XQMEDIA_SDP_EPORTNOTEQUAL, "Port in SDP media descriptor not equal"),
    XQ_ERROR_ROW(XQMEDIA_SDP_ETPORTNOTEQUAL, "Transport in SDP media descriptor not equal"),
    XQ_ERROR_ROW(XQMEDIA_SDP_EFORMATNOTEQUAL, "Format in SDP media descriptor not equal"),
    XQ_ERROR_ROW(XQMEDIA_SDP_ECONNNOTEQUAL, "SDP connection line not equal"),
    XQ_ERROR_ROW(XQMEDIA_SDP_EATTRNOTEQUAL, "SDP attributes not equal"),
    XQ_ERROR_ROW(XQMEDIA_SDP_EDIRNOTEQUAL, "SDP media direction not equal"),
    XQ_ERROR_ROW(XQMEDIA_SDP_EFMTPNOTEQUAL, "SDP fmtp attribute not equal"),
    XQ_ERROR_ROW(XQMEDIA_SDP_ERTPMAPNOTEQUAL, "SDP rtpmap attribute not equal"),
    XQ_ERROR_ROW(XQMEDIA_SDP_ESESSNOTEQUAL, "SDP session descriptor not equal"),
    XQ_ERROR_ROW(XQMEDIA_SDP_EORIGINNOTEQUAL, "SDP origin line not equal"),
    XQ_ERROR_ROW(XQMEDIA_SDP_ENAMENOTEQUAL, "SDP name/subject line not equal"),
    XQ_ERROR_ROW(XQMEDIA_SDP_ETIMENOTEQUAL, "SDP time line not equal"),

    XQ_ERROR_ROW(XQMEDIA_CODEC_EUNSUP, "Unsupported media codec"),
    XQ_ERROR_ROW(XQMEDIA_CODEC_EFAILED, "Codec internal creation error"),
    XQ_ERROR_ROW(XQMEDIA_CODEC_EFRMTOOSHORT, "Codec frame is too short"),
    XQ_ERROR_ROW(XQMEDIA_CODEC_EPCMTOOSHORT, "PCM frame is too short"),
    XQ_ERROR_ROW(XQMEDIA_CODEC_EFRMINLEN, "Invalid codec frame length"),
    XQ_ERROR_ROW(XQMEDIA_CODEC_EPCMFRMINLEN, "Invalid PCM frame length"),
    XQ_ERROR_ROW(XQMEDIA_CODEC_EINMODE, "Invalid codec mode (no fmtp?)"),
    XQ_ERROR_ROW(XQMEDIA_CODEC_EBADBITSTREAM, "Bad or corrupted bitstream"),

    XQ_ERROR_ROW(XQMEDIA_EINVALIDIP, "Invalid remote media (IP) address"),
    XQ_ERROR_ROW(XQMEDIA_EASYMCODEC, "Asymetric media codec is not supported"),
    XQ_ERROR_ROW(XQMEDIA_EINVALIDPT, "Invalid media payload type"),
    XQ_ERROR_ROW(XQMEDIA_EMISSINGRTPMAP, "Missing rtpmap in media description"),
    XQ_ERROR_ROW(XQMEDIA_EINVALIMEDIATYPE, "Invalid media type"),
    XQ_ERROR_ROW(XQMEDIA_EREMOTENODTMF, "Remote does not support DTMF"),
    XQ_ERROR_ROW(XQMEDIA_RTP_EINDTMF, "Invalid DTMF digit"),
    XQ_ERROR_ROW(XQMEDIA_RTP_EREMNORFC2833, "Remote does not support RFC 2833"),
    XQ_ERROR_ROW(XQMEDIA_EBADFMT, "Bad format"),

    XQ_ERROR_ROW(XQMEDIA_RTP_EINPKT, "Invalid RTP packet"),
    XQ_ERROR_ROW(XQMEDIA_RTP_EINPACK, "Invalid RTP packing (internal error)"),
    XQ_ERROR_ROW(XQMEDIA_RTP_EINVER, "Invalid RTP version"),
    XQ_ERROR_ROW(XQMEDIA_RTP_EINSSRC, "RTP packet SSRC id mismatch"),
    XQ_ERROR_ROW(XQMEDIA_RTP_EINPT, "RTP packet payload type mismatch"),
    XQ_ERROR_ROW(XQMEDIA_RTP_EINLEN, "Invalid RTP packet length"),
    XQ_ERROR_ROW(XQMEDIA_RTP_ESESSRESTART, "RTP session restarted"),
    XQ_ERROR_ROW(XQMEDIA_RTP_ESESSPROBATION, "RTP session in probation"),
    XQ_ERROR_ROW(XQMEDIA_RTP_EBADSEQ, "Bad sequence number in RTP packet"),
    XQ_ERROR_ROW(XQMEDIA_RTP_EBADDEST, "RTP media port destination is not configured"),
    XQ_ERROR_ROW(XQMEDIA_RTP_ENOCONFIG, "RTP is not configured"),

    XQ_ERROR_ROW(XQMEDIA_ENOTCOMPATIBLE, "Media ports are not compatible"),
    XQ_ERROR_ROW(XQMEDIA_ENCCLOCKRATE, "Media ports have incompatible clock rate"),
    XQ_ERROR_ROW(XQMEDIA_ENCSAMPLESPFRAME, "Media ports have incompatible samples per frame"),
    XQ_ERROR_ROW(XQMEDIA_ENCTYPE, "Media ports have incompatible media type"),
    XQ_ERROR_ROW(XQMEDIA_ENCBITS, "Media ports have incompatible bits per sample"),
    XQ_ERROR_ROW(XQMEDIA_ENCBYTES, "Media ports have incompatible bytes per frame"),
    XQ_ERROR_ROW(XQMEDIA_ENCCHANNEL, "Media ports have incompatible number of channels"),

    XQ_ERROR_ROW(XQMEDIA_ENOTVALIDWAVE, "Not a valid WAVE file"),
    XQ_ERROR_ROW(XQMEDIA_EWAVEUNSUPP, "Unsupported WAVE file format"),
    XQ_ERROR_ROW(XQMEDIA_EWAVETOOSHORT, "WAVE file too short"),
    XQ_ERROR_ROW(XQMEDIA_EFRMFILETOOBIG, "Sound frame too large for file buffer"),
    XQ_ERROR_ROW(XQMEDIA_EAVIUNSUPP, "Unsupported AVI file"),

    XQ_ERROR_ROW(XQMEDIA_ENOSNDREC, "No suitable sound capture device"),
    XQ_ERROR_ROW(XQMEDIA_ENOSNDPLAY, "No suitable sound playback device"),
    XQ_ERROR_ROW(XQMEDIA_ESNDINDEVID, "Invalid sound device ID"),
    XQ_ERROR_ROW(XQMEDIA_ESNDINSAMPLEFMT, "Invalid sample format for sound device"),

    XQ_ERROR_ROW(XQMEDIA_SRTP_ECRYPTONOTMATCH, "SRTP crypto-suite name not match the offerer tag"),
    XQ_ERROR_ROW(XQMEDIA_SRTP_EINKEYLEN, "Invalid SRTP key length for specific crypto"),
    XQ_ERROR_ROW(XQMEDIA_SRTP_ENOTSUPCRYPTO, "Unsupported SRTP crypto-suite"),
    XQ_ERROR_ROW(XQMEDIA_SRTP_ESDPAMBIGUEANS, "SRTP SDP contains ambigue answer"),
    XQ_ERROR_ROW(XQMEDIA_SRTP_ESDPDUPCRYPTOTAG, "Duplicated SRTP crypto tag"),
    XQ_ERROR_ROW(XQMEDIA_SRTP_ESDPINCRYPTO, "Invalid SRTP crypto attribute"),
    XQ_ERROR_ROW(XQMEDIA_SRTP_ESDPINCRYPTOTAG, "Invalid SRTP crypto tag"),
    XQ_ERROR_ROW(XQMEDIA_SRTP_ESDPINTRANSPORT, "Invalid SDP media transport for SRTP"),
    XQ_ERROR_ROW(XQMEDIA_SRTP_ESDPREQCRYPTO, "SRTP crypto attribute required"),
    XQ_ERROR_ROW(XQMEDIA_SRTP_ESDPREQSECTP, "Secure transport required in SDP media descriptor"),
};

/// By libsrtp's status.
constexpr const char *libsrtp_texts[]{
    "ok",
    "unspecified failure",
    "unsupported parameter",
    "couldn't allocate memory",
    "couldn't deallocate properly",
    "couldn't initialize",
    "can't process as much data as requested",
    "authentication failure",
    "cipher failure",
    "replay check failed (bad index)",
    "replay check failed (index too old)",
    "algorithm failed test routine",
    "unsupported operation",
    "no appropriate context found",
    "unable to perform desired validation",
    "can't use key any more",
    "error in use of socket",
    "error in use POSIX signals",
    "nonce check failed",
    "couldn't read data",
    "couldn't write data",
    "error pasring data",
    "error encoding data",
    "error while using semaphores",
    "error while using pfkey",
};

// Takes the status with the shift already removed, which is 0 to 198 when xqmedia_strerror calls.
// The array covers 0 to 24, so 7 gives "authentication failure" and 25 gives "Unknown libsrtp
// error 25". Position is the only key: an entry inserted or dropped in the middle would give each
// later status its neighbour's text.
xq_str describe_libsrtp_error(int libsrtp_status, std::span<char> buffer)
{
    // The message is put together here and copied afterwards, so the formatting does not depend on
    // how long the caller's buffer is.
    xq::text_buffer<XQ_ERR_MSG_SIZE> text;
    // The cast turns a negative status into a huge index, so this one comparison guards both ends
    // of the array, and such a number ends up in the printf below.
    if (static_cast<std::size_t>(libsrtp_status) < std::size(libsrtp_texts))
        text << libsrtp_texts[libsrtp_status];
    else
        text.printf("Unknown libsrtp error %d", libsrtp_status);
    // The local text ends with this function, so the message has to be moved into the caller's
    // buffer before returning.
    return xq_str_ncopy_nul(buffer, text.str());
}

} // namespace

// The number alone decides the path. 259806 is in the libsrtp range and becomes 7, "authentication
// failure"; 220120 has a row, "Invalid RTP packet"; 220126 falls in a gap between rows and is left
// to the fallback format. A status from outside the media space is not refused but treated like
// one without a row.
xq_str xqmedia_strerror(xq_status status, std::span<char> buffer)
{
    // Both bounds belong to the range: 259799 gives 0 and 259997 gives 198. The subtraction undoes
    // xqmedia_status_from_libsrtp, so both must use the same constant. Without this branch a
    // libsrtp failure would be reported as an unknown xqmedia error, since error_texts has no row
    // for it.
    if (status >= XQMEDIA_LIBSRTP_ERRNO_FIRST && status <= XQMEDIA_LIBSRTP_ERRNO_LAST)
        return describe_libsrtp_error(status - XQMEDIA_LIBSRTP_ERRNO_FIRST, buffer);
    // The status is passed whole, not as an offset from XQMEDIA_ERRNO_START, because the rows are
    // given with full numbers. The fallback format has a single %d for it, and a changed wording
    // must keep just that one conversion.
    return xq::describe_error(error_texts, "Unknown xqmedia error %d", status, buffer);
}
