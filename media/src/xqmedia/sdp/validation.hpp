// Whether a session description makes sense.
#pragma once

#include <xqmedia/sdp/session.hpp>

/// The first fault found, if any. Without `strict`, a deactivated media description needs no connection.
[[nodiscard]] xq_status xqmedia_sdp_validate_ex(const xqmedia_sdp_session *session, bool strict);

[[nodiscard]] inline xq_status xqmedia_sdp_validate(const xqmedia_sdp_session *session)
{
    return xqmedia_sdp_validate_ex(session, true);
}
