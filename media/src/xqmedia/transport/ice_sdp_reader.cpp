// ICE in the peer's media line.
#include <xqmedia/transport/ice_transport_internal.hpp>

#include <xqmedia/errors.hpp>
#include <xqmedia/transport/ice_candidate.hpp>
#include <xqmedia/transport/media_line.hpp>

#include <algorithm>

namespace xqmedia::ice {

namespace {

/// Where the peer would receive without ICE.
struct default_destination {
    // The connection's address with the port of the media line.
    xq_sockaddr rtp;
    // The port after the RTP one, unless an "rtcp" attribute says otherwise.
    xq_sockaddr rtcp;
};

const xqmedia_sdp_attr *find_attr(described_line line, xq_str name)
{
    // The media line takes precedence over the session, so credentials given once at session level
    // serve each line without its own.
    const xqmedia_sdp_attr *attr = xqmedia_sdp_media_find_attr(&line.media, name);
    return attr ? attr : xqmedia_sdp_attr_find(line.session.attr, name);
}

xq_status read_rtcp_attr(const xqmedia_sdp_attr &attr, default_destination &destination)
{
    xqmedia_sdp_rtcp_attr rtcp;
    XQ_TRY(xqmedia_sdp_attr_get_rtcp(&attr, &rtcp));
    if (rtcp.addr.empty())
        return xq_sockaddr_set_port(&destination.rtcp, rtcp.port);

    const int family = destination.rtp.family();
    // An RTCP address of another family than the RTP one is refused before it is parsed.
    if (family_of_addr_type(rtcp.addr_type) != family)
        return XQMEDIA_SDP_ETPORTNOTEQUAL;
    const xq_status status = xq_sockaddr_init(family, &destination.rtcp, rtcp.addr, rtcp.port);
    return status == XQ_SUCCESS ? XQ_SUCCESS : XQMEDIA_SDP_EINRTCP;
}

xq_status read_default_destination(const transport &ice, described_line remote, default_destination &destination)
{
    const xqmedia_sdp_conn *conn = xqmedia_sdp_media_get_conn(&remote.session, &remote.media);
    if (!conn)
        return XQMEDIA_SDP_EMISSINGCONN;
    if (family_of_addr_type(conn->addr_type) != ice.family)
        return XQMEDIA_SDP_ETPORTNOTEQUAL;
    XQ_TRY(xq_sockaddr_init(ice.family, &destination.rtp, conn->addr, remote.media.desc.port));

    // Has to be set before the attribute is read, since read_rtcp_attr() may replace no more than
    // the port.
    destination.rtcp = next_port(destination.rtp);
    const xqmedia_sdp_attr *rtcp = xqmedia_sdp_media_find_attr(&remote.media, "rtcp");
    // A transport with RTP alone skips the attribute, so a malformed one cannot make it fail.
    return rtcp && ice.comp_count >= rtcp_comp ? read_rtcp_attr(*rtcp, destination) : XQ_SUCCESS;
}

bool has_candidate_at(const candidate_list &cands, unsigned comp_id, const xq_sockaddr &address)
{
    return std::ranges::any_of(cands,
                               [&](const auto &cand) { return cand.comp_id == comp_id && cand.addr == address; });
}

// RFC 5245 9.2.1.1: new credentials ask for a restart.
bool asks_for_restart(const transport &ice, xq_ice_credentials offered)
{
    xq_ice_credentials known;
    // Before checks have started there is nothing to restart, so a first offer never counts as
    // one. Afterwards a change of either the ufrag or the password is enough.
    return ice.checks_started() && xq_ice_strans_get_ufrag_pwd(ice.strans, nullptr, &known) == XQ_SUCCESS &&
           (offered.ufrag != known.ufrag || offered.pwd != known.pwd);
}

} // namespace

std::optional<xq_ice_credentials> read_credentials(described_line line)
{
    const xqmedia_sdp_attr *ufrag = find_attr(line, "ice-ufrag");
    const xqmedia_sdp_attr *pwd = find_attr(line, "ice-pwd");
    // Half a pair is worth nothing: read_remote_support() then treats the peer as one without ICE.
    if (!ufrag || !pwd)
        return std::nullopt;
    return xq_ice_credentials{ufrag->value, pwd->value};
}

candidate_list read_candidates(const transport &ice, described_line line)
{
    candidate_list cands;
    for (const xqmedia_sdp_attr *attr : line.media.attr) {
        if (attr->name != "candidate")
            continue;
        xq_ice_sess_cand cand;
        // A candidate that cannot be parsed, such as one for TCP, is logged and skipped, and the
        // others remain usable.
        if (xqmedia_ice_parse_candidate(attr->value, ice.name, &cand) == XQ_SUCCESS)
            cands.push_back(cand);
        else
            XQ_LOG(4, ice.name, "Error in parsing SDP candidate attribute '%.*s', candidate is ignored",
                   XQ_STR_ARG(attr->value));
    }
    return cands;
}

xq_status read_remote_support(const transport &ice, described_line remote, sdp_kind kind, remote_support *support)
{
    *support = {};
    const auto credentials = read_credentials(remote);
    // No credentials means no ICE, which is a success with the support left as reset above.
    // Callers recognise it by a component count of 0.
    if (!credentials)
        return XQ_SUCCESS;

    default_destination destination;
    XQ_TRY(read_default_destination(ice, remote, destination));

    const candidate_list cands = read_candidates(ice, remote);
    // Either sign is enough to show that the peer has RTCP: the attribute or a candidate for that
    // component.
    const bool peer_has_rtcp = xqmedia_sdp_media_find_attr(&remote.media, "rtcp") ||
                               std::ranges::count(cands, rtcp_comp, &xq_ice_sess_cand::comp_id) > 0;
    // The count is what both sides have. A peer with RTCP facing a transport with one component
    // gives rtp_comp, and its RTCP destination is then left out of the mismatch test.
    const bool with_rtcp = peer_has_rtcp && ice.comp_count >= rtcp_comp;
    // RFC 5245 5.2: the offerer controls, unless it is a lite agent.
    const bool controlling = kind == sdp_kind::answer || xqmedia_sdp_attr_find(remote.session.attr, "ice-lite");

    *support = {
        .comp_count = with_rtcp ? rtcp_comp : rtp_comp,
        .mismatch = !has_candidate_at(cands, rtp_comp, destination.rtp) ||
                    (with_rtcp && !has_candidate_at(cands, rtcp_comp, destination.rtcp)),
        .restart = asks_for_restart(ice, *credentials),
        .local_role = controlling ? XQ_ICE_SESS_ROLE_CONTROLLING : XQ_ICE_SESS_ROLE_CONTROLLED,
    };
    XQ_LOG(4, ice.name,
           "Processing SDP: support ICE=%u, common comp_cnt=%u, ice_mismatch=%u, ice_restart=%u, local_role=%s",
           support->comp_count != 0, support->comp_count, support->mismatch, support->restart,
           xq_ice_sess_role_name(support->local_role));
    return XQ_SUCCESS;
}

} // namespace xqmedia::ice
