/*
 * Puts a call on hold by rewriting the media lines of a description in place. Offers and answers
 * share one per-line step that follows the call's hold type, and the null-connection helpers also
 * let an answer repeat the old form where the peer's offer used it.
 */
#include <xqsua/call/media/hold.hpp>

#include <xq/pool.hpp>
#include <xqmedia/sdp/attributes.hpp>

namespace xqsua {
namespace {

constexpr xq_str null_address = "0.0.0.0";

// Both forms set a direction. A line that goes on sending gets XQMEDIA_DIR_ENCODING in the
// direction form, but with the null address it gets XQMEDIA_DIR_NONE whatever `goes_on_sending`
// says.
void hold_line(const xqsua_call &call, xq_pool *pool, xqmedia_sdp_media &line, bool goes_on_sending)
{
    const bool by_address = call.hold_type == XQSUA_CALL_HOLD_TYPE_RFC2543;
    if (by_address)
        set_null_connection(pool, line);
    xqmedia_sdp_media_set_direction(pool, &line,
                                    goes_on_sending && !by_address ? XQMEDIA_DIR_ENCODING : XQMEDIA_DIR_NONE);
}

} // namespace

void make_hold_offer(const xqsua_call &call, xq_pool *pool, xqmedia_sdp_session &offer)
{
    // Line i of the offer has to belong to `call.media.lines[i]`, which is how
    // xqsua_media_channel_create_sdp lays it out.
    for (std::size_t index = 0; index < offer.media.size(); ++index)
        hold_line(call, pool, *offer.media[index], call.media.lines[index].dir & XQMEDIA_DIR_ENCODING);
}

void make_hold_answer(const xqsua_call &call, xq_pool *pool, xqmedia_sdp_session &answer)
{
    for (xqmedia_sdp_media *line : answer.media)
        hold_line(call, pool, *line, true);
}

bool has_null_connection(const xqmedia_sdp_session &sdp, const xqmedia_sdp_media &line)
{
    const xqmedia_sdp_conn *connection = xqmedia_sdp_media_get_conn(&sdp, &line);
    return connection && (connection->addr == null_address || connection->addr == "0");
}

void set_null_connection(xq_pool *pool, xqmedia_sdp_media &line)
{
    line.conn = xq::pool_new<xqmedia_sdp_conn>(pool, "IN", "IP4", null_address);
}

void mirror_null_connections(xq_pool *pool, const xqmedia_sdp_session &offer, xqmedia_sdp_session &answer)
{
    for (std::size_t index = 0; index < std::min(offer.media.size(), answer.media.size()); ++index)
        if (has_null_connection(offer, *offer.media[index]))
            set_null_connection(pool, *answer.media[index]);
}

} // namespace xqsua
