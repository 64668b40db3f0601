// Which of a description's audio lines suit this side best.
#pragma once

#include <xqmedia/sdp/session.hpp>
#include <xqmedia/transport/srtp_crypto.hpp>
#include <xqmedia/types.hpp>

namespace xqsua {

struct audio_ranking {
    /// The index of every audio line, the best first.
    xq::fixed_vector<unsigned, XQMEDIA_MAX_SDP_MEDIA> lines;
    /// How many of those can be used at all.
    unsigned usable = 0;

    bool is_among_first(unsigned count, unsigned index) const;
};

audio_ranking rank_audio_lines(const xqmedia_sdp_session &sdp, xqmedia_srtp_use srtp);

xqmedia_type media_type_of(const xqmedia_sdp_media &line);

} // namespace xqsua
