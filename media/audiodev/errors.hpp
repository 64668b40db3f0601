// The sound-device layer's error space.
#pragma once

#include <xq/status.hpp>

inline constexpr xq_status XQMEDIA_AUDIODEV_ERRNO_START = 420000;

inline constexpr xq_status XQMEDIA_EAUD_ERR = 420001;
inline constexpr xq_status XQMEDIA_EAUD_SYSERR = 420002;
inline constexpr xq_status XQMEDIA_EAUD_INIT = 420003;
inline constexpr xq_status XQMEDIA_EAUD_INVDEV = 420004;
inline constexpr xq_status XQMEDIA_EAUD_NODEV = 420005;
inline constexpr xq_status XQMEDIA_EAUD_NODEFDEV = 420006;
inline constexpr xq_status XQMEDIA_EAUD_NOTREADY = 420007;
inline constexpr xq_status XQMEDIA_EAUD_INVCAP = 420008;
inline constexpr xq_status XQMEDIA_EAUD_INVOP = 420009;
inline constexpr xq_status XQMEDIA_EAUD_BADFORMAT = 420010;
inline constexpr xq_status XQMEDIA_EAUD_SAMPFORMAT = 420011;
inline constexpr xq_status XQMEDIA_EAUD_BADLATENCY = 420012;

// A failure of the system's sound device is one of these plus the system's error number.
inline constexpr xq_status XQMEDIA_AUDIODEV_WAVE_IN_ERROR_START = 450000;
inline constexpr xq_status XQMEDIA_AUDIODEV_WAVE_OUT_ERROR_START = 451999;
inline constexpr xq_status XQMEDIA_AUDIODEV_WAVE_ERROR_COUNT = 999;

/// The space's xq_error_callback.
xq_str xqmedia_aud_strerror(xq_status status, std::span<char> buffer);
