#include <xqsip-session/registration_bindings_internal.hpp>

#include <xq/log.hpp>
#include <xq/random.hpp>
#include <xqsip/message/parser.hpp>
#include <xqsip/message/settings.hpp>

#include <algorithm>

namespace xqsip::regc {
namespace {

constexpr xq_str xuid_param = "x-uid";

/// RFC 3261 10.3: a binding is known by its URI, whatever the display name.
bool same_address(const xqsip_contact_hdr &a, const xqsip_contact_hdr &b)
{
    return a.uri && b.uri &&
           xqsip_uri_cmp(XQSIP_URI_IN_CONTACT_HDR, xqsip_uri_get_uri(a.uri), xqsip_uri_get_uri(b.uri)) == 0;
}

xq_str xuid_of(const xqsip_contact_hdr &contact)
{
    const xqsip_sip_uri *uri = xqsip_uri_as_sip(contact.uri);
    const xqsip_param *param = uri ? xqsip_param_find(uri->other_params, xuid_param) : nullptr;
    return param ? param->value : xq_str{};
}

xq_status parse_contacts(xq_pool *pool, std::span<const xq_str> texts, xq_list<xqsip_contact_hdr> &parsed)
{
    for (const xq_str text : texts) {
        xqsip_hdr *contacts = xqsip_parse_hdr(pool, "Contact", xq_str_dup(pool, text));
        if (!contacts) {
            XQ_LOG(4, "sip_reg", "Invalid Contact: \"%.*s\"", XQ_STR_ARG(text));
            return XQSIP_EINVALIDURI;
        }
        xq_list_insert_nodes_before(parsed.head(), contacts);
    }
    return XQ_SUCCESS;
}

} // namespace

bindings::bindings(xq_pool *pool) : pool_{pool}, add_xuid_{xqsip_cfg().add_xuid_param} {}

xq_status bindings::replace(std::span<const xq_str> texts)
{
    xq_list<xqsip_contact_hdr> wanted;
    XQ_TRY(parse_contacts(pool_, texts, wanted));

    xq_list_merge_last(removed_, current_);
    for (xqsip_contact_hdr &old : removed_) {
        old.expires = 0;
        if (xq_list_search(wanted, [&](const xqsip_contact_hdr &contact) { return same_address(contact, old); }))
            xq_list_erase(&old);
    }

    for (xqsip_contact_hdr &contact : wanted)
        if (xqsip_sip_uri *uri = xqsip_uri_as_sip(contact.uri); uri && add_xuid_)
            xqsip_param_add(pool_, uri->other_params, xuid_param, xq_guid_string_create(pool_));
    xq_list_merge_last(current_, wanted);
    return XQ_SUCCESS;
}

void bindings::forget_those_without_expiry()
{
    for (xqsip_contact_hdr &contact : current_)
        if (contact.expires < 0)
            xq_list_erase(&contact);
}

void bindings::add_to(xqsip_tx_data &request, xq_list_node *before)
{
    for (const xqsip_contact_hdr &contact : current_)
        xq_list_insert_before(before, xqsip_hdr_clone(request.pool, &contact));
    while (const xqsip_contact_hdr *contact = removed_.pop_front())
        xq_list_insert_before(before, xqsip_hdr_clone(request.pool, contact));
}

bool bindings::is_ours(const xqsip_contact_hdr &listed) const
{
    return xq_list_search(current_, [&](const xqsip_contact_hdr &own) {
        if (xqsip_cfg().contact_check && same_address(own, listed))
            return true;
        return add_xuid_ && !xuid_of(own).empty() && xuid_of(own) == xuid_of(listed);
    });
}

std::optional<std::int32_t> bindings::granted_by(const xqsip_msg &response) const
{
    const xqsip_contact_hdr *first = nullptr;
    std::size_t count = 0;
    bool found = false;
    std::optional<std::int32_t> shortest;

    for (const auto &listed : headers_of<xqsip_contact_hdr>{response.headers, XQSIP_H_CONTACT}) {
        if (!listed.uri)
            continue;
        if (count++ == 0)
            first = &listed;
        if (!is_ours(listed))
            continue;
        found = true;
        if (listed.expires >= 0)
            shortest = std::min(shortest.value_or(listed.expires), listed.expires);
    }
    if (shortest)
        return shortest;

    // As many bindings as we have contacts are taken for ours, rewritten on the way.
    if (!found && first && count == current_.size() && first->expires >= 0)
        return first->expires;
    if (const auto *expires = xqsip_msg_find_hdr<xqsip_generic_int_hdr>(&response, XQSIP_H_EXPIRES))
        return expires->value;
    return std::nullopt;
}

} // namespace xqsip::regc
