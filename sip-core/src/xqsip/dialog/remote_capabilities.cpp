// What the peer says that it accepts, allows and supports.
#include <xqsip/dialog/dialog.hpp>

#include <algorithm>

namespace {

constexpr xqsip_hdr_type capability_types[] = {XQSIP_H_ACCEPT, XQSIP_H_ALLOW, XQSIP_H_SUPPORTED};

xqsip_generic_array_hdr *find_capability(const xqsip_dialog *dlg, xqsip_hdr_type type, xq_str name)
{
    return xqsip_hdr_search<xqsip_generic_array_hdr>(dlg->rem_cap_hdr, nullptr, [&](const xqsip_hdr &header) {
        return header.type == type && (type != XQSIP_H_OTHER || xq::iequals(header.name, name));
    });
}

/// All the message's headers of the type as one, which points into the message.
std::optional<xqsip_generic_array_hdr> merge_lines(const xqsip_msg *msg, xqsip_hdr_type type)
{
    std::optional<xqsip_generic_array_hdr> merged;
    for (const auto &line : xqsip::headers_of<xqsip_generic_array_hdr>{msg->headers, type}) {
        if (!merged)
            merged.emplace(line);
        else
            for (const xq_str value : line.values)
                merged->values.push_back(value);
    }
    return merged;
}

} // namespace

xqsip_dialog_cap_status xqsip_dlg_remote_has_cap(xqsip_dialog *dlg, xqsip_hdr_type type, xq_str name, xq_str token)
{
    const xqsip::locked_dialog guard{dlg};
    const xqsip_generic_array_hdr *header = find_capability(dlg, type, name);
    if (!header)
        return XQSIP_DIALOG_CAP_UNKNOWN;
    return xqsip_generic_array_hdr_contains(header, token) ? XQSIP_DIALOG_CAP_SUPPORTED : XQSIP_DIALOG_CAP_UNSUPPORTED;
}

const xqsip_generic_array_hdr *xqsip_dlg_get_remote_cap_hdr(xqsip_dialog *dlg, xqsip_hdr_type type, xq_str name)
{
    const xqsip::locked_dialog guard{dlg};
    return find_capability(dlg, type, name);
}

void xqsip_dlg_set_remote_cap_hdr(xqsip_dialog *dlg, const xqsip_generic_array_hdr &header)
{
    const xqsip::locked_dialog guard{dlg};
    if (xqsip_generic_array_hdr *known = find_capability(dlg, header.type, header.name)) {
        // The usual case, which must not grow the pool.
        if (std::ranges::equal(known->values, header.values, xq::iequals))
            return;
        xq_list_erase(known);
    }
    dlg->rem_cap_hdr.push_back(xqsip_hdr_clone(dlg->pool, &header));
}

void xqsip_dlg_update_remote_cap(xqsip_dialog *dlg, const xqsip_msg *msg, bool strict)
{
    const xqsip::locked_dialog guard{dlg};
    for (const xqsip_hdr_type type : capability_types) {
        if (const auto announced = merge_lines(msg, type))
            xqsip_dlg_set_remote_cap_hdr(dlg, *announced);
        else if (xqsip_generic_array_hdr *known = find_capability(dlg, type, {}); known && strict)
            xq_list_erase(known);
    }
}
