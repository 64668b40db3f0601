#include <xqsua/core/msg_data.hpp>

#include <xqsua/core/library.hpp>

namespace {

/// The application's parts, and behind them the body that the message had, if any.
xqsip_msg_body *create_multipart_body(xq_pool *pool, const xqsua_msg_data &data, xqsip_msg_body *own_body)
{
    xqsip_msg_body *multipart = xqsip_multipart_create(pool, &data.multipart_type);
    for (const xqsip_multipart_part &part : data.multipart_parts)
        xqsip_multipart_add_part(multipart, xqsip_multipart_clone_part(pool, &part));

    if (own_body) {
        xqsip_multipart_part *last = xqsip_multipart_create_part(pool);
        last->body = own_body;
        xqsip_multipart_add_part(multipart, last);
    }
    return multipart;
}

} // namespace

void xqsua_msg_data_init(xqsua_msg_data *data)
{
    *data = {};
}

xqsua_msg_data *xqsua_msg_data_clone(xq_pool *pool, const xqsua_msg_data *data)
{
    if (!data)
        return nullptr;

    auto *copy = xq::pool_new<xqsua_msg_data>(pool);
    copy->target_uri = xq_str_dup(pool, data->target_uri);
    xqsip_hdr_list_clone(pool, copy->headers, data->headers);
    copy->content_type = xq_str_dup(pool, data->content_type);
    copy->body = xq_str_dup(pool, data->body);
    xqsip_media_type_cp(pool, &copy->multipart_type, data->multipart_type);
    for (const xqsip_multipart_part &part : data->multipart_parts)
        copy->multipart_parts.push_back(xqsip_multipart_clone_part(pool, &part));
    return copy;
}

void xqsua::apply_msg_data(xqsip_tx_data *tdata, const xqsua_msg_data *data)
{
    xqsip_msg *msg = tdata->msg;
    if (msg->type == XQSIP_REQUEST_MSG)
        add_user_agent(tdata->pool, msg->headers);
    if (!data)
        return;

    xqsip_hdr_list_clone(tdata->pool, msg->headers, data->headers);
    if (!msg->body && !data->content_type.empty() && !data->body.empty())
        msg->body = create_text_body(tdata->pool, data->content_type, data->body);
    if (!data->multipart_parts.empty() && !data->multipart_type.type.empty())
        msg->body = create_multipart_body(tdata->pool, *data, msg->body);
}

void xqsua::add_user_agent(xq_pool *pool, xqsip_hdr_list &headers)
{
    if (const xq_str user_agent = library().config.user_agent; !user_agent.empty())
        headers.push_back(xqsip_generic_string_hdr_create(pool, "User-Agent", user_agent));
}

xqsip_msg_body *xqsua::create_text_body(xq_pool *pool, xq_str mime_type, xq_str text)
{
    const xq_str name = xq_str_dup(pool, mime_type);
    const xq_str type = name.substr(0, name.view().find('/'));
    return xqsip_msg_body_wrap_text(pool, {.type = type, .subtype = name.substr(type.size() + 1)},
                                    xq_str_dup(pool, text));
}
