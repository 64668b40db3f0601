// Which codecs are offered, and in what order.
#pragma once

#include <xq/fixed_string.hpp>
#include <xq/status.hpp>

struct xqsua_codec_info {
    /// "name/clock rate/channels".
    xq::fixed_string<64> codec_id;
    /// 0 for a codec that is switched off.
    std::uint8_t priority = 0;
};

/// Fills the first `*count` records, by falling priority.
xq_status xqsua_enum_codecs(std::span<xqsua_codec_info> codecs, std::size_t *count);

/// For every codec whose id starts like that; "*" is all of them.
xq_status xqsua_codec_set_priority(xq_str codec_id, std::uint8_t priority);
