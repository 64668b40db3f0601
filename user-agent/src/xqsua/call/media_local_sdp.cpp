/*
 * Writes a call's own session description, either as an offer or as the answer to one. It starts
 * from a base with the origin address, adds one media line for each provisional line in index
 * order, then what concerns the whole session, and shows the result to the application. Enabled
 * lines are described with the help of their transport, and placeholders stand for the others so
 * that positions keep their meaning. An offer that holds is the same description, rewritten
 * afterwards.
 */
#include <xqsua/call/media_local_sdp.hpp>

#include <xq/exception.hpp>
#include <xq/host_address.hpp>
#include <xqmedia/endpoint/local_sdp.hpp>
#include <xqmedia/sdp/attributes.hpp>
#include <xqmedia/transport/media_line.hpp>
#include <xqsua/call/media/hold.hpp>
#include <xqsua/call/media_channel.hpp>
#include <xqsua/call/media_transport.hpp>
#include <xqsua/call/record/table.hpp>
#include <xqsua/call/release.hpp>
#include <xqsua/core/nat_type.hpp>
#include <xqsua/media/engine.hpp>

namespace xqsua {
namespace {

/// What IP, UDP and RTP headers add at 50 packets a second.
constexpr std::uint32_t header_bits_per_second = 16000;
/// RFC 3550 6.2.
constexpr std::uint32_t rtcp_percent = 5;

bool uses_ipv6(const xqsua_call &call)
{
    return account_setting(call, &xqsua_acc_config::use_ipv6_media);
}

xq_status find_origin(const xqsua_call &call, xq_sockaddr *origin)
{
    // The first line with a transport decides. If there is none, the host's own address is used,
    // in the family that the account wants for media.
    for (const xqsua_call_media &line : call.media.provisional()) {
        if (line.transport) {
            *origin = transport_info(line).sock_info.rtp_addr_name;
            return XQ_SUCCESS;
        }
    }
    return xq_get_host_ip(uses_ipv6(call) ? XQ_AF_INET6 : XQ_AF_INET, origin);
}

media_result add_audio_line(xqsua_call_media &line, xq_pool *pool, const xqmedia_sdp_session *offer,
                            xqmedia_sdp_session &sdp)
{
    xqmedia_transport_info info;
    xqmedia_sdp_media *audio = nullptr;
    xq_status status = xqmedia_transport_get_info(line.transport, &info);
    if (status == XQ_SUCCESS)
        status = xqmedia_endpt_create_audio_sdp(media_endpoint(), pool, info.sock_info, &audio);
    if (status != XQ_SUCCESS)
        return {status};

    // The media line has to be in the session before the transport encodes, since the transport is
    // given the session and the index of the line within it.
    sdp.media.push_back(audio);
    line.sdp_address = info.sock_info.rtp_addr_name;
    return {xqmedia_transport_encode_sdp(line.transport, pool, &sdp, offer, line.index), XQSIP_SC_NOT_ACCEPTABLE};
}

/// The line that holds the place of one that is not in use (RFC 3264 6 and 8.2).
xqmedia_sdp_media *create_placeholder(const xqsua_call_media &line, xq_pool *pool, const xqmedia_sdp_session *offer)
{
    const bool is_audio = line.type == XQMEDIA_TYPE_AUDIO;
    const xqmedia_sdp_session *model = offer;
    // There is no format to make up for types other than audio and video, so without an offer such
    // a line is copied from the active description if that has one at this index.
    if (!model && !is_audio && line.type != XQMEDIA_TYPE_VIDEO && line.call->inv)
        xqmedia_sdp_neg_get_active_local(line.call->inv->neg, &model);
    if (model && line.index < model->media.size())
        return xqmedia_sdp_media_clone_deactivate(pool, model->media[line.index]);

    constexpr xq_str pcmu = "0";
    constexpr xq_str h261 = "31";
    auto *media = xq::pool_new<xqmedia_sdp_media>(pool);
    media->desc.media = xqmedia_type_name(line.type);
    media->desc.transport = xqmedia::plain_profile;
    // A media line needs at least one format, so a static payload type fills the place: 0 for
    // audio and 31 for the rest.
    media->desc.fmt.push_back(is_audio ? pcmu : h261);
    return media;
}

void add_unused_line(const xqsua_call_media &line, xq_pool *pool, const xqmedia_sdp_session *offer,
                     xqmedia_sdp_session &sdp)
{
    xqmedia_sdp_media *media = create_placeholder(line, pool, offer);
    // SDP requires a connection for each media line unless the session has one. A line with
    // neither gets the loopback address of the account's media family.
    if (!xqmedia_sdp_media_get_conn(&sdp, media))
        media->conn = uses_ipv6(*line.call) ? xq::pool_new<xqmedia_sdp_conn>(pool, "IN", "IP6", "::1")
                                            : xq::pool_new<xqmedia_sdp_conn>(pool, "IN", "IP4", "127.0.0.1");
    sdp.media.push_back(media);
}

void add_nat_type(xq_pool *pool, xqmedia_sdp_session &sdp)
{
    const xqsua_nat_type_in_sdp form = library().config.nat_type_in_sdp;
    if (form == XQSUA_NAT_IN_SDP_OFF)
        return;

    const xq_stun_nat_type type = detected_nat_type();
    xq::text_buffer<80> value;
    value << static_cast<int>(type);
    // For a type with the value 3 the number form gives "3", and the other form gives "3", a space
    // and the name.
    if (form != XQSUA_NAT_IN_SDP_NUMBER)
        value << ' ' << xq_stun_get_nat_name(type);
    xqmedia_sdp_session_add_attr(&sdp, xqmedia_sdp_attr_create(pool, "X-nat", value.str()));
}

/// The session's "AS", in kilobits per second and with all overhead, from the "TIAS" of its lines (RFC 3890 6.2).
void add_session_bandwidth(xq_pool *pool, xqmedia_sdp_session &sdp)
{
    std::uint32_t payload = 0;
    for (const xqmedia_sdp_media *media : sdp.media)
        for (const xqmedia_sdp_bandw *bandwidth : media->bandw)
            if (media->desc.port != 0 && xq::iequals(bandwidth->modifier, "TIAS"))
                payload += bandwidth->value;
    if (payload == 0)
        return;

    // IPv4, UDP and RTP headers take 20 + 8 + 12 = 40 bytes, and 320 bits 50 times a second make
    // the 16000, added once for the session. A payload of 64000 thus becomes 80000 with headers
    // and 84000 with RTCP, which gives an "AS" of 84. Fractions of a kilobit are dropped.
    const std::uint32_t rtp = payload + header_bits_per_second;
    sdp.bandw.push_back(xq::pool_new<xqmedia_sdp_bandw>(pool, "AS", (rtp + rtp * rtcp_percent / 100) / 1000));
}

xq_status create_base(xqsua_call &call, xq_pool *pool, xqmedia_sdp_session **out)
{
    XQ_TRY(check_media_allowed(call));
    xq_sockaddr origin;
    XQ_TRY(find_origin(call, &origin));
    return xqmedia_endpt_create_base_sdp(media_endpoint(), pool, {}, origin, out);
}

} // namespace

xq_status create_offer(xqsua_call &call, xq_pool *pool, bool holds, xqmedia_sdp_session **out)
{
    XQ_TRY(xqsua_media_channel_create_sdp(call, pool, nullptr, out).status);
    // Hold is applied after on_call_sdp_created has run. The application therefore sees the
    // description before hold, and the directions set here replace those it may have changed.
    if (holds)
        make_hold_offer(call, pool, **out);
    return XQ_SUCCESS;
}

xq::owned_pool create_sdp_pool()
{
    constexpr std::size_t size = 4000;
    xq::owned_pool pool{xqsua_pool_create("tmpsdp", size, size)};
    // Lack of memory throws, so callers do not test the pool for null.
    if (!pool)
        xq_exception_throw(xq_no_memory_exception_id());
    return pool;
}

} // namespace xqsua

using namespace xqsua;

media_result xqsua_media_channel_create_sdp(xqsua_call &call, xq_pool *pool, const xqmedia_sdp_session *offer,
                                            xqmedia_sdp_session **out)
{
    const release_deferral deferral{call};
    xqmedia_sdp_session *sdp = nullptr;
    if (const xq_status status = create_base(call, pool, &sdp); status != XQ_SUCCESS)
        return {status};

    // An answer must have as many media lines as its offer (RFC 3264 6). A call with three lines
    // that answers an offer of two gives up its third here, and the line goes back to its active
    // state.
    if (offer)
        cut_provisional_lines(call, offer->media.size());
    for (xqsua_call_media &line : call.media.provisional()) {
        if (!line.is_enabled())
            add_unused_line(line, pool, offer, *sdp);
        else if (const media_result added = add_audio_line(line, pool, offer, *sdp); !added.ok())
            return added;
    }
    add_nat_type(pool, *sdp);
    // The sum is taken over finished lines, so this has to come after the loop.
    add_session_bandwidth(pool, *sdp);

    call.media.remote_offerer = offer != nullptr;
    // The callback gets the description itself and not a copy, before the caller does. The
    // failures above return earlier and leave `*out` untouched.
    tell(call, callbacks().on_call_sdp_created, sdp, pool, offer);
    *out = sdp;
    return {};
}
