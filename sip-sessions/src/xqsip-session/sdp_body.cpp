#include <xqsip-session/sdp_body.hpp>

#include <xq/log.hpp>
#include <xqmedia/sdp/parser.hpp>
#include <xqmedia/sdp/printer.hpp>
#include <xqmedia/sdp/validation.hpp>
#include <xqsip-session/invite_internal.hpp>
#include <xqsip/message/multipart.hpp>

namespace {

const xqsip_msg_body *find_sdp_body(const xqsip_msg_body *body)
{
    if (!body || xqsip_media_type_is(body->content_type, "application", "sdp"))
        return body;
    if (!xqsip_media_type_is(body->content_type, "multipart", "mixed") &&
        !xqsip_media_type_is(body->content_type, "multipart", "alternative"))
        return nullptr;

    const xqsip_multipart_part *part = xqsip_multipart_find_part(body, {"application", "sdp"});
    return part ? part->body : nullptr;
}

int print_sdp(const xqsip_msg_body *body, std::span<char> buffer)
{
    return xqmedia_sdp_print(static_cast<const xqmedia_sdp_session *>(body->data), buffer);
}

const void *clone_sdp(xq_pool *pool, const void *data, std::size_t)
{
    return xqmedia_sdp_session_clone(pool, static_cast<const xqmedia_sdp_session *>(data));
}

xqsip_rdata_sdp_info read_sdp(xq_pool *pool, const xqsip_msg &msg)
{
    xqsip_rdata_sdp_info info{.body = xqsip_msg_body_get_text(find_sdp_body(msg.body))};
    if (info.body.empty())
        return info;

    info.sdp_err = xqmedia_sdp_parse(pool, info.body, &info.sdp);
    if (info.sdp_err == XQ_SUCCESS)
        info.sdp_err = xqmedia_sdp_validate_ex(info.sdp, false);
    if (info.sdp_err != XQ_SUCCESS) {
        info.sdp = nullptr;
        XQ_PERROR(1, xqsip::inv::log_sender, info.sdp_err, "Error parsing/validating SDP body");
    }
    return info;
}

} // namespace

const xqsip_rdata_sdp_info &xqsip_rdata_get_sdp_info(xqsip_rx_data *rdata)
{
    const int id = xqsip::inv::usage_module.id;
    void *not_kept = nullptr;
    void *&slot = id >= 0 ? rdata->mod_data[id] : not_kept;
    if (!slot) {
        xq_pool *pool = rdata->tp_info.pool;
        slot = xq::pool_new<xqsip_rdata_sdp_info>(pool, read_sdp(pool, *rdata->msg_info.msg));
    }
    return *static_cast<xqsip_rdata_sdp_info *>(slot);
}

xqsip_msg_body *xqsip_sdp_body_create(xq_pool *pool, const xqmedia_sdp_session *sdp)
{
    auto *body = xq::pool_new<xqsip_msg_body>(pool);
    xqsip_media_type_init(&body->content_type, "application", "sdp");
    body->data = xqmedia_sdp_session_clone(pool, sdp);
    body->print_body = print_sdp;
    body->clone_data = clone_sdp;
    return body;
}

const xqmedia_sdp_session *xqsip_msg_get_sdp(const xqsip_msg *msg)
{
    const xqsip_msg_body *body = find_sdp_body(msg->body);
    return body && body->print_body == print_sdp ? static_cast<const xqmedia_sdp_session *>(body->data) : nullptr;
}
