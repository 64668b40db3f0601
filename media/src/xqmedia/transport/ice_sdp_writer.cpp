// ICE in our media line.
#include <xqmedia/transport/ice_transport_internal.hpp>

#include <xq/pool.hpp>
#include <xqmedia/sdp/attributes.hpp>
#include <xqmedia/transport/ice_candidate.hpp>

#include <algorithm>

namespace xqmedia::ice {

namespace {

using attr_value = xq::text_buffer<159>;

/// Adds to one media description, from one pool.
struct line_writer {
    // The attributes are created from this pool, so it has to live as long as the description.
    xq_pool *pool;
    xqmedia_sdp_media &media;

    xq_status add(xq_str name, xq_str value) const
    {
        return xqmedia_sdp_media_add_attr(&media, xqmedia_sdp_attr_create(pool, name, value));
    }

    xq_status add_credentials(xq_ice_credentials credentials) const
    {
        XQ_TRY(add("ice-ufrag", credentials.ufrag));
        return add("ice-pwd", credentials.pwd);
    }

    xq_status add_candidate(const xq_ice_sess_cand &cand) const
    {
        attr_value value;
        xqmedia_ice_print_candidate(cand, value);
        // Text that does not fit the buffer fails with XQ_ETOOBIG, so a candidate cut short is
        // never added.
        return value.ok() ? add("candidate", value.str()) : XQ_ETOOBIG;
    }
};

xq_status write_own_credentials(const transport &ice, line_writer out)
{
    xq_ice_credentials own;
    XQ_TRY(xq_ice_strans_get_ufrag_pwd(ice.strans, &own, nullptr));
    return out.add_credentials(own);
}

xq_status write_new_credentials(line_writer out)
{
    // These exist only in the description at first. The session keeps its old credentials until
    // start_as_answerer() reads the new ones back and recreates it, so an answer that is never
    // applied leaves the session as it was.
    std::array<char, XQ_ICE_UFRAG_LEN> ufrag;
    std::array<char, XQ_ICE_PWD_LEN> pwd;
    return out.add_credentials({xq_random_string_create(ufrag), xq_random_string_create(pwd)});
}

xq_status write_all_candidates(const transport &ice, line_writer out, unsigned comp_count)
{
    // Component ids are consecutive from rtp_comp, so the count is also the highest id.
    for (unsigned comp_id = rtp_comp; comp_id <= comp_count; ++comp_id) {
        std::array<xq_ice_sess_cand, XQ_ICE_ST_MAX_CAND> cands;
        std::size_t count = 0;
        XQ_TRY(xq_ice_strans_enum_cands(ice.strans, comp_id, cands, &count));
        for (const xq_ice_sess_cand &cand : std::span{cands}.first(count))
            XQ_TRY(out.add_candidate(cand));
    }
    return XQ_SUCCESS;
}

xq_status write_default_destination(line_writer out, described_line local, const xq_ice_sess_cand &cand)
{
    if (cand.comp_id == rtcp_comp) {
        // Removed first, so that the line does not end up with two "rtcp" attributes that
        // contradict each other.
        xqmedia_sdp_media_remove_all_attr(&local.media, "rtcp");
        return xqmedia_sdp_media_add_attr(&local.media, xqmedia_sdp_attr_create_rtcp(out.pool, cand.addr));
    }

    xqmedia_sdp_conn *conn = xqmedia_sdp_media_get_conn(&local.session, &local.media);
    if (!conn)
        return XQ_EINVAL;
    // The text lives in a temporary that ends with this statement, hence the copy in the pool.
    conn->addr = xq_str_dup(out.pool, xq::address_text{cand.addr, XQ_SOCKADDR_HOST_ONLY}.str());
    local.media.desc.port = xq_sockaddr_get_port(cand.addr);
    return XQ_SUCCESS;
}

xq_status write_remote_candidates(line_writer out, std::span<const xq_ice_sess_check> pairs)
{
    attr_value value;
    for (const xq_ice_sess_check &pair : pairs)
        value.printf("%s%u %s %u", value.empty() ? "" : " ", pair.rcand->comp_id,
                     xq::address_text{pair.rcand->addr, XQ_SOCKADDR_HOST_ONLY}.c_str(),
                     xq_sockaddr_get_port(pair.rcand->addr));
    return value.ok() ? out.add("remote-candidates", value.str()) : XQ_EBUG;
}

// RFC 5245 9.1.2.2: once the checks have succeeded, only the pairs in use are described.
xq_status write_chosen_pairs(const transport &ice, line_writer out, described_line local, unsigned comp_count)
{
    xq::fixed_vector<xq_ice_sess_check, XQMEDIA_ICE_MAX_COMP> pairs;
    for (unsigned comp_id = rtp_comp; comp_id <= comp_count; ++comp_id) {
        // RTCP may lack a valid pair and is then left out, but without one for RTP there is
        // nothing to describe, which is an error in this state.
        if (const auto pair = xq_ice_strans_get_valid_pair(ice.strans, comp_id))
            pairs.push_back(*pair);
        else if (comp_id == rtp_comp)
            return XQ_EBUG;
    }

    XQ_TRY(write_own_credentials(ice, out));
    // The default destination and the candidates come from the same pairs, so a peer that compares
    // them, as read_remote_support() does, finds no mismatch.
    for (const xq_ice_sess_check &pair : pairs)
        XQ_TRY(write_default_destination(out, local, *pair.lcand));
    for (const xq_ice_sess_check &pair : pairs)
        XQ_TRY(out.add_candidate(*pair.lcand));

    // Only the controlling side names the peer's candidates, as it is the one that chose the
    // pairs.
    if (xq_ice_strans_get_role(ice.strans) != XQ_ICE_SESS_ROLE_CONTROLLING)
        return XQ_SUCCESS;
    return write_remote_candidates(out, pairs);
}

// RFC 5245 4.3: zero bandwidths (RFC 3556) tell the peer that there is no RTCP.
void write_no_rtcp(line_writer out)
{
    constexpr xq_str modifiers[] = {"RS", "RR"};
    xqmedia_sdp_media_remove_all_attr(&out.media, "rtcp");
    // Both modifiers are added or neither; if there is no room for two, the line goes without
    // them.
    if (out.media.bandw.size() + std::size(modifiers) > out.media.bandw.capacity())
        return;
    for (const xq_str modifier : modifiers)
        out.media.bandw.push_back(xq::pool_new<xqmedia_sdp_bandw>(out.pool, modifier, 0u));
}

} // namespace

xq_status write_attributes(const transport &ice, xq_pool *pool, described_line local, unsigned comp_count, bool restart)
{
    if (!xq_ice_strans_has_sess(ice.strans))
        return XQ_EBUG;

    const line_writer out{pool, local.media};
    const xq_ice_strans_state state = xq_ice_strans_get_state(ice.strans);
    // A restart overrides the state: it gets new credentials and all candidates, even while a
    // session is running or after it failed. Without one, a running session describes its chosen
    // pairs, and a failed one adds no credentials or candidates and still succeeds.
    if (state == XQ_ICE_STRANS_STATE_RUNNING && !restart) {
        // The running session may have fewer components than the caller asks for, and pairs exist
        // for no more than those.
        comp_count = std::min(comp_count, xq_ice_strans_get_running_comp_cnt(ice.strans));
        XQ_TRY(write_chosen_pairs(ice, out, local, comp_count));
    } else if (state != XQ_ICE_STRANS_STATE_FAILED || restart) {
        XQ_TRY(restart ? write_new_credentials(out) : write_own_credentials(ice, out));
        XQ_TRY(write_all_candidates(ice, out, comp_count));
    }

    // Tested after the count may have been lowered above, so a session that runs with RTP alone
    // also tells the peer that there is no RTCP.
    if (comp_count == rtp_comp)
        write_no_rtcp(out);
    return XQ_SUCCESS;
}

} // namespace xqmedia::ice
