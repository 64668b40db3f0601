#include <xqmedia/sdp/offer_answer_internal.hpp>

#include <xq/pool.hpp>
#include <xq/text_writer.hpp>
#include <xqmedia/errors.hpp>
#include <xqmedia/sdp/format_internal.hpp>
#include <xqmedia/sdp/validation.hpp>

#include <algorithm>

namespace xqmedia::sdp {
namespace {

/// An answer takes at most one format of each kind.
enum class format_kind { codec, telephone_event, non_numeric };
constexpr std::size_t format_kind_count = 3;

struct format_match {
    format_kind kind;
    xq_str local;
    /// How the answer must write it.
    xq_str answered;
};

/// In the offer's order.
using format_matches = xq::fixed_vector<format_match, format_kind_count>;

format_kind kind_of(const xqmedia_sdp_media &media, xq_str format)
{
    if (!is_numeric(format))
        return format_kind::non_numeric;
    const auto rtpmap = is_dynamic(format) ? xqmedia_sdp_media_get_rtpmap(&media, format) : std::nullopt;
    return rtpmap && rtpmap->is_telephone_event() ? format_kind::telephone_event : format_kind::codec;
}

/// RFC 4566 section 6: one channel may go unsaid.
xq_str channel_count(const xqmedia_sdp_rtpmap &rtpmap)
{
    return rtpmap.param.empty() ? "1" : rtpmap.param;
}

bool same_format(const xqmedia_sdp_media &offer, xq_str offered, const xqmedia_sdp_media &local, xq_str own)
{
    if (!is_numeric(offered) || !is_numeric(own))
        return offered == own;
    if (!is_dynamic(offered))
        return xq_str_to_ulong(offered) == xq_str_to_ulong(own);

    const auto theirs = xqmedia_sdp_media_get_rtpmap(&offer, offered);
    const auto ours = xqmedia_sdp_media_get_rtpmap(&local, own);
    return theirs && ours && same_encoding(*theirs, *ours) && xq::iequals(channel_count(*theirs), channel_count(*ours));
}

bool holds(const format_matches &matches, format_kind kind)
{
    return std::any_of(matches.begin(), matches.end(), [&](const format_match &match) { return match.kind == kind; });
}

xq_status match_formats(const xqmedia_sdp_media &offer, const xqmedia_sdp_media &local, format_matches &matches)
{
    bool codec_offered = false;
    bool non_numeric_offered = false;

    for (const xq_str offered : offer.desc.fmt) {
        const format_kind kind = kind_of(offer, offered);
        codec_offered |= kind == format_kind::codec;
        non_numeric_offered |= kind == format_kind::non_numeric;
        if (holds(matches, kind))
            continue;

        const xq_str *own = std::find_if(local.desc.fmt.begin(), local.desc.fmt.end(),
                                         [&](xq_str format) { return same_format(offer, offered, local, format); });
        if (own != local.desc.fmt.end())
            matches.push_back({kind, *own, is_dynamic(offered) ? offered : *own});
    }

    if (codec_offered && !holds(matches, format_kind::codec))
        return XQMEDIA_SDPNEG_NOANSCODEC;
    if (non_numeric_offered && !holds(matches, format_kind::non_numeric))
        return XQMEDIA_SDPNEG_NOANSUNKNOWN;
    // Telephone events may go unanswered, but an active line must list something.
    return matches.empty() ? XQMEDIA_SDPNEG_NOANSCODEC : XQ_SUCCESS;
}

xq_str with_payload_type(xq_pool *pool, xq_str value, xq_str payload_type)
{
    xq_str rest;
    xq_str_to_ulong_base(value, &rest, 10);
    xq::text_writer text{xq::pool_buffer<char>(pool, payload_type.size() + rest.size())};
    return (text << payload_type << rest).str();
}

/// Section 6.1: the answer should use the offerer's payload types. One format's new number may be another's old one, so
/// the rewritten attributes return to the list only when all have been found.
void renumber(xq_pool *pool, xqmedia_sdp_media &answer, const format_matches &matches)
{
    xqmedia_sdp_attr_list rewritten;
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const format_match &match = matches[i];
        if (match.answered == match.local)
            continue;
        answer.desc.fmt[i] = xq_str_dup(pool, match.answered);
        for (const xq_str name : format_attribute_names) {
            if (xqmedia_sdp_attr *attr = xqmedia_sdp_media_find_attr(&answer, name, match.local)) {
                xqmedia_sdp_media_remove_attr(&answer, attr);
                attr->value = with_payload_type(pool, attr->value, match.answered);
                rewritten.push_back(attr);
            }
        }
    }
    for (xqmedia_sdp_attr *attr : rewritten)
        answer.attr.push_back(attr);
}

/// Turns an active local line into the answer to an active offered one, or leaves it alone and fails.
xq_status answer_stream(xq_pool *pool, const xqmedia_sdp_media &offer, xqmedia_sdp_media &local)
{
    format_matches matches;
    XQ_TRY(match_formats(offer, local, matches));

    xqmedia_sdp_fmt_list kept;
    for (const format_match &match : matches)
        kept.push_back(match.local);
    keep_formats(local, kept);
    renumber(pool, local, matches);
    fit_direction(pool, local, offer);
    return XQ_SUCCESS;
}

/// Hands out each local line to at most one offered line.
class answer_builder {
public:
    answer_builder(xq_pool *pool, const xqmedia_sdp_session &local) : pool_{pool}, local_{local}, unused_{local.media}
    {}

    xqmedia_sdp_media *answer(const xqmedia_sdp_media &offer)
    {
        for (std::size_t i = 0; i < unused_.size(); ++i) {
            if (xqmedia_sdp_media *answer = answer_from(offer, *unused_[i])) {
                unused_.erase(i);
                return answer;
            }
        }
        return deactivated_copy(pool_, offer, local_);
    }

    xq_status last_failure() const { return last_failure_; }

private:
    xqmedia_sdp_media *answer_from(const xqmedia_sdp_media &offer, xqmedia_sdp_media &local)
    {
        if (local.desc.media != offer.desc.media || local.desc.transport != offer.desc.transport)
            return nullptr;
        if (!is_active(offer))
            return deactivated_copy(pool_, offer, local_, &local);
        if (!is_active(local))
            return &local;

        const xq_status status = answer_stream(pool_, offer, local);
        if (status == XQ_SUCCESS)
            return &local;
        last_failure_ = status;
        return nullptr;
    }

    xq_pool *pool_;
    const xqmedia_sdp_session &local_;
    decltype(xqmedia_sdp_session::media) unused_;
    xq_status last_failure_ = XQ_SUCCESS;
};

} // namespace

xq_status build_answer(xq_pool *pool, const xqmedia_sdp_session &offer, xqmedia_sdp_session &answer)
{
    XQ_TRY(xqmedia_sdp_validate(&offer));

    answer_builder builder{pool, answer};
    answer.media.clear();
    for (const xqmedia_sdp_media *offered : offer.media)
        answer.media.push_back(builder.answer(*offered));

    // An offer may disable every stream, so no active line is a failure only where codecs were compared.
    return has_active_media(answer) ? XQ_SUCCESS : builder.last_failure();
}

} // namespace xqmedia::sdp
