#include <audiodev/errors.hpp>

namespace {

constexpr xq_error_text error_texts[] = {
    XQ_ERROR_ROW(XQMEDIA_EAUD_ERR, "Unspecified audio device error"),
    XQ_ERROR_ROW(XQMEDIA_EAUD_SYSERR, "Unknown error from audio driver"),
    XQ_ERROR_ROW(XQMEDIA_EAUD_INIT, "Audio subsystem not initialized"),
    XQ_ERROR_ROW(XQMEDIA_EAUD_INVDEV, "Invalid audio device"),
    XQ_ERROR_ROW(XQMEDIA_EAUD_NODEV, "Found no audio devices"),
    XQ_ERROR_ROW(XQMEDIA_EAUD_NODEFDEV, "Unable to find default audio device"),
    XQ_ERROR_ROW(XQMEDIA_EAUD_NOTREADY, "Audio device not ready"),
    XQ_ERROR_ROW(XQMEDIA_EAUD_INVCAP, "Invalid or unsupported audio capability"),
    XQ_ERROR_ROW(XQMEDIA_EAUD_INVOP, "Invalid or unsupported audio device operation"),
    XQ_ERROR_ROW(XQMEDIA_EAUD_BADFORMAT, "Bad or invalid audio device format"),
    XQ_ERROR_ROW(XQMEDIA_EAUD_SAMPFORMAT, "Invalid audio device sample format"),
    XQ_ERROR_ROW(XQMEDIA_EAUD_BADLATENCY, "Bad audio latency setting"),
};

xq_str describe_native_error(int error, std::span<char> buffer)
{
    if (const char *message = xq::platform::error_message(error))
        return xq_str_ncopy_nul(buffer, message);
    return xq::describe_error({}, "MMSYSTEM native error %d", error, buffer);
}

} // namespace

xq_str xqmedia_aud_strerror(xq_status status, std::span<char> buffer)
{
    for (const xq_status start : {XQMEDIA_AUDIODEV_WAVE_IN_ERROR_START, XQMEDIA_AUDIODEV_WAVE_OUT_ERROR_START})
        if (status >= start && status < start + XQMEDIA_AUDIODEV_WAVE_ERROR_COUNT)
            return describe_native_error(status - start, buffer);
    return xq::describe_error(error_texts, "Unknown xqmedia-audiodev error %d", status, buffer);
}
