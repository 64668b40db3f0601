#include <xqlib-util/escape.hpp>

#include <xq/pool.hpp>

namespace {

constexpr std::size_t escape_length = 3;

bool starts_with_escape(xq_str text)
{
    return text.size() >= escape_length && text[0] == '%' && xq::is_xdigit(text[1]) && xq::is_xdigit(text[2]);
}

} // namespace

xq_str xq_str_unescape(xq_pool *pool, xq_str text)
{
    if (text.view().find('%') == std::string_view::npos)
        return text;

    xq::text_writer out{xq::pool_buffer<char>(pool, text.size())};
    while (!text.empty()) {
        if (starts_with_escape(text)) {
            out << static_cast<char>(xq::hex_value(text[1]) << 4 | xq::hex_value(text[2]));
            text = text.substr(escape_length);
        } else {
            out << text[0];
            text = text.substr(1);
        }
    }
    return out.str();
}

void xq_str_escape(xq::text_writer &out, xq_str text, const xq_char_spec &unescaped)
{
    for (const char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (unescaped.contains(c))
            out << c;
        else
            out << '%' << xq::hex_digit(byte >> 4) << xq::hex_digit(byte);
    }
}

int xq_str_escape(std::span<char> buffer, xq_str text, const xq_char_spec &unescaped)
{
    xq::text_writer out{buffer};
    xq_str_escape(out, text, unescaped);
    return out.ok() ? static_cast<int>(out.size()) : -1;
}
