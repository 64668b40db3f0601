#include <xqsip/message/body.hpp>

#include <xq/pool.hpp>
#include <xqsip/message/print_internal.hpp>

int xqsip_msg_body_print_text(const xqsip_msg_body *body, std::span<char> buffer)
{
    xq::text_writer out{buffer};
    return xqsip::printed_length(out << xq_str{static_cast<const char *>(body->data), body->length});
}

const void *xqsip_msg_body_clone_text(xq_pool *pool, const void *data, std::size_t length)
{
    return xq_str_dup(pool, {static_cast<const char *>(data), length}).data();
}

xqsip_msg_body *xqsip_msg_body_create(xq_pool *pool, xq_str type, xq_str subtype, xq_str text)
{
    if (!pool || type.empty() || subtype.empty())
        return nullptr;
    const xqsip_media_type media{.type = xq_str_dup(pool, type), .subtype = xq_str_dup(pool, subtype)};
    return xqsip_msg_body_wrap_text(pool, media, xq_str_dup(pool, text));
}

xqsip_msg_body *xqsip_msg_body_wrap_text(xq_pool *pool, const xqsip_media_type &type, xq_str text)
{
    auto *body = xq::pool_new<xqsip_msg_body>(pool);
    xqsip_media_type_init(&body->content_type, type.type, type.subtype);
    xqsip_param_shallow_clone(pool, body->content_type.params, type.params);
    body->data = text.data();
    body->length = static_cast<std::uint32_t>(text.size());
    return body;
}

xqsip_msg_body *xqsip_msg_body_clone(xq_pool *pool, const xqsip_msg_body *body)
{
    if (!body || !body->clone_data)
        return nullptr;
    auto *copy = xq::pool_new<xqsip_msg_body>(pool, *body);
    xqsip_media_type_cp(pool, &copy->content_type, body->content_type);
    copy->data = body->clone_data(pool, body->data, body->length);
    return copy;
}

xq_str xqsip_msg_body_get_text(const xqsip_msg_body *body)
{
    if (!body || body->print_body != xqsip_msg_body_print_text)
        return {};
    return {static_cast<const char *>(body->data), body->length};
}
