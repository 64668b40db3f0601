/*
 * Checks character classes and the text scanner built on them. scan() sets up a scanner whose
 * error handler throws, so a failed operation ends at once, and progress() turns that exception
 * into -1. The one-line operations give the scanner calls a common signature, so that the last two
 * tests can run them over the same inputs.
 */
#include <xqlib-util/scanner.hpp>

#include <tests/support/runtime.hpp>

#include <vector>

namespace {

using namespace std::literals;

struct syntax_error {};

// Both classes live in the one buffer, which is part of the same object and so lasts as long as
// they do. The constexpr constructor lets them be built at compile time.
struct classes {
    xq_cs_buf buffer;
    xq_char_spec letters;
    xq_char_spec digits;

    constexpr classes()
    {
        xq_cs_init(&buffer, &letters);
        xq_cs_add_alpha(&letters);
        xq_cs_init(&buffer, &digits);
        xq_cs_add_num(&digits);
    }
};

constexpr classes is;

xq_scanner scan(xq_str input, unsigned options = XQ_SCAN_NO_AUTOSKIP)
{
    xq_scanner scanner;
    xq_scan_init(&scanner, input, options, [](xq_scanner *) { throw syntax_error{}; });
    return scanner;
}

// Goes through all 256 byte values in ascending order, so the result is sorted and can be compared
// as a string.
std::string members(const xq_char_spec &spec)
{
    std::string found;
    for (int c = 0; c < 256; ++c)
        if (spec.contains(static_cast<char>(c)))
            found += static_cast<char>(c);
    return found;
}

TEST(CharSpec, ClassesInOneBufferAreIndependent)
{
    xq_cs_buf buffer;
    xq_char_spec original, copy, inverted;
    ASSERT_OK(xq_cs_init(&buffer, &original));
    xq_cs_add_str(&original, "ab\xe9");
    ASSERT_OK(xq_cs_dup(&copy, original));
    xq_cs_del_str(&copy, "a");
    xq_cs_add_cs(&copy, is.digits);
    ASSERT_OK(xq_cs_init(&buffer, &inverted));
    // Inverting an empty class gives 255 members and not 256, because the zero byte stays out.
    xq_cs_invert(&inverted);

    EXPECT_EQ(members(original), "ab\xe9");
    EXPECT_EQ(members(copy), "0123456789b\xe9");
    EXPECT_EQ(members(inverted).size(), 255u);
    EXPECT_FALSE(inverted.contains('\0'));
    EXPECT_TRUE(original.contains_all("ba\xe9"));
    EXPECT_TRUE(original.contains_all(""));
    EXPECT_FALSE(original.contains_all("abc"));
    EXPECT_FALSE(original.contains_all(std::string_view{"a\0", 2}));
}

TEST(CharSpec, ABufferHolds32)
{
    xq_cs_buf buffer;
    xq_char_spec spec, copy;
    for (unsigned i = 0; i < XQ_CS_MAX_SPECS; ++i)
        ASSERT_OK(xq_cs_init(&buffer, &spec));
    // A copy takes a place in the same buffer as its source, so it fails just as a new class does
    // once 32 are taken. Initializing the buffer again frees them all.
    EXPECT_EQ(xq_cs_dup(&copy, spec), XQ_ETOOMANY);
    EXPECT_EQ(xq_cs_init(&buffer, &spec), XQ_ETOOMANY);

    xq_cs_buf_init(&buffer);
    EXPECT_OK(xq_cs_init(&buffer, &spec));
}

TEST(Scanner, SkipsAfterATokenWhatTheOptionsSay)
{
    const struct {
        unsigned options;
        xq_str input;
        xq_str rest;
        int line;
        int column;
    } cases[] = {
        {XQ_SCAN_NO_AUTOSKIP, "a \tb", " \tb", 1, 2},           {XQ_SCAN_AUTOSKIP_WS, " a \t\r\n b", "\r\n b", 1, 5},
        {XQ_SCAN_AUTOSKIP_WS_HEADER, "a \r\n\t b", "b", 2, 3},  {XQ_SCAN_AUTOSKIP_WS_HEADER, "a\n b", "b", 2, 2},
        {XQ_SCAN_AUTOSKIP_WS_HEADER, "a \r\nb", "\r\nb", 1, 3}, {XQ_SCAN_AUTOSKIP_NEWLINE, "a\r\n\r\n  b", "b", 3, 3},
        {XQ_SCAN_AUTOSKIP_NEWLINE, "\na \r \n", "", 4, 1},
    };
    for (const auto &expected : cases) {
        SCOPED_TRACE(testing::PrintToString(expected.input));
        xq_scanner scanner = scan(expected.input, expected.options);
        EXPECT_EQ(xq_scan_get(&scanner, is.letters), "a");
        EXPECT_EQ(scanner.rest(), expected.rest);
        EXPECT_EQ(scanner.line, expected.line);
        EXPECT_EQ(scanner.column(), expected.column);
    }
}

TEST(Scanner, ReadsAHeaderTokenByToken)
{
    xq_scanner scanner = scan("Via : SIP/2.0 host;x\r\nskipped\nlast\n", XQ_SCAN_AUTOSKIP_WS_HEADER);
    xq_str run;
    // Peeking returns the character that ends the run and consumes nothing, so the same token can
    // be read next.
    EXPECT_EQ(xq_scan_peek(&scanner, is.letters, &run), ' ');
    EXPECT_EQ(run, "Via");
    EXPECT_EQ(xq_scan_get(&scanner, is.letters), "Via");
    EXPECT_EQ(xq_scan_get_char(&scanner), ':');
    EXPECT_EQ(xq_scan_strcmp(&scanner, "SIP"), 0);
    EXPECT_GT(xq_scan_strcmp(&scanner, "SDP"), 0);
    // Steps over "SIP/" without skipping whitespace behind it.
    xq_scan_advance_n(&scanner, 4, false);
    EXPECT_EQ(xq_scan_get_n(&scanner, 3), "2.0");
    EXPECT_EQ(xq_scan_get_until_ch(&scanner, ';'), "host");
    EXPECT_EQ(xq_scan_get_until_chr(&scanner, "\n\r"), ";x");
    xq_scan_get_newline(&scanner);
    xq_scan_skip_line(&scanner);
    EXPECT_EQ(xq_scan_get(&scanner, is.letters), "last");
    xq_scan_get_newline(&scanner);
    EXPECT_TRUE(scanner.at_end());
    // The count starts at 1 and three line breaks were passed, one of them by skipping a line.
    EXPECT_EQ(scanner.line, 4);
}

TEST(Scanner, AQuoteEndsAtTheFirstUnescapedClosingQuote)
{
    // Opening and closing quotes are paired by position, so inside "<" a double quote is ordinary
    // text. In the second input the two backslashes belong together, and the quote after them
    // closes.
    const std::pair<xq_str, xq_str> cases[] = {
        {R"("a\"b" c")", R"("a\"b")"},
        {R"("a\\"b")", R"("a\\")"},
        {R"(<a"b>c>)", R"(<a"b>)"},
        {R"("""")", R"("")"},
    };
    for (const auto &[input, token] : cases) {
        xq_scanner scanner = scan(input);
        EXPECT_EQ(xq_scan_get_quotes(&scanner, "\"<", "\">"), token);
    }
}

using operation = void (*)(xq_scanner *);

constexpr operation get_letters = [](xq_scanner *s) { xq_scan_get(s, is.letters); };
constexpr operation get_char = [](xq_scanner *s) { xq_scan_get_char(s); };
constexpr operation get_three = [](xq_scanner *s) { xq_scan_get_n(s, 3); };
constexpr operation advance_three = [](xq_scanner *s) { xq_scan_advance_n(s, 3, true); };
constexpr operation compare_three = [](xq_scanner *s) { xq_scan_strcmp(s, "abc"); };
constexpr operation get_quote = [](xq_scanner *s) { xq_scan_get_quotes(s, "'", "'"); };
constexpr operation get_until_ch = [](xq_scanner *s) { xq_scan_get_until_ch(s, ';'); };
constexpr operation get_until_chr = [](xq_scanner *s) { xq_scan_get_until_chr(s, ";,"); };
constexpr operation peek = [](xq_scanner *s) {
    xq_str run;
    xq_scan_peek(s, is.letters, &run);
};

TEST(Scanner, AnErrorIsReportedOnceAndConsumesNothing)
{
    const std::pair<operation, xq_str> cases[] = {
        {get_letters, "1a"},     {get_letters, ""},        {get_char, "\0a"sv},        {get_three, "ab"},
        {advance_three, "ab"},   {compare_three, "ab"},    {xq_scan_get_newline, "a"}, {peek, ""},
        {get_quote, "a'"},       {get_quote, "'a\\'"},     {get_quote, "'a\nb'"},      {get_quote, "'a\0'"sv},
        {get_until_ch, "\0;"sv}, {get_until_chr, "\0;"sv}, {get_until_ch, ""},
    };
    // Static because the handler is a plain function pointer and its lambda cannot capture.
    static int errors;
    for (const auto &[operate, input] : cases) {
        SCOPED_TRACE(testing::PrintToString(input));
        errors = 0;
        xq_scanner scanner;
        // This handler returns instead of throwing, so the operation itself has to stop after the
        // first error and leave the cursor where it was.
        xq_scan_init(&scanner, input, XQ_SCAN_NO_AUTOSKIP, [](xq_scanner *) { ++errors; });
        operate(&scanner);
        EXPECT_EQ(errors, 1);
        EXPECT_EQ(scanner.rest(), input);
    }
}

/// How far an operation gets, or -1 for an error.
std::ptrdiff_t progress(operation operate, xq_str input, unsigned options)
{
    try {
        xq_scanner scanner = scan(input, options);
        operate(&scanner);
        // An offset rather than a pointer, so that scans of different copies can be compared. It
        // includes whitespace skipped after the token.
        return scanner.cursor - scanner.begin;
    } catch (const syntax_error &) {
        return -1;
    }
}

TEST(Scanner, WhatLiesBehindTheInputHasNoEffect)
{
    const operation operations[] = {
        get_letters,  get_char,      get_three, advance_three,       compare_three,     get_quote,
        get_until_ch, get_until_chr, peek,      xq_scan_get_newline, xq_scan_skip_line, xq_scan_skip_whitespace,
    };
    for (const xq_str text : {"abc  \r\n \r\n x;", "'ab\\'c' ", "\r\n  \n"}) {
        for (std::size_t length = 0; length < text.size(); ++length) {
            const xq_str slice = text.substr(0, length);
            // A copy of exactly the slice's size. The slice itself still has the rest of the text
            // behind it, so an operation that looks past the end, say for the "\n" after a final
            // "\r", would get further in one than in the other.
            const std::vector<char> alone(slice.begin(), slice.end());
            for (const unsigned options : {XQ_SCAN_NO_AUTOSKIP, XQ_SCAN_AUTOSKIP_WS_HEADER, XQ_SCAN_AUTOSKIP_NEWLINE})
                for (const operation operate : operations)
                    EXPECT_EQ(progress(operate, slice, options), progress(operate, {alone.data(), length}, options));
        }
    }
}

} // namespace
