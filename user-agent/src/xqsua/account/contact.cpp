/*
 * Builds the Contact text that an account shows to its peers. A forced Contact is copied as it
 * stands for requests and answers; otherwise a local address is looked up first, and print_contact
 * joins it with the account's user and parameters. For a request the address is sought towards the
 * target, for an answer towards the hop that our later requests in the dialog will take. The
 * address that a registrar has seen skips both the forced text and the lookup. The parameters for
 * SIP outbound are made apart, for the caller to append.
 */
#include <xqsua/account/contact.hpp>

#include <xq/hash.hpp>
#include <xq/host_lookup.hpp>
#include <xqlib-util/escape.hpp>
#include <xqsip/message/char_sets.hpp>
#include <xqsua/account/local_address.hpp>
#include <xqsua/account/table.hpp>

namespace xqsua {
namespace {

struct contact_parts {
    xq_str display_name;
    xqsip_host_port address;
    xqsip_transport_type type = XQSIP_TRANSPORT_UNSPECIFIED;
    /// Asks proxies to keep the dialog on the flow of the request (RFC 5626 4.3).
    bool ob = false;
};

void print_user(xq_str user, xq::text_writer &out)
{
    // A "#" in the user part stays unescaped only where the SIP configuration asks for it.
    xq_str_escape(out, user,
                  xqsip_cfg().unescaped_hash_in_user ? xqsip::chars.plain_user_with_hash : xqsip::chars.plain_user);
}

xq_status print_contact(xq_pool *pool, const account_profile &account, const contact_parts &parts, xq_str *contact)
{
    const xqsua_acc_config &cfg = account.cfg;
    // Takes both: a secure account still gets a sip URI when the transport lacks the secure flag.
    const bool secure = account.is_secure && (xqsip_transport_get_flag(parts.type) & XQSIP_TRANSPORT_SECURE);

    xq::text_buffer<XQSIP_MAX_URL_SIZE - 1> out;
    if (!parts.display_name.empty())
        out << '"' << parts.display_name << "\" ";
    out << (secure ? "<sips:" : "<sip:");
    if (!account.user.empty()) {
        print_user(account.user, out);
        out << '@';
    }
    print_address(parts.address, parts.type, out);
    // Parameters before the ">" belong to the URI, those behind it to the header. User bob at host
    // h, port 5070, over UDP with ob set gives <sip:bob@h:5070;ob>.
    out << cfg.contact_uri_params << (parts.ob ? ";ob" : "") << '>' << cfg.contact_params;
    if (cfg.ice.enabled)
        out << ";+sip.ice";

    // One check is enough for everything written above, and no shortened Contact gets out.
    if (!out.ok())
        return XQ_ETOOSMALL;
    *contact = xq_str_dup(pool, out.str());
    return XQ_SUCCESS;
}

/// Where our requests in the dialog that the request begins will go first.
const xqsip_uri *next_hop_back(const xqsip_parsed_msg &request)
{
    // A proxy that recorded its route stays in the path of the dialog, so it comes before the
    // peer's own Contact.
    if (request.record_route)
        return &request.record_route->name_addr;
    // Contacts with a URI of another scheme are passed over. Without a usable one the From URI has
    // to do.
    for (const auto &contact : xqsip::headers_of<xqsip_contact_hdr>{request.msg->headers, XQSIP_H_CONTACT})
        if (xqsip_uri_as_sip(contact.uri))
            return contact.uri;
    return request.from->uri;
}

/// The same on every start, as RFC 5626 4.1 demands, for it depends on the host's name only.
void print_generated_instance_id(xq::text_writer &out)
{
    // The four bytes become eight hex digits, which complete the last group of twelve after its
    // four zeros. The byte order is fixed so that all hosts print alike: a hash of 0x12345678 ends
    // the UUID in 000078563412.
    std::array<std::uint8_t, 4> hash;
    xq::byte_writer{hash}.le32(xq_hash_calc(0, xq_get_host_name()));
    out << "<urn:uuid:00000000-0000-0000-0000-0000";
    out.hex(hash) << '>';
}

} // namespace

xq_status create_uac_contact(xq_pool *pool, const xqsua_acc &account, xq_str target, xq_str *contact)
{
    if (!account.cfg().force_contact.empty()) {
        *contact = xq_str_dup(pool, account.cfg().force_contact);
        return XQ_SUCCESS;
    }

    xqsua_local_addr local;
    // The account's first Route, if it has one, takes the target's place in this lookup.
    XQ_TRY(xqsua_acc_get_uac_addr(account.index, pool, target, &local));
    return print_contact(pool, *account.profile,
                         {account.profile->display_name, local.address, local.type, account.cfg().use_outbound},
                         contact);
}

xq_status create_uas_contact(xq_pool *pool, const xqsua_acc &account, const xqsip_rx_data *request, xq_str *contact)
{
    if (!account.cfg().force_contact.empty()) {
        *contact = xq_str_dup(pool, account.cfg().force_contact);
        return XQ_SUCCESS;
    }

    const xqsip_uri *peer = next_hop_back(request->msg_info);
    if (!xqsip_uri_as_sip(peer))
        return XQSIP_EINVALIDREQURI;

    xqsua_local_addr local;
    // Passing false keeps the listener's address: answering a request never opens a connection
    // just to learn its local port.
    XQ_TRY(find_local_address(account, pool, peer, false, &local));
    // The ob flag stays false here, whatever use_outbound says.
    return print_contact(pool, *account.profile, {account.profile->display_name, local.address, local.type}, contact);
}

xq_status create_public_contact(xq_pool *pool, const xqsua_acc &account, const xqsip_host_port &address,
                                xqsip_transport_type type, xq_str *contact)
{
    return print_contact(pool, *account.profile, {.address = address, .type = type, .ob = account.cfg().use_outbound},
                         contact);
}

std::string outbound_contact_params(const xqsua_acc &account)
{
    const xqsua_acc_config &cfg = account.cfg();

    xq::text_buffer<XQSIP_MAX_PKT_LEN> out;
    // The text starts with a semicolon, so it can follow a finished Contact directly. With both
    // settings empty it reads reg-id=1 and the generated instance id in quotes.
    out << ";reg-id=" << (cfg.outbound_reg_id.empty() ? "1" : cfg.outbound_reg_id) << ";+sip.instance=\"";
    if (cfg.outbound_instance_id.empty())
        print_generated_instance_id(out);
    else
        out << cfg.outbound_instance_id;
    out << '"';
    return std::string{out.str().view()};
}

void print_address(const xqsip_host_port &address, xqsip_transport_type type, xq::text_writer &out)
{
    xqsip_host_print(address.host, out);
    out << ':' << address.port;

    // Without the IPv6 bit, UDP over either address family counts as UDP and gets no transport
    // parameter.
    const auto protocol = static_cast<xqsip_transport_type>(type & ~XQSIP_TRANSPORT_IPV6);
    if (protocol != XQSIP_TRANSPORT_UDP)
        out << ";transport=" << xqsip_transport_get_type_name(protocol);
}

} // namespace xqsua
