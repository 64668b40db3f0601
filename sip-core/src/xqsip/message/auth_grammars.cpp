// Reading challenges and credentials (RFC 2617 3.2).
#include <xqsip/message/grammar_internal.hpp>

#include <xqsip/message/auth_headers.hpp>

namespace xqsip {
namespace {

using credential = xqsip_auth_cred_hdr;
using challenge = xqsip_auth_chal_hdr;

template <class Hdr>
struct named_field {
    xq_str name;
    xq_str Hdr::*field;
};

constexpr named_field<credential> credential_fields[] = {
    {"username", &credential::username}, {"realm", &credential::realm},
    {"nonce", &credential::nonce},       {"uri", &credential::uri},
    {"response", &credential::response}, {"algorithm", &credential::algorithm},
    {"cnonce", &credential::cnonce},     {"opaque", &credential::opaque},
    {"qop", &credential::qop},           {"nc", &credential::nc},
};

constexpr named_field<challenge> challenge_fields[] = {
    {"realm", &challenge::realm},   {"domain", &challenge::domain},       {"nonce", &challenge::nonce},
    {"opaque", &challenge::opaque}, {"algorithm", &challenge::algorithm}, {"qop", &challenge::qop},
};

/// Null when the header has no field of that name.
template <class Hdr, std::size_t Count>
xq_str *find_field(Hdr &hdr, const named_field<Hdr> (&fields)[Count], xq_str name)
{
    for (const named_field<Hdr> &row : fields)
        if (xq::iequals(row.name, name))
            return &(hdr.*row.field);
    return nullptr;
}

xq_str unquoted(xq_str value)
{
    const bool quoted = value.size() >= 2 && value.view().starts_with('"') && value.view().ends_with('"');
    return quoted ? inside(value) : value;
}

xq_str parse_auth_scheme(xq_scanner *scanner)
{
    return scanner->current() == '"' ? inside(parse_quoted(scanner)) : xq_scan_get(scanner, chars.token);
}

/// A credential or a challenge of a scheme that we do not know. RFC 3261 25.1 lets it hold what that scheme needs,
/// and an error would cost the whole message; it is passed over as a request's or a response's other unknown headers.
bool passes_over_other_scheme(xqsip_parse_ctx &context, xq_str scheme)
{
    if (xq::iequals(scheme, XQSIP_DIGEST_SCHEME))
        return false;
    parse_text_value(context);
    return true;
}

template <credential *Create(xq_pool *)>
xqsip_hdr *parse_credential(xqsip_parse_ctx &context)
{
    const xq_str scheme = parse_auth_scheme(context.scanner);
    if (passes_over_other_scheme(context, scheme))
        return nullptr;

    credential *hdr = Create(context.pool);
    hdr->scheme = scheme;
    do {
        const xqsip_name_value param = xqsip_parse_param(context.scanner, context.pool, XQSIP_PARSE_REMOVE_QUOTE);
        if (xq_str *field = find_field(*hdr, credential_fields, param.name))
            *field = param.value;
        else
            xqsip_param_add(context.pool, hdr->other_params, param.name, param.value);
    } while (xq_scan_accept(context.scanner, ','));
    xqsip_parse_end_hdr(context.scanner);
    return hdr;
}

template <challenge *Create(xq_pool *)>
xqsip_hdr *parse_challenge(xqsip_parse_ctx &context)
{
    // It may also be offered beside a Digest challenge, which we can answer.
    const xq_str scheme = parse_auth_scheme(context.scanner);
    if (passes_over_other_scheme(context, scheme))
        return nullptr;

    challenge *hdr = Create(context.pool);
    hdr->scheme = scheme;
    do {
        const xqsip_name_value param = xqsip_parse_param(context.scanner, context.pool);
        if (xq_str *field = find_field(*hdr, challenge_fields, param.name))
            *field = unquoted(param.value);
        else if (param.is("stale"))
            hdr->stale = xq::iequals(unquoted(param.value), "true");
        else
            xqsip_param_add(context.pool, hdr->other_params, param.name, param.value);
    } while (xq_scan_accept(context.scanner, ','));
    xqsip_parse_end_hdr(context.scanner);
    return hdr;
}

constexpr standard_grammar grammars[] = {
    {XQSIP_H_AUTHORIZATION, parse_credential<xqsip_authorization_hdr_create>},
    {XQSIP_H_PROXY_AUTHORIZATION, parse_credential<xqsip_proxy_authorization_hdr_create>},
    {XQSIP_H_WWW_AUTHENTICATE, parse_challenge<xqsip_www_authenticate_hdr_create>},
    {XQSIP_H_PROXY_AUTHENTICATE, parse_challenge<xqsip_proxy_authenticate_hdr_create>},
};

} // namespace

std::span<const standard_grammar> auth_grammars()
{
    return grammars;
}

} // namespace xqsip
