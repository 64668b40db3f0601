// What the parsers of descriptions and of attribute values share.
#pragma once

#include <xqlib-util/scanner.hpp>

namespace xqmedia::sdp {

struct character_classes {
    xq_cs_buf buffer;
    xq_char_spec digit;
    /// RFC 4566 section 9.
    xq_char_spec token;
    /// Anything within a line.
    xq_char_spec text;
    /// That, short of a blank.
    xq_char_spec field;

    constexpr character_classes()
    {
        xq_cs_init(&buffer, &digit);
        xq_cs_add_num(&digit);

        xq_cs_dup(&token, digit);
        xq_cs_add_alpha(&token);
        xq_cs_add_str(&token, "!#$%&'*+-.^_`{|}~");

        xq_cs_init(&buffer, &text);
        xq_cs_add_str(&text, "\r\n");
        xq_cs_invert(&text);

        xq_cs_dup(&field, text);
        xq_cs_del_str(&field, " ");
    }
};

inline constexpr character_classes characters;

struct syntax_error {};

/// A scanner that throws syntax_error.
inline xq_scanner make_scanner(xq_str text, unsigned options)
{
    xq_scanner scanner;
    xq_scan_init(&scanner, text, options, [](xq_scanner *) { throw syntax_error{}; });
    return scanner;
}

/// A run of the class's characters that may be empty.
inline xq_str scan_any(xq_scanner *scanner, const xq_char_spec &spec)
{
    return spec.contains(scanner->current()) ? xq_scan_get(scanner, spec) : xq_str{};
}

inline std::uint16_t scan_port(xq_scanner *scanner)
{
    const std::uint32_t port = xq_str_to_ulong(xq_scan_get(scanner, characters.token));
    if (port > UINT16_MAX)
        xq_scan_syntax_error(scanner);
    return static_cast<std::uint16_t>(port);
}

/// Stops at the "/" of a multicast address's TTL or count.
inline xq_str scan_address(xq_scanner *scanner)
{
    return xq_scan_get_until_chr(scanner, "/ \t\r\n");
}

} // namespace xqmedia::sdp
