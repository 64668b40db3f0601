// What the tests of this folder start with: a running parser, and text in and out of it.
#pragma once

#include <tests/support/runtime.hpp>
#include <xqsip/message/parser.hpp>
#include <xqsip/message/settings.hpp>

#include <algorithm>
#include <string>
#include <vector>

class MessageTest : public testing::Test {
protected:
    MessageTest()
    {
        EXPECT_OK(xqsip_parser_init());
        EXPECT_OK(xqsip_tel_uri_init());
    }

    ~MessageTest() override
    {
        xqsip_cfg() = {};
        xqsip_parser_deinit();
    }

    /// A copy that lasts as long as the test and has nothing behind it, so that AddressSanitizer sees an over-read.
    xq_str exact(std::string_view text)
    {
        const std::vector<char> &copy = texts_.emplace_back(text.begin(), text.end());
        return {copy.data(), copy.size()};
    }

    xqsip_msg *parse(std::string_view text) { return xqsip_parse_rdata(pool, exact(text), parsed); }
    xqsip_uri *uri(std::string_view text, unsigned options = 0) { return xqsip_parse_uri(pool, exact(text), options); }

    /// The first header of a line such as "Via: ...", or null.
    template <class Hdr = xqsip_hdr>
    Hdr *header(std::string_view line)
    {
        const std::size_t colon = line.find(':');
        return xqsip_hdr_cast<Hdr>(xqsip_parse_hdr(pool, line.substr(0, colon), exact(line.substr(colon + 1))));
    }

    static std::string printed(const xqsip_msg *msg)
    {
        return text_of([=](std::span<char> buffer) { return msg ? xqsip_msg_print(msg, buffer) : -1; });
    }

    static std::string printed(const xqsip_hdr *hdr)
    {
        return text_of([=](std::span<char> buffer) { return hdr ? xqsip_hdr_print_on(hdr, buffer) : -1; });
    }

    static std::string printed(const xqsip_uri *uri, xqsip_uri_context context = XQSIP_URI_IN_OTHER)
    {
        return text_of([=](std::span<char> buffer) { return xqsip_uri_print(context, uri, buffer); });
    }

    /// The lines, each ended by CR LF.
    static std::string lines(std::initializer_list<std::string_view> all)
    {
        std::string text;
        for (const std::string_view line : all)
            text.append(line).append("\r\n");
        return text;
    }

    xq::test::runtime runtime;
    xq_pool *pool = runtime.pool();
    xqsip_parsed_msg parsed;

private:
    template <class Print>
    static std::string text_of(Print print)
    {
        std::vector<char> buffer(200'000);
        const int length = print(buffer);
        return length < 0 ? "<nothing>" : std::string(buffer.data(), static_cast<std::size_t>(length));
    }

    std::vector<std::vector<char>> texts_;
};
