#include <xqsip/message/media_type.hpp>

#include <xqsip/message/print_internal.hpp>

void xqsip_media_type_init(xqsip_media_type *media, xq_str type, xq_str subtype)
{
    *media = {.type = type, .subtype = subtype};
}

void xqsip_media_type_cp(xq_pool *pool, xqsip_media_type *destination, const xqsip_media_type &source)
{
    destination->type = xq_str_dup(pool, source.type);
    destination->subtype = xq_str_dup(pool, source.subtype);
    xqsip_param_clone(pool, destination->params, source.params);
}

int xqsip_media_type_cmp(const xqsip_media_type *a, const xqsip_media_type *b, xqsip_media_type_cmp_mode mode)
{
    if (!a || !b)
        return 1;
    if (const int difference = xq_str_icompare(a->type, b->type))
        return difference;
    if (const int difference = xq_str_icompare(a->subtype, b->subtype))
        return difference;
    if (mode == XQSIP_MEDIA_PARAMS_IGNORED)
        return 0;
    return xqsip_param_cmp(a->params, b->params, mode == XQSIP_MEDIA_PARAMS_LENIENT);
}

bool xqsip_media_type_is(const xqsip_media_type &media, xq_str type, xq_str subtype)
{
    return xq::iequals(media.type, type) && xq::iequals(media.subtype, subtype);
}

xq::text_writer &operator<<(xq::text_writer &out, const xqsip_media_type &media)
{
    return out << media.type << '/' << media.subtype << media.params;
}

int xqsip_media_type_print(std::span<char> buffer, const xqsip_media_type &media)
{
    xq::text_writer out{buffer};
    return xqsip::printed_length(out << media);
}
