// The character classes of the SIP grammar (RFC 3261 25.1) and of tel URIs (RFC 3966 3), built at compile time.
#pragma once

#include <xqlib-util/char_spec.hpp>

/// A URI part is read with a class that has "%" and printed with one that lacks it, the "plain" one: its text is held
/// unescaped, so a "%" in it is literal.
class xqsip_char_sets {
    xq_cs_buf buffer_;

    constexpr xq_char_spec of(xq_str characters, const xq_char_spec *base = nullptr)
    {
        xq_char_spec spec;
        base ? xq_cs_dup(&spec, *base) : xq_cs_init(&buffer_, &spec);
        xq_cs_add_str(&spec, characters);
        return spec;
    }

    constexpr xq_char_spec all_but(xq_str characters)
    {
        xq_char_spec spec = of(characters);
        xq_cs_invert(&spec);
        return spec;
    }

public:
    xq_char_spec digit = of("0123456789");
    xq_char_spec alpha = of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    xq_char_spec alnum = of("0123456789", &alpha);
    xq_char_spec token = of("-.!%*_`'~+", &alnum);
    /// Has ":" for the IPv6 address in "received".
    xq_char_spec via_param = of(":", &token);
    xq_char_spec host = of("_-.", &alnum);
    /// What stands between the brackets of an IPv6 reference, a zone included.
    xq_char_spec ipv6_host = of(":%", &host);

    xq_char_spec not_newline = all_but("\r\n");
    xq_char_spec not_comma_or_newline = all_but(",\r\n");
    /// An unquoted header parameter value, which some peers fill with more than a token, such as "reason=noresource".
    xq_char_spec param_value = all_but(";, \t\r\n");
    /// An unquoted display name. It ends at ":", which is how a bare URI is told from one.
    xq_char_spec display = all_but(":<\r\n");
    xq_char_spec bracketed = all_but("]\r\n");
    xq_char_spec comment = all_but(")\r\n");

    xq_char_spec plain_user = of("-_.!~*'()&=+$,;?/", &alnum);
    xq_char_spec plain_user_with_hash = of("#", &plain_user);
    xq_char_spec user = of("%", &plain_user_with_hash);
    xq_char_spec plain_password = of("-_.!~*'()&=+$,", &alnum);
    xq_char_spec password = of("%", &plain_password);
    xq_char_spec plain_param = of("[]/:&+$-_.!~*'()", &alnum);
    xq_char_spec param = of("%", &plain_param);
    xq_char_spec plain_header = of("[]/?:+$-_.!~*'()", &alnum);
    xq_char_spec header = of("%", &plain_header);
    xq_char_spec other_uri = of("#?;:@&=+-_.!~*'()%$,/", &alnum);

    xq_char_spec tel_visual_separator = of("-.()");
    xq_char_spec tel_ext = of("0123456789", &tel_visual_separator);
    xq_char_spec tel_number = of("aAbBcCdDeEfF*#+", &tel_ext);
    xq_char_spec tel_context = of("+-.()", &alnum);
    xq_char_spec plain_tel_uric = of("@,", &plain_param);
    xq_char_spec tel_param_name = of("-", &alnum);
    xq_char_spec tel_param_value = of("=%", &plain_tel_uric);

    constexpr xqsip_char_sets() = default;
    /// The classes point at this object's buffer.
    xqsip_char_sets(const xqsip_char_sets &) = delete;
};

namespace xqsip {

inline constexpr xqsip_char_sets chars;

} // namespace xqsip

/// For the grammars of other libraries.
constexpr const xqsip_char_sets &xqsip_parser_const()
{
    return xqsip::chars;
}
