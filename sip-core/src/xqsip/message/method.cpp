#include <xqsip/message/method.hpp>

namespace {

/// Indexed by xqsip_method_id.
constexpr xqsip_method known_methods[] = {
    {XQSIP_INVITE_METHOD, "INVITE"}, {XQSIP_CANCEL_METHOD, "CANCEL"},     {XQSIP_ACK_METHOD, "ACK"},
    {XQSIP_BYE_METHOD, "BYE"},       {XQSIP_REGISTER_METHOD, "REGISTER"}, {XQSIP_OPTIONS_METHOD, "OPTIONS"},
};

} // namespace

const xqsip_method &xqsip_get_invite_method()
{
    return known_methods[XQSIP_INVITE_METHOD];
}

const xqsip_method &xqsip_get_cancel_method()
{
    return known_methods[XQSIP_CANCEL_METHOD];
}

const xqsip_method &xqsip_get_ack_method()
{
    return known_methods[XQSIP_ACK_METHOD];
}

const xqsip_method &xqsip_get_bye_method()
{
    return known_methods[XQSIP_BYE_METHOD];
}

const xqsip_method &xqsip_get_register_method()
{
    return known_methods[XQSIP_REGISTER_METHOD];
}

const xqsip_method &xqsip_get_options_method()
{
    return known_methods[XQSIP_OPTIONS_METHOD];
}

void xqsip_method_init_from_name(xqsip_method *method, xq_str name)
{
    for (const xqsip_method &known : known_methods) {
        if (xq::iequals(name, known.name)) {
            *method = known;
            return;
        }
    }
    *method = {XQSIP_OTHER_METHOD, name};
}

void xqsip_method_set(xqsip_method *method, xqsip_method_id id)
{
    *method = id == XQSIP_OTHER_METHOD ? xqsip_method{} : known_methods[id];
}

void xqsip_method_copy(xq_pool *pool, xqsip_method *destination, const xqsip_method &source)
{
    if (source.id == XQSIP_OTHER_METHOD)
        *destination = {XQSIP_OTHER_METHOD, xq_str_dup(pool, source.name)};
    else
        xqsip_method_set(destination, source.id);
}

int xqsip_method_cmp(const xqsip_method &a, const xqsip_method &b)
{
    if (a.id != b.id)
        return a.id < b.id ? -1 : 1;
    return a.id == XQSIP_OTHER_METHOD ? xq_str_compare(a.name, b.name) : 0;
}
