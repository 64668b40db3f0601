// From a session description to SDP text.
#pragma once

#include <xq/text_writer.hpp>
#include <xqmedia/sdp/session.hpp>

void xqmedia_sdp_print(const xqmedia_sdp_session *session, xq::text_writer &out);

/// The length of the text, which gets no NUL, or -1 when it does not fit.
[[nodiscard]] int xqmedia_sdp_print(const xqmedia_sdp_session *session, std::span<char> buffer);
