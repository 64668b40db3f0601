// What media a call has, and how its next offer is made.
#pragma once

enum xqsua_call_flag : unsigned {
    /// Releases our hold.
    XQSUA_CALL_UNHOLD = 0x01,
    /// Sends the account's present Contact.
    XQSUA_CALL_UPDATE_CONTACT = 0x02,
    /// Lists an audio line, with port 0, even when the audio count is 0.
    XQSUA_CALL_INCLUDE_DISABLED_MEDIA = 0x04,
    /// Leaves the offer to the peer.
    XQSUA_CALL_NO_SDP_OFFER = 0x08,
};

/// The flags that act on one request only.
inline constexpr unsigned XQSUA_CALL_ONE_SHOT_FLAGS =
    XQSUA_CALL_UNHOLD | XQSUA_CALL_UPDATE_CONTACT | XQSUA_CALL_NO_SDP_OFFER;

struct xqsua_call_setting {
    /// Of xqsua_call_flag.
    unsigned flags = XQSUA_CALL_INCLUDE_DISABLED_MEDIA;
    unsigned audio_count = 1;
    unsigned video_count = 0;

    bool operator==(const xqsua_call_setting &) const = default;
};

inline void xqsua_call_setting_default(xqsua_call_setting *setting)
{
    *setting = {};
}
