// Session descriptions from and to text, written with plain line feeds.
#pragma once

#include <tests/support/runtime.hpp>
#include <xqmedia/errors.hpp>
#include <xqmedia/sdp/parser.hpp>
#include <xqmedia/sdp/printer.hpp>

#include <string>

/// The lines above the media descriptions.
inline const std::string session_lines = "v=0\no=- 7 1 IN IP4 10.0.0.1\ns=-\nc=IN IP4 10.0.0.1\nt=0 0\n";

class sdp_test : public testing::Test {
protected:
    /// From a copy without a terminator, so that AddressSanitizer sees any read behind it.
    xq_status parse(const std::string &text, xqmedia_sdp_session **out)
    {
        return xqmedia_sdp_parse(pool, xq_str_dup(pool, text), out);
    }

    xqmedia_sdp_session *parsed(const std::string &text)
    {
        xqmedia_sdp_session *session = nullptr;
        EXPECT_OK(parse(text, &session)) << text;
        return session;
    }

    xqmedia_sdp_session *with_media(const std::string &media) { return parsed(session_lines + media); }

    static std::string printed(const xqmedia_sdp_session *session)
    {
        xq::text_buffer<8000> out;
        xqmedia_sdp_print(session, out);
        std::string text{out.str()};
        std::erase(text, '\r');
        return text;
    }

    static std::string printed_media(const xqmedia_sdp_session *session)
    {
        const std::string text = printed(session);
        return text.substr(text.find("\nm=") + 1);
    }

    static std::string repeated(const std::string &text, std::size_t count)
    {
        std::string result;
        while (count--)
            result += text;
        return result;
    }

    xq::test::runtime runtime;
    xq_pool *pool = runtime.pool();
};
