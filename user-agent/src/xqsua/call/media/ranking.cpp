/*
 * Scores the audio lines of a description by profile, port and hold state, and sorts their indexes
 * so that the best come first. Since a usable line is one with a score of zero or more, the usable
 * lines form the front of the sorted list, and a position test against their count also tells
 * whether a line can be used.
 */
#include <xqsua/call/media/ranking.hpp>

#include <xqmedia/sdp/attributes.hpp>
#include <xqmedia/transport/media_line.hpp>
#include <xqsua/call/media/hold.hpp>

#include <algorithm>

namespace xqsua {
namespace {

// A line can be used while its score is not negative.
constexpr int base_score = 1;
constexpr int preferred_profile = 1;
constexpr int on_hold = -1;
constexpr int forbidden_profile = -5;
constexpr int unusable = -10;

int profile_score(const xqmedia_sdp_media &line, xqmedia_srtp_use srtp)
{
    switch (xqmedia::protocol_of(line)) {
    case XQMEDIA_TP_PROTO_RTP_SAVP:
        return srtp == XQMEDIA_SRTP_DISABLED ? forbidden_profile : preferred_profile;
    case XQMEDIA_TP_PROTO_RTP_AVP:
        if (srtp == XQMEDIA_SRTP_OPTIONAL)
            return 0;
        return srtp == XQMEDIA_SRTP_DISABLED ? preferred_profile : forbidden_profile;
    default:
        return unusable;
    }
}

int score(const xqmedia_sdp_session &sdp, const xqmedia_sdp_media &line, xqmedia_srtp_use srtp)
{
    const bool is_held = xqmedia_sdp_media_find_attr(&line, "inactive") || has_null_connection(sdp, line);
    // With optional SRTP a secure line scores 1 + 1 = 2 and a plain one 1 + 0 = 1. Hold takes one
    // off, so a held plain line still reaches 0 and stays usable, while port 0 pulls even the best
    // line down to 2 - 10 = -8.
    return base_score + profile_score(line, srtp) + (line.desc.port == 0 ? unusable : 0) + (is_held ? on_hold : 0);
}

} // namespace

bool audio_ranking::is_among_first(unsigned count, unsigned index) const
{
    const auto *found = std::ranges::find(lines, index);
    return found != lines.end() && found - lines.begin() < count;
}

audio_ranking rank_audio_lines(const xqmedia_sdp_session &sdp, xqmedia_srtp_use srtp)
{
    const auto score_of = [&](unsigned index) { return score(sdp, *sdp.media[index], srtp); };

    audio_ranking ranking;
    for (unsigned index = 0; index < sdp.media.size(); ++index) {
        if (media_type_of(*sdp.media[index]) != XQMEDIA_TYPE_AUDIO)
            continue;
        ranking.lines.push_back(index);
        if (score_of(index) >= 0)
            ++ranking.usable;
    }
    // The sort is stable, so of two lines with the same score the earlier one in the description
    // wins.
    std::ranges::stable_sort(ranking.lines, std::ranges::greater{}, score_of);
    return ranking;
}

xqmedia_type media_type_of(const xqmedia_sdp_media &line)
{
    for (const xqmedia_type type : {XQMEDIA_TYPE_AUDIO, XQMEDIA_TYPE_VIDEO, XQMEDIA_TYPE_APPLICATION})
        if (xq::iequals(line.desc.media, xqmedia_type_name(type)))
            return type;
    return XQMEDIA_TYPE_UNKNOWN;
}

} // namespace xqsua
