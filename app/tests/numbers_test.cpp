/*
 * Checks that typed text becomes a number only when the whole of it, apart from surrounding
 * blanks, is a number that fits.
 */
#include <app/actions/numbers.hpp>

#include <gtest/gtest.h>

namespace {

TEST(TypedNumbers, AreWholeNumbersInTheirRangeOrNone)
{
    // An empty range admits all of int, so 2147483647 passes and 2147483648 does not. Thirteen
    // characters of zeros and "12" are refused although their value would fit.
    const std::tuple<const char *, app::number_range, std::optional<int>> cases[] = {
        {" 12\t", {}, 12},
        {"-1", {}, -1},
        {"2147483647", {}, 2147483647},
        {"-2147483648", {}, -2147483647 - 1},
        {"2147483648", {}, std::nullopt},
        {"99999999999", {}, std::nullopt},
        {"0000000000012", {}, std::nullopt},
        {"", {}, std::nullopt},
        {"-", {}, std::nullopt},
        {"+1", {}, std::nullopt},
        {"1 2", {}, std::nullopt},
        {"1.5", {}, std::nullopt},
        {"T", {}, std::nullopt},
        {"511", {0, 511}, 511},
        {"512", {0, 511}, std::nullopt},
        {"-1", {0, 511}, std::nullopt},
    };
    for (const auto &[text, range, number] : cases)
        EXPECT_EQ(app::parse_whole_number(text, range), number) << '"' << text << '"';

    // 1.5 is exact in binary, so plain equality holds; 1e40 is beyond a float's largest value,
    // about 3.4e38.
    EXPECT_EQ(app::parse_decimal(" 1.5 "), 1.5f);
    for (const char *text : {"", "loud", "1.5x", "inf", "nan", "1e40"})
        EXPECT_EQ(app::parse_decimal(text), std::nullopt) << text;
}

} // namespace
