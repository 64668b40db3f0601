// Finds the frames in a Speex payload. They are packed bit by bit with no lengths between them (RFC 5574 section 3), so
// the only way is to walk their headers.
#pragma once

#include <xq/bytes.hpp>

#include <optional>

namespace xqmedia::codecs {

/// The bit at which the frame that starts at bit `start` ends; none when no whole frame starts there.
std::optional<std::size_t> speex_frame_end(xq::bytes payload, std::size_t start);

} // namespace xqmedia::codecs
