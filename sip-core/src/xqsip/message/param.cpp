#include <xqsip/message/param.hpp>

#include <xq/pool.hpp>
#include <xqlib-util/escape.hpp>
#include <xqsip/message/char_sets.hpp>
#include <xqsip/message/print_internal.hpp>

xqsip_param *xqsip_param_add(xq_pool *pool, xqsip_param_list &list, xq_str name, xq_str value)
{
    auto *param = xq::pool_new<xqsip_param>(pool);
    param->name = name;
    param->value = value;
    list.push_back(param);
    return param;
}

xqsip_param *xqsip_param_find(const xqsip_param_list &list, xq_str name)
{
    return xq_list_search(list, [name](const xqsip_param &param) { return xq::iequals(param.name, name); });
}

void xqsip_param_clone(xq_pool *pool, xqsip_param_list &destination, const xqsip_param_list &source)
{
    destination.clear();
    for (const xqsip_param &param : source)
        xqsip_param_add(pool, destination, xq_str_dup(pool, param.name), xq_str_dup(pool, param.value));
}

void xqsip_param_shallow_clone(xq_pool *pool, xqsip_param_list &destination, const xqsip_param_list &source)
{
    destination.clear();
    for (const xqsip_param &param : source)
        xqsip_param_add(pool, destination, param.name, param.value);
}

int xqsip_param_cmp(const xqsip_param_list &a, const xqsip_param_list &b, bool lenient)
{
    if (!lenient && a.size() != b.size())
        return 1;
    for (const xqsip_param &param : a) {
        const xqsip_param *counterpart = xqsip_param_find(b, param.name);
        if (!counterpart && !lenient)
            return 1;
        if (const int difference = counterpart ? xq_str_icompare(param.value, counterpart->value) : 0)
            return difference;
    }
    return 0;
}

void xqsip_param_print_on(const xqsip_param_list &list, xq::text_writer &out, const xq_char_spec &name_spec,
                          const xq_char_spec &value_spec, char separator)
{
    for (const xqsip_param &param : list) {
        xq_str_escape(out << separator, param.name, name_spec);
        if (!param.value.empty())
            xqsip::print_param_value(param.value, value_spec, out << '=');
        if (separator == '?')
            separator = '&';
    }
}

xq::text_writer &operator<<(xq::text_writer &out, const xqsip_param_list &list)
{
    xqsip_param_print_on(list, out, xqsip::chars.token, xqsip::chars.token, ';');
    return out;
}
