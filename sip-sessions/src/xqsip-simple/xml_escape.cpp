#include <xqsip-simple/xml_escape.hpp>

#include <xq/pool.hpp>
#include <xq/text_writer.hpp>

#include <algorithm>
#include <bit>

namespace xqsip::xml {
namespace {

struct reference {
    xq_str text;
    char character;
};

constexpr reference entities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};

constexpr xq_str replacement_character = "\xEF\xBF\xBD";
/// "&quot;" is the most that one byte becomes.
constexpr std::size_t max_growth = 6;

/// The production Char of XML 1.0.
bool is_xml_character(std::uint32_t code)
{
    return code == '\t' || code == '\n' || code == '\r' || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

/// The smallest code that needs 1, 2, 3 and 4 bytes of UTF-8 (RFC 3629 3).
constexpr std::uint32_t utf8_thresholds[] = {0, 0x80, 0x800, 0x10000};

std::size_t utf8_length(std::uint32_t code)
{
    return static_cast<std::size_t>(std::ranges::upper_bound(utf8_thresholds, code) - utf8_thresholds);
}

void write_utf8(std::uint32_t code, xq::text_writer &out)
{
    const std::size_t length = utf8_length(code);
    const unsigned lead_bits = length == 1 ? 0 : 0xFF00U >> length;
    out << static_cast<char>(lead_bits | code >> 6 * (length - 1));
    for (std::size_t left = length - 1; left > 0; --left)
        out << static_cast<char>(0x80 | (code >> 6 * (left - 1) & 0x3F));
}

/// The length of the character that starts the text; 0 when it is malformed or none that XML allows.
std::size_t character_length(xq_str text)
{
    const auto lead = static_cast<std::uint8_t>(text[0]);
    const auto length = static_cast<std::size_t>(std::countl_one(lead));
    if (length == 0)
        return is_xml_character(lead) ? 1 : 0;
    if (length == 1 || length > std::size(utf8_thresholds) || length > text.size())
        return 0;

    std::uint32_t code = lead & 0x7FU >> length;
    for (const char c : text.substr(1, length - 1)) {
        if ((c & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (c & 0x3F);
    }
    return utf8_length(code) == length && is_xml_character(code) ? length : 0;
}

void write_escaped(char c, xq::text_writer &out)
{
    const reference *entity = std::ranges::find(entities, c, &reference::character);
    if (entity != std::end(entities) && c != '\'')
        out << entity->text;
    // Readers normalise line ends and tabs and drop leading blanks, and ours lets a backslash escape a quote.
    else if (c == '\t' || c == '\n' || c == '\r' || c == '\\' || (c == ' ' && out.empty()))
        out << "&#" << int{c} << ';';
    else
        out << c;
}

/// Writes what the reference at the start of the text stands for, and returns its length; 0 when there is none.
std::size_t resolve_reference(xq_str text, xq::text_writer &out)
{
    for (const reference &entity : entities) {
        if (text.view().starts_with(entity.text)) {
            out << entity.character;
            return entity.text.size();
        }
    }
    if (!text.view().starts_with("&#"))
        return 0;

    const bool is_hex = text.view().starts_with("&#x");
    xq_str rest;
    const std::uint32_t code = xq_str_to_ulong_base(text.substr(is_hex ? 3 : 2), &rest, is_hex ? 16 : 10);
    if (!rest.view().starts_with(';') || !is_xml_character(code))
        return 0;
    write_utf8(code, out);
    return text.size() - rest.size() + 1;
}

} // namespace

xq_str escape(xq_pool *pool, xq_str text)
{
    xq::text_writer out{xq::pool_buffer<char>(pool, max_growth * text.size())};
    while (!text.empty()) {
        const std::size_t length = character_length(text);
        if (length == 1)
            write_escaped(text[0], out);
        else
            out << (length == 0 ? replacement_character : text.substr(0, length));
        text = text.substr(std::max<std::size_t>(length, 1));
    }
    return out.str();
}

xq_str unescape(xq_pool *pool, xq_str text)
{
    if (text.view().find('&') == std::string_view::npos)
        return text;

    // No reference is shorter than what it stands for.
    xq::text_writer out{xq::pool_buffer<char>(pool, text.size())};
    while (!text.empty()) {
        const std::size_t length = resolve_reference(text, out);
        if (length == 0)
            out << text[0];
        text = text.substr(std::max<std::size_t>(length, 1));
    }
    return out.str();
}

} // namespace xqsip::xml
