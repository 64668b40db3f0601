#include <xqsip/message/auth_headers.hpp>

#include <xqsip/message/char_sets.hpp>
#include <xqsip/message/header_operations.hpp>
#include <xqsip/message/print_internal.hpp>

using xqsip::copy_depth;

namespace {

using credential = xqsip_auth_cred_hdr;
using challenge = xqsip_auth_chal_hdr;

template <class Hdr>
bool is_digest(const xqsip_hdr *hdr)
{
    return xq::iequals(static_cast<const Hdr *>(hdr)->scheme, XQSIP_DIGEST_SCHEME);
}

template <class Hdr>
void print_name_and_scheme(const Hdr &hdr, xq::text_writer &out)
{
    if (!is_digest<Hdr>(&hdr))
        out.fail();
    xqsip::print_hdr_name(hdr, out) << hdr.scheme << ' ';
}

void print_quoted_if_given(xq_str label, xq_str value, xq::text_writer &out)
{
    if (xqsip::is_quoted_string(value))
        out << label << value;
    else if (!value.empty())
        xqsip::print_quoted(value, out << label);
}

void print_token_if_given(xq_str label, xq_str value, xq::text_writer &out)
{
    if (!value.empty())
        out << label << value;
}

void print_other_params(const xqsip_param_list &params, xq::text_writer &out)
{
    xqsip_param_print_on(params, out, xqsip::chars.token, xqsip::chars.token, ',');
}

void xqsip_auth_cred_hdr_print(const credential &hdr, xq::text_writer &out)
{
    print_name_and_scheme(hdr, out);
    print_quoted_if_given("username=", hdr.username, out);
    print_quoted_if_given(", realm=", hdr.realm, out);
    xqsip::print_quoted(hdr.nonce, out << ", nonce=");
    print_quoted_if_given(", uri=", hdr.uri, out);
    xqsip::print_quoted(hdr.response, out << ", response=");
    print_token_if_given(", algorithm=", hdr.algorithm, out);
    print_quoted_if_given(", cnonce=", hdr.cnonce, out);
    print_quoted_if_given(", opaque=", hdr.opaque, out);
    print_token_if_given(", qop=", hdr.qop, out);
    print_token_if_given(", nc=", hdr.nc, out);
    print_other_params(hdr.other_params, out);
}

void xqsip_auth_chal_hdr_print(const challenge &hdr, xq::text_writer &out)
{
    print_name_and_scheme(hdr, out);
    xqsip::print_quoted(hdr.realm, out << " realm=");
    print_quoted_if_given(",domain=", hdr.domain, out);
    print_quoted_if_given(",nonce=", hdr.nonce, out);
    print_quoted_if_given(",opaque=", hdr.opaque, out);
    if (hdr.stale)
        out << ",stale=true";
    print_token_if_given(",algorithm=", hdr.algorithm, out);
    print_quoted_if_given(",qop=", hdr.qop, out);
    print_other_params(hdr.other_params, out);
}

template <copy_depth Depth>
constexpr auto copy_credential =
    xqsip::copy_hdr<credential, Depth, &credential::scheme, &credential::realm, &credential::other_params,
                    &credential::username, &credential::nonce, &credential::uri, &credential::response,
                    &credential::algorithm, &credential::cnonce, &credential::opaque, &credential::qop,
                    &credential::nc>;

template <copy_depth Depth>
constexpr auto copy_challenge =
    xqsip::copy_hdr<challenge, Depth, &challenge::scheme, &challenge::realm, &challenge::other_params,
                    &challenge::domain, &challenge::nonce, &challenge::opaque, &challenge::algorithm, &challenge::qop>;

xqsip_hdr *xqsip_auth_cred_hdr_clone(xq_pool *pool, const xqsip_hdr *hdr)
{
    return is_digest<credential>(hdr) ? copy_credential<copy_depth::deep>(pool, hdr) : nullptr;
}

xqsip_hdr *xqsip_auth_chal_hdr_clone(xq_pool *pool, const xqsip_hdr *hdr)
{
    return is_digest<challenge>(hdr) ? copy_challenge<copy_depth::deep>(pool, hdr) : nullptr;
}

} // namespace

constexpr xqsip_hdr_vptr xqsip_auth_cred_hdr::operations{
    .clone = xqsip_auth_cred_hdr_clone,
    .shallow_clone = copy_credential<copy_depth::shallow>,
    .print = xqsip::print_hdr<credential, xqsip_auth_cred_hdr_print>,
};

constexpr xqsip_hdr_vptr xqsip_auth_chal_hdr::operations{
    .clone = xqsip_auth_chal_hdr_clone,
    .shallow_clone = copy_challenge<copy_depth::shallow>,
    .print = xqsip::print_hdr<challenge, xqsip_auth_chal_hdr_print>,
};

xqsip_auth_cred_hdr *xqsip_authorization_hdr_create(xq_pool *pool)
{
    return xqsip::hdr_new<xqsip_auth_cred_hdr>(pool, XQSIP_H_AUTHORIZATION);
}

xqsip_auth_cred_hdr *xqsip_proxy_authorization_hdr_create(xq_pool *pool)
{
    return xqsip::hdr_new<xqsip_auth_cred_hdr>(pool, XQSIP_H_PROXY_AUTHORIZATION);
}

xqsip_auth_chal_hdr *xqsip_www_authenticate_hdr_create(xq_pool *pool)
{
    return xqsip::hdr_new<xqsip_auth_chal_hdr>(pool, XQSIP_H_WWW_AUTHENTICATE);
}

xqsip_auth_chal_hdr *xqsip_proxy_authenticate_hdr_create(xq_pool *pool)
{
    return xqsip::hdr_new<xqsip_auth_chal_hdr>(pool, XQSIP_H_PROXY_AUTHENTICATE);
}
