// From SDP text to a session description.
#pragma once

#include <xqmedia/sdp/session.hpp>

/// The description's texts point into `text`, which is neither written to nor read beyond its length.
///
/// A syntax error gives the status of the kind of line that it is in, and a null description. Formats, media,
/// attributes and bandwidths beyond the model's limits are dropped. A session-level direction other than "sendrecv" is
/// moved into every media description that has none of its own. The result is not validated.
[[nodiscard]] xq_status xqmedia_sdp_parse(xq_pool *pool, xq_str text, xqmedia_sdp_session **out);
