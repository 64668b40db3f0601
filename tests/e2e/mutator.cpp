#include <tests/e2e/mutator.hpp>

#include <tests/support/sip_text.hpp>

#include <gtest/gtest.h>

namespace xq::test {
namespace {

using namespace std::string_view_literals;

constexpr const char *digits = "0123456789";
constexpr const char *separators = " \r\n:;,=<>@/\"";

constexpr const char *awkward_numbers[] = {"0",     "1",          "-1",         "2",          "96",
                                           "127",   "128",        "255",        "65535",      "65536",
                                           "99999", "2147483647", "2147483648", "4294967295", "99999999999999999999"};
constexpr std::string_view awkward_texts[] = {"",  " ", "\r\n ", "\0"sv, "\xff", "%", "%00",  "%s%n",  "\"",   "\\",
                                              "<", ">", ";",     ",",    "*",    "?", "&#0;", "[::1]", "sips", "tel"};

struct stretch {
    std::size_t start;
    std::size_t size;
};

stretch any_line(const std::string &text, dice &random)
{
    const std::size_t start = text.rfind('\n', random.below(text.size())) + 1;
    return {start, std::min(text.find('\n', start), text.size() - 1) + 1 - start};
}

stretch any_word(const std::string &text, dice &random)
{
    const std::size_t start = text.find_last_of(separators, random.below(text.size())) + 1;
    return {start, std::min(text.find_first_of(separators, start), text.size()) - start};
}

void drop_line(std::string &text, dice &random)
{
    const stretch line = any_line(text, random);
    text.erase(line.start, line.size);
}

void repeat_line(std::string &text, dice &random)
{
    const stretch line = any_line(text, random);
    const std::string copy = text.substr(line.start, line.size);
    const std::size_t place = any_line(text, random).start;
    for (std::size_t count = random.one_in(4) ? 70 : 1; count > 0; --count)
        text.insert(place, copy);
}

void change_number(std::string &text, dice &random)
{
    const std::size_t start = text.find_first_of(digits, random.below(text.size()));
    if (start != std::string::npos)
        text.replace(start, text.find_first_not_of(digits, start) - start, random.pick(awkward_numbers));
}

void change_word(std::string &text, dice &random)
{
    const stretch word = any_word(text, random);
    const stretch other = any_word(text, random);
    const std::string choices[] = {std::string{random.pick(awkward_texts)}, text.substr(other.start, other.size),
                                   std::string(std::size_t{32} << random.below(7), 'a')};
    text.replace(word.start, word.size, random.pick(choices));
}

void change_bytes(std::string &text, dice &random)
{
    const std::size_t start = random.below(text.size());
    const std::string noise = random.bytes(random.below(3));
    text.replace(start, random.one_in(8) ? std::string::npos : random.below(8), noise);
}

void damage(std::string &text, dice &random)
{
    constexpr void (*changes[])(std::string &, dice &) = {drop_line, repeat_line, change_number, change_word,
                                                          change_bytes};
    for (std::size_t count = random.one_in(2) ? 1 : 2 + random.below(2); count > 0 && !text.empty(); --count)
        random.pick(changes)(text, random);
}

} // namespace

dice::dice() : engine_{static_cast<unsigned>(testing::UnitTest::GetInstance()->random_seed())} {}

std::string dice::bytes(std::size_t count)
{
    // Small values make lengths and counts that fit the packet.
    std::string noise(count, '\0');
    for (char &byte : noise)
        byte = static_cast<char>(below(one_in(2) ? 4 : 256));
    return noise;
}

std::string mutate(const std::string &message, dice &random)
{
    if (random.one_in(20)) {
        std::string whole = message;
        damage(whole, random);
        return whole;
    }

    std::string head = message.substr(0, message.find("Content-Length:"));
    std::string content = body(message);
    damage(content.empty() || random.one_in(2) ? head : content, random);
    return with_content(head, content);
}

std::string media_junk(dice &random)
{
    constexpr std::string_view starts[] = {
        ""sv,
        "\x80\x00"sv,                         // RTP: PCMU
        "\x80\x09"sv,                         // G.722
        "\x80\x03"sv,                         // GSM
        "\x80\x62"sv,                         // a dynamic payload type
        "\x80\x60"sv,                         // telephone events
        "\xbf\x62"sv,                         // with padding, an extension and 15 sources
        "\x81\xc8\x00\x0c"sv,                 // RTCP: a sender report
        "\x81\xc9\x00\x07"sv,                 // a receiver report
        "\x81\xca\x00\x04"sv,                 // a source description
        "\x81\xcb\x00\x02"sv,                 // a goodbye
        "\x00\x01\x00\x08\x21\x12\xa4\x42"sv, // STUN: a binding request
        "\x01\x01\x00\x08\x21\x12\xa4\x42"sv, // its response
    };
    constexpr std::size_t sizes[] = {0, 1, 8, 12, 16, 20, 28, 32, 45, 52, 172, 1500, 4000};

    std::string packet{random.pick(starts)};
    const std::size_t size = random.pick(sizes);
    return (packet + random.bytes(size)).substr(0, size);
}

} // namespace xq::test
