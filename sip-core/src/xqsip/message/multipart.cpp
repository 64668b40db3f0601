#include <xqsip/message/multipart.hpp>

#include <xq/pool.hpp>
#include <xq/random.hpp>
#include <xqsip/message/char_sets.hpp>
#include <xqsip/message/print_internal.hpp>

#include <algorithm>

using xqsip::crlf;

namespace {

int print_multipart(const xqsip_msg_body *body, std::span<char> buffer)
{
    const xqsip_multipart_data &data = *xqsip_multipart_get_data(body);
    if (data.parts.empty())
        return -1;

    xq::text_writer out{buffer};
    for (const xqsip_multipart_part &part : data.parts) {
        out << crlf << "--" << data.boundary << crlf;
        xqsip::print_headers_and_body(part.headers, part.body, xqsip_hdr_names[XQSIP_H_CONTENT_LENGTH].full, out);
    }
    return xqsip::printed_length(out << crlf << "--" << data.boundary << "--" << crlf);
}

const void *clone_multipart(xq_pool *pool, const void *data, std::size_t)
{
    const auto &source = *static_cast<const xqsip_multipart_data *>(data);
    auto *copy = xq::pool_new<xqsip_multipart_data>(pool, xq_str_dup(pool, source.boundary));
    for (const xqsip_multipart_part &part : source.parts)
        copy->parts.push_back(xqsip_multipart_clone_part(pool, &part));
    return copy;
}

/// A boundary that is no token is quoted (RFC 2046 5.1.1): percent-escaped, it would no longer match its delimiters.
xq_str as_param_value(xq_pool *pool, xq_str boundary)
{
    if (std::ranges::all_of(boundary, [](char c) { return c != '%' && xqsip::chars.token.contains(c); }))
        return boundary;
    xq::text_writer quoted{xq::pool_buffer<char>(pool, boundary.size() + 2)};
    return (quoted << '"' << boundary << '"').str();
}

} // namespace

xqsip_msg_body *xqsip_multipart_create(xq_pool *pool, const xqsip_media_type *type, xq_str boundary)
{
    if (!pool)
        return nullptr;

    auto *data = xq::pool_new<xqsip_multipart_data>(pool);
    data->boundary = boundary.empty() ? xq_guid_string_create(pool) : xq_str_dup(pool, boundary);

    auto *body = xq::pool_new<xqsip_msg_body>(pool);
    body->data = data;
    body->print_body = print_multipart;
    body->clone_data = clone_multipart;
    if (type && !type->type.empty())
        xqsip_media_type_cp(pool, &body->content_type, *type);
    else
        xqsip_media_type_init(&body->content_type, "multipart", "mixed");

    xqsip_param *param = xqsip_param_find(body->content_type.params, "boundary");
    if (!param)
        param = xqsip_param_add(pool, body->content_type.params, "boundary");
    param->value = as_param_value(pool, data->boundary);
    return body;
}

const xqsip_multipart_data *xqsip_multipart_get_data(const xqsip_msg_body *body)
{
    if (!body || body->print_body != print_multipart)
        return nullptr;
    return static_cast<const xqsip_multipart_data *>(body->data);
}

xqsip_multipart_part *xqsip_multipart_create_part(xq_pool *pool)
{
    return xq::pool_new<xqsip_multipart_part>(pool);
}

xqsip_multipart_part *xqsip_multipart_clone_part(xq_pool *pool, const xqsip_multipart_part *part)
{
    xqsip_multipart_part *copy = xqsip_multipart_create_part(pool);
    xqsip_hdr_list_clone(pool, copy->headers, part->headers);
    copy->body = xqsip_msg_body_clone(pool, part->body);
    return copy;
}

xq_status xqsip_multipart_add_part(xqsip_msg_body *body, xqsip_multipart_part *part)
{
    auto *data = const_cast<xqsip_multipart_data *>(xqsip_multipart_get_data(body));
    if (!data || !part || !part->body || !part->body->print_body)
        return XQ_EINVAL;
    data->parts.push_back(part);
    return XQ_SUCCESS;
}

xqsip_multipart_part *xqsip_multipart_find_part(const xqsip_msg_body *body, const xqsip_media_type &type,
                                                const xqsip_multipart_part *after)
{
    const xqsip_multipart_data *data = xqsip_multipart_get_data(body);
    if (!data)
        return nullptr;
    for (auto *part = after ? data->parts.after(after) : data->parts.front(); part; part = data->parts.after(part))
        if (part->body && xqsip_media_type_is(part->body->content_type, type.type, type.subtype))
            return part;
    return nullptr;
}
